/*
 * Implements the Request and Response helpers declared in message.hpp: header lookup in a
 * case-insensitive multimap, lazy form parsing, cookie extraction, target splitting, redirect
 * resolution, escaping and decoding, content sniffing and HTTP dates. Request::form() parses once
 * and caches the result in the mutable form_ member, so formValue and formValues reuse that first
 * parse. Changes to body, headers or raw_query after the first form() call are not seen by later
 * calls. newRequest and the free functions keep no state between calls.
 */
#include "http/message.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "http/multipart.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

namespace http {

namespace {

// Returns -1 for anything that is not a hex digit, so percentDecode can reject the escape; for
// example 'b' gives 11 and 'G' gives -1.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Upper-case hex, high nibble first: 0x2F gives c >> 4 = 2 and c & 15 = 15, so "%2F".
void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// RFC 7230 token characters (header names, cookie names, media types).
bool isTokenChar(unsigned char c) {
  // Control characters, space, DEL and every byte above 0x7F are rejected first; the remaining
  // printable ASCII is a token character unless it is one of the separators.
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
}

// An empty string is not a token, so a cookie pair such as "=x" never matches any name.
bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isTokenChar(static_cast<unsigned char>(c));
  });
}

// Splits text at the first `sep`: the part before, and the rest after it.
std::pair<std::string_view, std::string_view> cut(std::string_view text, char sep) {
  // When sep is absent the whole text is the first part and the rest is empty, which ends the
  // caller's loop; cut("a=1&b", '&') gives "a=1" and "b".
  auto at = text.find(sep);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

// Compares byte by byte after ASCII lowering, and a prefix sorts first: "Host" and "host-x" match
// for four bytes, then the shorter one is less. The is_transparent alias lets find and equal_range
// take a string_view without building a std::string.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = util::asciiLower(a[i]);
    const char y = util::asciiLower(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// ---- Request ----

std::string Request::header(std::string_view name) const {
  // A missing header and a header with an empty value both give ""; use hasHeader to tell them
  // apart.
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool Request::hasHeader(std::string_view name) const { return headers.find(name) != headers.end(); }

// params uses the default comparator, which is not transparent, so the name is copied into a
// std::string for the lookup.
std::string Request::param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

// The first call decides the cached result, and mutable form_ lets this const method fill it. Body
// fields are read only for POST, PUT and PATCH, and the method comparison is case-sensitive.
const Values& Request::form() const {
  if (form_) return *form_;
  Values values;
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    if (auto type = parseMediaType(header("Content-Type"))) {
      if (type->type == "application/x-www-form-urlencoded") {
        values = parseQuery(body);
      } else if (type->type == "multipart/form-data") {
        auto boundary = type->params.find("boundary");
        if (boundary != type->params.end() && !boundary->second.empty()) {
          // When parseMultipartForm returns nothing, values stays empty, so a malformed multipart
          // body contributes no fields while query fields are still added.
          if (auto fields = parseMultipartForm(body, boundary->second)) values = std::move(*fields);
        }
      }
    }
  }
  // Query pairs go after body pairs, so formValue finds a body field before a query field of the
  // same name.
  for (auto& pair : parseQuery(raw_query)) values.push_back(std::move(pair));
  form_ = std::move(values);
  return *form_;
}

// Linear scan of the cached form. The first match wins, and a missing field and an empty field
// both give "".
std::string Request::formValue(std::string_view name) const {
  for (const auto& [key, value] : form())
    if (key == name) return value;
  return {};
}

std::vector<std::string> Request::formValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : form())
    if (key == name) out.push_back(value);
  return out;
}

// Walks every Cookie header in turn and splits each at ';'. Names compare case-sensitively, and
// the value is everything after the first '=', so "a=b=c" gives "b=c" for "a". A value with a
// forbidden byte is skipped and the search goes on. For "id=\"x y\"; id=z" the first pair is
// unquoted to "x y"; space (0x20) is allowed, so that value is returned.
std::optional<std::string> Request::cookie(std::string_view name) const {
  auto [first, last] = headers.equal_range(std::string_view("Cookie"));
  for (auto it = first; it != last; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      auto [part, after] = cut(rest, ';');
      rest = after;
      part = util::trimBlanks(part);
      if (part.empty()) continue;
      auto [key, value] = cut(part, '=');
      if (!isToken(key) || key != name) continue;
      // Only a value of at least two characters is unquoted; a lone '"' stays and then fails the
      // check below.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      const bool valid = std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
      });
      if (valid) return std::string(value);
    }
  }
  return std::nullopt;
}

Request newRequest(std::string method, std::string target, std::string body) {
  Request req;
  req.method = std::move(method);
  req.body = std::move(body);
  std::string_view rest = target;
  // Absolute form ("http://host/path"): only the path and query matter.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (rest.size() >= scheme.size() && util::equalFold(rest.substr(0, scheme.size()), scheme)) {
      rest.remove_prefix(scheme.size());
      auto end = rest.find_first_of("/?");
      // When nothing follows the host, rest becomes empty and raw_path falls back to "/".
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      break;
    }
  }
  auto question = rest.find('?');
  if (question != std::string_view::npos) {
    req.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  req.raw_path = rest.empty() ? "/" : std::string(rest);
  // '+' stays '+' in a path, because plus_is_space is false here. On a malformed escape such as
  // "%zz", path keeps the raw text.
  req.path = percentDecode(req.raw_path, false).value_or(req.raw_path);
  // rest is a view into target, so target is moved only after every use of rest; moving it earlier
  // could leave rest dangling.
  req.target = std::move(target);
  return req;
}

// ---- Response ----

void Response::setHeader(std::string name, std::string value) {
  // erase by name removes every entry whose name matches without regard to case before the single
  // new one is added, whereas addHeader keeps the existing entries.
  headers.erase(name);
  headers.emplace(std::move(name), std::move(value));
}

void Response::addHeader(std::string name, std::string value) {
  headers.emplace(std::move(name), std::move(value));
}

std::string Response::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string_view statusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// nosniff keeps browsers from treating the text as HTML; status and body are overwritten, and a
// trailing newline is appended.
void plainError(Response& res, int status, std::string_view text) {
  res.status = status;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.body.assign(text);
  res.body.push_back('\n');
}

namespace {

// True when the location names a scheme ("https:") or a host ("//host").
bool hasSchemeOrHost(std::string_view location) {
  // "//host" counts as a host. A scheme needs a letter first, then only letters, digits, '+', '-'
  // or '.' before the colon, with no '/', '?' or '#' before it. So "mailto:x" has a scheme, while
  // "a/b:c" stops at index 1 before the colon at 3 and is treated as a relative path.
  if (location.starts_with("//")) return true;
  auto colon = location.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto stop = location.find_first_of("/?#");
  if (stop != std::string_view::npos && stop < colon) return false;
  const char first = location.front();
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  return std::all_of(location.begin(), location.begin() + static_cast<long>(colon), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

// Example: raw_path "/a/b" and location "../c?x=1" give "/a/../c?x=1". The query "?x=1" is split
// off, cleanPath makes "/c", and the query is rejoined to give "/c?x=1". The query is removed
// first so cleaning never touches it.
void redirect(Response& res, const Request& req, std::string_view location, int status) {
  std::string target(location);
  if (!hasSchemeOrHost(location)) {
    if (target.empty() || target.front() != '/') {
      std::string_view old_path = req.raw_path;
      if (old_path.empty()) old_path = "/";
      // If raw_path has no '/', rfind returns npos and npos + 1 wraps to 0, so the prefix is
      // empty.
      target = std::string(old_path.substr(0, old_path.rfind('/') + 1)) + target;
    }
    std::string query;
    if (auto at = target.find('?'); at != std::string::npos) {
      query = target.substr(at);
      target.resize(at);
    }
    const bool trailing = !target.empty() && target.back() == '/';
    target = util::cleanPath(target);
    // A trailing '/' on the joined path is restored when cleaning drops it, so "dir/" stays a
    // directory link.
    if (trailing && target.back() != '/') target.push_back('/');
    target += query;
  }
  res.status = status;
  // Checked before Location is set: when a handler already chose a Content-Type, or the method is
  // not GET or HEAD, the existing body is left alone.
  const bool had_type = res.headers.find(std::string_view("Content-Type")) != res.headers.end();
  res.setHeader("Location", target);
  if (!had_type && (req.method == "GET" || req.method == "HEAD")) {
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    // The target is HTML-escaped because it goes inside a quoted href attribute.
    res.body = "<a href=\"" + htmlEscape(target) + "\">" + std::string(statusText(status)) + "</a>.\n";
  }
}

// Drops the scheme, cuts at the first '/', '?' or '#', and removes userinfo up to the last '@'.
// The scheme is not compared, and the port must match textually: an origin with scheme and host
// "Host:8080" matches host "host:8080", but "h" does not match "h:80".
bool originAllowed(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return false;  // "null" and other opaque origins
  std::string_view authority = origin.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  return !authority.empty() && util::equalFold(authority, host);
}

// ---- escaping ----

std::string queryEscape(std::string_view text) {
  // Example: "a b&c" gives "a+b%26c", since space becomes '+' and '&' (0x26) is escaped.
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// Example: "a/b c" gives "a%2Fb%20c"; space is %20 here, not '+'.
std::string pathEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || std::string_view("$&+:=@").find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A '%' needs two more characters: "%4" at the end fails, since i + 2 equals the size.
      // Either hex case is accepted, and decoded bytes can be anything, including "/" from "%2F".
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Example: "a=1&&b&c=%zz&d=x;y" gives ("a","1") and ("b",""). The empty pair is skipped, "c" fails
// to decode and "d" contains ';'. Repeated names are kept in order.
Values parseQuery(std::string_view query) {
  Values out;
  while (!query.empty()) {
    auto [pair, rest] = cut(query, '&');
    query = rest;
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto [raw_key, raw_value] = cut(pair, '=');
    auto key = percentDecode(raw_key, true);
    auto value = percentDecode(raw_value, true);
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::string detectContentType(std::string_view body) {
  // Only the first 512 bytes are examined. Leading whitespace is skipped for the HTML test, but
  // the binary test scans the whole prefix, and an empty body counts as text.
  body = body.substr(0, 512);
  std::string_view text = body;
  while (!text.empty() && std::string_view("\t\n\x0c\r ").find(text.front()) != std::string_view::npos)
    text.remove_prefix(1);
  for (std::string_view tag : {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",
                               "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P",
                               "<!--"}) {
    // The tag name must end there: "<b>" and "<b " are HTML, "<br" is not "<b".
    if (text.size() > tag.size() && util::equalFold(text.substr(0, tag.size()), tag) &&
        (text[tag.size()] == ' ' || text[tag.size()] == '>'))
      return "text/html; charset=utf-8";
  }
  const bool binary = std::any_of(body.begin(), body.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Tab, LF, FF, CR and ESC (0x1b) are left out of the binary set, so they do not make a body
    // binary.
    return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
  });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

namespace {

// Indexed by struct tm's tm_wday and tm_mon, which count from Sunday and January.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Case-sensitive, so "nov" is rejected.
int monthIndex(std::string_view name) {
  for (int i = 0; i < 12; ++i)
    if (name == kMonths[i]) return i;
  return -1;
}

bool isDayName(std::string_view name, bool long_form) {
  for (int i = 0; i < 7; ++i)
    if (name == (long_form ? kLongDays[i] : kDays[i])) return true;
  return false;
}

// Reads exactly `digits` decimal digits from the front of text.
bool readNumber(std::string_view& text, int digits, int& out) {
  // Requires exactly `digits` digits: "6" fails when two are required. On failure text is not
  // advanced, though out may already be partly written.
  if (text.size() < static_cast<std::size_t>(digits)) return false;
  out = 0;
  for (int i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  text.remove_prefix(digits);
  return true;
}

bool expect(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// Fields are only read here; parseHttpDate checks their ranges once the whole string is parsed.
bool readClock(std::string_view& text, std::tm& tm) {
  return readNumber(text, 2, tm.tm_hour) && expect(text, ":") && readNumber(text, 2, tm.tm_min) &&
         expect(text, ":") && readNumber(text, 2, tm.tm_sec);
}

bool readMonth(std::string_view& text, std::tm& tm) {
  if (text.size() < 3) return false;
  tm.tm_mon = monthIndex(text.substr(0, 3));
  text.remove_prefix(3);
  return tm.tm_mon >= 0;
}

}  // namespace

std::string formatHttpDate(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // gmtime_r breaks the time down in UTC, which is what the trailing "GMT" requires.
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
  std::tm tm{};
  std::string_view rest = text;
  bool ok = false;
  auto comma = rest.find(',');
  // The day-name test only checks that the name exists, not that it matches the date. The five
  // removed characters are the day name, the comma and the character after it.
  if (comma == 3 && isDayName(rest.substr(0, 3), false)) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    rest.remove_prefix(5);
    ok = readNumber(rest, 2, tm.tm_mday) && expect(rest, " ") && readMonth(rest, tm) &&
         expect(rest, " ") && readNumber(rest, 4, tm.tm_year) && expect(rest, " ") &&
         readClock(rest, tm) && rest == " GMT";
  } else if (comma != std::string_view::npos && isDayName(rest.substr(0, comma), true)) {
    // Sunday, 06-Nov-94 08:49:37 GMT
    rest.remove_prefix(comma + 1);
    ok = expect(rest, " ") && readNumber(rest, 2, tm.tm_mday) && expect(rest, "-") &&
         readMonth(rest, tm) && expect(rest, "-") && readNumber(rest, 2, tm.tm_year) &&
         expect(rest, " ") && readClock(rest, tm) && rest == " GMT";
    // Two-digit years below 69 are in the 2000s: "94" gives 1994, "68" gives 2068 and "69" gives
    // 1969.
    if (ok) tm.tm_year += tm.tm_year < 69 ? 2000 : 1900;
  } else if (rest.size() > 4 && isDayName(rest.substr(0, 3), false) && rest[3] == ' ') {
    // Sun Nov  6 08:49:37 1994
    rest.remove_prefix(4);
    ok = readMonth(rest, tm) && expect(rest, " ");
    // asctime pads a one-digit day with a space, as in "Nov  6", so after "Nov " a second space
    // means a single digit follows.
    if (ok && rest.starts_with(' ')) {
      rest.remove_prefix(1);
      ok = readNumber(rest, 1, tm.tm_mday);
    } else if (ok) {
      ok = readNumber(rest, 2, tm.tm_mday);
    }
    ok = ok && expect(rest, " ") && readClock(rest, tm) && expect(rest, " ") &&
         readNumber(rest, 4, tm.tm_year) && rest.empty();
  }
  if (!ok) return std::nullopt;
  // struct tm counts years from 1900, so 1994 becomes 94.
  tm.tm_year -= 1900;  // every form above reads the full year
  // A seconds value of 60 is allowed for a leap second; only these ranges are checked, not the day
  // against the month's length.
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
    return std::nullopt;
  // timegm reads tm as UTC, whereas mktime would use local time.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace http
