// The route table: one method and one path pattern per route, matched by the
// rules of a standard pattern mux:
//   - a GET route also answers HEAD;
//   - "/" matches the root only; a pattern ending in "/" matches its subtree,
//     and the bare prefix without its slash redirects (301) to it;
//   - "{name}" matches one non-empty segment, handed to the handler decoded;
//     segments are split on the path as sent, so "%2F" stays inside one;
//   - of two matching patterns the one with more literal segments wins (then
//     a whole-path pattern over a subtree, then the earlier registration);
//   - a path matched only by routes of other methods gets 405 with Allow
//     (sorted, ", "-joined; GET brings HEAD);
//   - no match gets 404 "404 page not found";
//   - unclean paths ("//", ".", "..") get 301 to the cleaned path, query kept;
//   - a path whose percent-encoding is malformed gets 400.
// Built before serving, read-only afterwards: dispatch and match are
// thread-safe.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace http {

class Router {
 public:
  // pattern: "GET /app/{name}" (method, one space, path pattern). Throws
  // std::invalid_argument for a malformed pattern or one that repeats an
  // earlier route (same method, same shape).
  void handle(std::string_view pattern, Handler handler);
  // Fills req.params and runs the chosen handler, or answers 301, 400, 404
  // or 405 itself.
  void dispatch(Response& res, Request& req) const;

  // What dispatch would choose: the index of the route in registration
  // order, or -1 (then status says why: 301, 400, 404, 405).
  struct Match {
    int route = -1;
    int status = 0;
    std::string location;  // for 301
    std::string allow;     // for 405
    std::map<std::string, std::string> params;
  };
  Match match(std::string_view method, std::string_view raw_path,
              std::string_view raw_query) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{x}" for parameters
    bool subtree = false;               // pattern ended in "/" (not root)
    int literals = 0;
    Handler handler;
  };
  // The best route of this method for decoded segments, or -1.
  int find(std::string_view method, const std::vector<std::string>& segments,
           std::map<std::string, std::string>* params) const;
  // Adds the methods of every route matching the segments (GET brings HEAD).
  void allowed(const std::vector<std::string>& segments, std::set<std::string>& methods) const;
  std::vector<Route> routes_;
};

// Cleans a request path lexically: one leading "/", no "//", "." or ".."
// elements; a trailing "/" is kept.
std::string cleanPath(std::string_view path);

}  // namespace http
