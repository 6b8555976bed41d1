// The route table: one method and one path pattern per route, matched by the
// rules of a standard pattern mux:
//   - a GET route also answers HEAD;
//   - "/" matches the root only; a pattern ending in "/" matches its subtree,
//     and the bare prefix without its slash redirects (301) to it;
//   - "{name}" matches one non-empty segment, handed to the handler decoded;
//   - of two matching patterns the one with more literal segments wins;
//   - a path matched only by routes of other methods gets 405 with Allow;
//   - no match gets 404 "404 page not found";
//   - unclean paths ("//", ".", "..") get 301 to the cleaned path, query kept.
// Built before serving, read-only afterwards: dispatch is thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace http {

class Router {
 public:
  // pattern: "GET /app/{name}" (method, one space, path pattern).
  void handle(std::string_view pattern, Handler handler);
  void dispatch(Response& res, Request& req) const;

  // What dispatch would choose, for tests: the index of the route in
  // registration order, or -1 (then status says why: 301, 404, 405).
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
  std::vector<Route> routes_;
};

// Cleans a path lexically: one leading "/", no "//", "." or ".." elements;
// a trailing "/" is kept.
std::string cleanPath(std::string_view path);

}  // namespace http
