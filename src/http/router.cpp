/*
 * Turns "METHOD /path" patterns into Route records and picks, for each request, the route that
 * best fits it. handle validates each pattern and appends it to routes_, refusing a second route
 * of the same shape. match cleans the raw path, splits and percent-decodes it, and asks find for
 * the best route; find and allowed both test routes through pathMatches. Failing a match, it works
 * out a 301, 400, 404 or 405 together with its Location or Allow. dispatch acts on that Match.
 * Only handle changes routes_, so every route must be registered before requests are matched.
 */
#include "http/router.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "util/path.hpp"

namespace http {

namespace {

bool isParam(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// The path's segments as sent, split on "/" after the leading one: "/" is
// {""}, "/a/b/" is {"a", "b", ""}.
std::vector<std::string_view> rawSegments(std::string_view path) {
  // Only the first slash is dropped, so "//a" gives {"", "a"}.
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string_view> out;
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Each segment percent-decoded, or nothing when one is malformed.
std::optional<std::vector<std::string>> decodedSegments(std::string_view path) {
  std::vector<std::string> out;
  for (auto raw : rawSegments(path)) {
    // One segment that does not decode rejects the whole path, which match answers with 400.
    auto decoded = percentDecode(raw, false);
    if (!decoded) return std::nullopt;
    out.push_back(std::move(*decoded));
  }
  return out;
}

// Appends "?query" only when there is a query, so a redirect never ends in a bare "?".
std::string withQuery(std::string path, std::string_view raw_query) {
  if (!raw_query.empty()) {
    path.push_back('?');
    path.append(raw_query);
  }
  return path;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  // An empty path becomes the root.
  if (path.empty()) return "/";
  std::string rooted = path.front() == '/' ? std::string(path) : "/" + std::string(path);
  std::string clean = util::cleanPath(rooted);
  // Re-adds the input's trailing slash unless the result is the root, so "/a/./b/" becomes "/a/b/"
  // and still names a subtree.
  if (rooted.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

void Router::handle(std::string_view pattern, Handler handler) {
  auto space = pattern.find(' ');
  if (space == std::string_view::npos || space == 0)
    throw std::invalid_argument("route pattern needs a method: " + std::string(pattern));
  Route route;
  route.method = std::string(pattern.substr(0, space));
  std::string_view path = pattern.substr(space + 1);
  if (!path.starts_with('/'))
    throw std::invalid_argument("route path must start with /: " + std::string(pattern));
  // The root pattern is stored as one empty segment, the same as rawSegments gives for a request
  // to "/", and counts as one literal.
  if (path == "/") {
    route.segments = {""};
    route.literals = 1;
  } else {
    // A trailing slash marks a subtree and is removed, so "/static/" is stored as {"static"} with
    // subtree set.
    if (path.ends_with('/')) {
      route.subtree = true;
      path.remove_suffix(1);
    }
    std::set<std::string_view> names;
    for (auto segment : rawSegments(path)) {
      const bool braces = segment.find_first_of("{}") != std::string_view::npos;
      // Rejects empty segments ("/a//b"), braces that do not wrap the whole segment ("a{b}") and
      // braces inside a parameter name ("{a{b}}").
      if (segment.empty() || (braces && !isParam(segment)) ||
          (isParam(segment) &&
           segment.substr(1, segment.size() - 2).find_first_of("{}") != std::string_view::npos))
        throw std::invalid_argument("malformed route pattern: " + std::string(pattern));
      // Names are compared with their braces, so using "{id}" twice is refused.
      if (isParam(segment) && !names.insert(segment).second)
        throw std::invalid_argument("repeated path parameter: " + std::string(pattern));
      if (!isParam(segment)) ++route.literals;
      route.segments.emplace_back(segment);
    }
  }
  // Two patterns have the same shape when method, subtree flag and length agree and, at each
  // position, both are parameters or both are the same literal: "GET /a/{x}" and "GET /a/{y}"
  // collide.
  for (const auto& other : routes_) {
    if (other.method != route.method || other.subtree != route.subtree ||
        other.segments.size() != route.segments.size())
      continue;
    bool same = true;
    for (std::size_t i = 0; i < route.segments.size() && same; ++i) {
      const bool a = isParam(route.segments[i]), b = isParam(other.segments[i]);
      same = (a && b) || (!a && !b && route.segments[i] == other.segments[i]);
    }
    if (same) throw std::invalid_argument("route registered twice: " + std::string(pattern));
  }
  route.handler = std::move(handler);
  routes_.push_back(std::move(route));
}

namespace {

// Whether the route's path pattern matches the decoded segments.
template <class RouteT>
bool pathMatches(const RouteT& route, const std::vector<std::string>& segments,
                 std::map<std::string, std::string>* params) {
  const auto& pattern = route.segments;
  // A subtree route needs at least one segment beyond its pattern: "/tree/" arrives as {"tree",
  // ""} and matches the stored {"tree"}, while "/tree" does not.
  if (route.subtree ? segments.size() <= pattern.size() : segments.size() != pattern.size())
    return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (isParam(pattern[i])) {
      // A parameter never matches an empty segment, so "/a/" does not reach "/a/{x}".
      if (segments[i].empty()) return false;
    } else if (pattern[i] != segments[i]) {
      return false;
    }
  }
  if (params) {
    params->clear();
    // Names are stored without braces; the values are the decoded segments.
    for (std::size_t i = 0; i < pattern.size(); ++i)
      if (isParam(pattern[i])) (*params)[pattern[i].substr(1, pattern[i].size() - 2)] = segments[i];
  }
  return true;
}

}  // namespace

int Router::find(std::string_view method, const std::vector<std::string>& segments,
                 std::map<std::string, std::string>* params) const {
  // Rank: exact method over GET-for-HEAD, then literal count, then a whole
  // path over a subtree; ties go to the earlier route.
  int best = -1;
  std::tuple<int, int, int> best_rank{-1, -1, -1};
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    const Route& route = routes_[i];
    const bool exact = route.method == method;
    if (!exact && !(method == "HEAD" && route.method == "GET")) continue;
    if (!pathMatches(route, segments, nullptr)) continue;
    // For "/a/b", "GET /a/b" ranks (1,2,1) and beats "GET /a/{x}" at (1,1,1). For a HEAD request a
    // GET route scores 0 in the first place, so an explicit HEAD route wins.
    std::tuple<int, int, int> rank{exact ? 1 : 0, route.literals, route.subtree ? 0 : 1};
    // The comparison is strictly greater, so an equal rank keeps the earlier route.
    if (rank > best_rank) {
      best_rank = rank;
      best = static_cast<int>(i);
    }
  }
  // Parameters are filled only for the winner, after the loop, so losing routes never leave values
  // behind.
  if (best >= 0 && params) pathMatches(routes_[best], segments, params);
  return best;
}

void Router::allowed(const std::vector<std::string>& segments,
                     std::set<std::string>& methods) const {
  for (const auto& route : routes_) {
    if (!pathMatches(route, segments, nullptr)) continue;
    methods.insert(route.method);
    if (route.method == "GET") methods.insert("HEAD");
  }
}

Router::Match Router::match(std::string_view method, std::string_view raw_path,
                            std::string_view raw_query) const {
  Match m;
  const std::string cleaned = cleanPath(raw_path);
  auto segments = decodedSegments(cleaned);
  // The raw path is checked as well, because cleaning can drop a malformed segment: "/a/%zz/../b"
  // cleans to "/a/b".
  if (!segments || !percentDecode(raw_path, false)) {
    m.status = 400;
    return m;
  }
  const int found = find(method, *segments, &m.params);

  // "/tree" whose subtree "/tree/" is routed for this method: send there.
  if (found < 0 && !cleaned.ends_with('/')) {
    auto with_slash = *segments;
    with_slash.emplace_back();
    const int tree = find(method, with_slash, nullptr);
    // The last test requires the subtree route to be rooted at exactly this path, so a request to
    // a deeper path is not redirected.
    if (tree >= 0 && routes_[tree].subtree && routes_[tree].segments.size() + 1 == with_slash.size()) {
      m.status = 301;
      m.location = withQuery(cleaned + "/", raw_query);
      m.params.clear();
      return m;
    }
  }
  // This runs after the subtree redirect, which already targets the cleaned path. Example: "/a//b"
  // with query q=1 becomes a 301 to "/a/b?q=1".
  if (cleaned != raw_path) {
    m.status = 301;
    m.location = withQuery(cleaned, raw_query);
    m.params.clear();
    return m;
  }
  if (found >= 0) {
    m.route = found;
    m.status = 200;
    return m;
  }
  // The methods of this path, and of "/tree/" for "/tree" as above.
  std::set<std::string> methods;
  allowed(*segments, methods);
  // With this, "POST /tree" when only "GET /tree/" is registered answers 405 with Allow "GET,
  // HEAD" rather than 404.
  if (!cleaned.ends_with('/')) {
    auto with_slash = *segments;
    with_slash.emplace_back();
    allowed(with_slash, methods);
  }
  for (const auto& name : methods) {
    if (!m.allow.empty()) m.allow += ", ";
    m.allow += name;
  }
  // std::set keeps the method names sorted and unique.
  m.status = m.allow.empty() ? 404 : 405;
  return m;
}

void Router::dispatch(Response& res, Request& req) const {
  Match m = match(req.method, req.raw_path, req.raw_query);
  switch (m.status) {
    case 200:
      // Params move into the request only on a route match; every other answer leaves req.params
      // untouched.
      req.params = std::move(m.params);
      routes_[m.route].handler(res, req);
      return;
    case 301:
      redirect(res, req, m.location, 301);
      return;
    case 400:
      plainError(res, 400, "400 Bad Request");
      return;
    case 405:
      res.setHeader("Allow", m.allow);
      plainError(res, 405, "Method Not Allowed");
      return;
    // Handles 404 and any other status.
    default:
      plainError(res, 404, "404 page not found");
  }
}

}  // namespace http
