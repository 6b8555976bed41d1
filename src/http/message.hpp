// Request and Response: the transport-free form of one HTTP exchange that
// handlers see. The listener (listener.hpp) fills a Request from the wire
// and writes the Response back; handlers never touch sockets. Also the small
// URL helpers every handler needs: query and path escaping, percent
// decoding, query parsing, plain-text errors and redirects.
//
// A Request belongs to the thread serving it: form() parses lazily and is
// not safe to call on one Request from two threads at once. All free
// functions are pure and thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "util/text.hpp"

namespace http {

// Header names compare without regard to case.
struct CaseInsensitiveLess {
  using is_transparent = void;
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
  // Body fields (url-encoded or multipart, on POST, PUT and PATCH) followed
  // by query fields; parsed on first use. File parts of a multipart body
  // are not form fields. A malformed multipart body gives no body fields.
  const Values& form() const;
  // The first value of a form field, or "".
  std::string formValue(std::string_view name) const;
  // All values of a form field, in order.
  std::vector<std::string> formValues(std::string_view name) const;
  // The value of the first cookie with this name, if the request has one.
  std::optional<std::string> cookie(std::string_view name) const;

 private:
  mutable std::optional<Values> form_;
};

// A request as a handler would see it for `target` ("/path?query", or an
// absolute "http://host/path?query"): target, raw_path, raw_query and the
// decoded path are filled (path stays the raw path when its percent-encoding
// is malformed; the router answers such a request with 400). Used by the
// listener and by tests that call handlers directly.
Request newRequest(std::string method, std::string target, std::string body = "");

// Hands the connection to a handler that speaks another protocol on it (the
// WebSocket upgrade); defined in upgrade.hpp, which needs Boost.Beast.
struct Upgrade;
using UpgradeHandler = std::function<void(Upgrade&)>;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the listener calls it with the connection instead of writing
  // this response (see upgrade.hpp).
  UpgradeHandler upgrade;

  // Replaces every header of that name.
  void setHeader(std::string name, std::string value);
  void addHeader(std::string name, std::string value);
  // The first value of that header, or "".
  std::string header(std::string_view name) const;
  void write(std::string_view bytes) { body.append(bytes); }
};

// A route handler. Handlers read the request and fill the response.
using Handler = std::function<void(Response&, const Request&)>;

// The standard reason phrase of a status ("Not Found"), or "" when unknown.
std::string_view statusText(int status);

// Plain-text error answer: "text/plain; charset=utf-8", nosniff, text + "\n".
// Replaces the body; other headers already set are kept.
void plainError(Response& res, int status, std::string_view text);

// Redirect: Location header and, for GET and HEAD, a short HTML body that
// links to the target ("<a href=\"/x\">See Other</a>.\n"). A location
// without scheme and host is made absolute against the request path and
// cleaned lexically (a trailing "/" and the query are kept).
void redirect(Response& res, const Request& req, std::string_view location, int status);

// Escapes text for HTML element content and quoted attribute values.
using util::htmlEscape;

// Whether a request carrying the Origin header `origin` ("" when absent)
// comes from the server's own page, given the request's Host header `host`:
// no origin, or an origin whose host (with its port, if any) equals `host`
// without regard to case. Opaque origins ("null") are foreign.
bool originAllowed(std::string_view origin, std::string_view host);

// Percent-encodes a query value the way forms do: space as "+", everything
// but unreserved characters (A-Z a-z 0-9 - _ . ~) as %XX.
std::string queryEscape(std::string_view text);
// Percent-encodes one path segment: "/", "?", ";", "," and every other
// character outside unreserved and "$&+:=@" become %XX.
std::string pathEscape(std::string_view text);
// Decodes %XX (and "+" as space when plus_is_space); nothing when a "%" is
// not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text, bool plus_is_space);
// Parses "a=1&b=2" into decoded pairs ("+" is a space). Pairs that do not
// decode or that contain ";" are skipped; a name without "=" has value "".
Values parseQuery(std::string_view query);

// The content type of a body, guessed from its first bytes the way browsers
// do: "text/html; charset=utf-8" for what starts like HTML, else
// "text/plain; charset=utf-8" for text, else "application/octet-stream".
std::string detectContentType(std::string_view body);

// HTTP dates: "Sun, 06 Nov 1994 08:49:37 GMT" (whole seconds, UTC).
// parseHttpDate also takes the obsolete RFC 850 and asctime forms.
std::string formatHttpDate(std::chrono::system_clock::time_point when);
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text);

}  // namespace http
