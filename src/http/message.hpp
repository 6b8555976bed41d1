// Request and Response: the transport-free form of one HTTP exchange that
// handlers see. The listener (listener.hpp) fills a Request from the wire
// and writes the Response back; handlers never touch sockets.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Header names compare without regard to case.
struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// A form or query: ordered (name, value) pairs, decoded.
using Values = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;      // "GET", "POST", ...
  std::string target;      // as sent: path and query
  std::string path;        // decoded path, without the query
  std::string raw_path;    // path as sent (still percent-encoded)
  std::string raw_query;   // text after "?", without it
  Headers headers;
  std::string body;
  std::string remote_addr;  // "host:port", IPv6 hosts in brackets
  bool tls = false;         // never set by this server; proxies terminate TLS
  std::map<std::string, std::string> params;  // decoded path parameters

  // The first header value with this name, or "".
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // Path parameter by name, or "".
  std::string param(std::string_view name) const;
  // Body fields (url-encoded or multipart) followed by query fields; parsed
  // on first use.
  const Values& form() const;
  // The first value of a form field, or "".
  std::string formValue(std::string_view name) const;
  // All values of a form field, in order.
  std::vector<std::string> formValues(std::string_view name) const;
  // The value of a cookie, if the request carries it.
  std::optional<std::string> cookie(std::string_view name) const;

 private:
  mutable std::optional<Values> form_;
};

// Takes over the connection after the response head was decided not to be
// written: used for the WebSocket upgrade. The listener passes the socket's
// native handle wrapper through an opaque holder (see listener.hpp).
struct Upgrade;
using UpgradeHandler = std::function<void(Upgrade&)>;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the listener hands the connection to it instead of writing
  // this response.
  UpgradeHandler upgrade;

  void setHeader(std::string name, std::string value);
  void addHeader(std::string name, std::string value);
  std::string header(std::string_view name) const;
  void write(std::string_view bytes) { body.append(bytes); }
};

using Handler = std::function<void(Response&, const Request&)>;

// Plain-text error answer: "text/plain; charset=utf-8", nosniff, text + "\n".
void plainError(Response& res, int status, std::string_view text);

// Redirect: Location header and, for GET and HEAD, a short HTML body that
// links to the target.
void redirect(Response& res, const Request& req, std::string_view location, int status);

// Percent-encodes a query value the way forms do: space as "+", everything
// but unreserved characters as %XX.
std::string queryEscape(std::string_view text);
// Percent-encodes one path segment ("/" becomes %2F).
std::string pathEscape(std::string_view text);
// Decodes %XX (and "+" as space when plus_is_space); nothing when malformed.
std::optional<std::string> percentDecode(std::string_view text, bool plus_is_space);
// Parses "a=1&b=2" into decoded pairs; malformed pairs are skipped.
Values parseQuery(std::string_view query);

}  // namespace http
