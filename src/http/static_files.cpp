/*
 * Serves a fixed table of named byte blobs under a URL prefix. staticAssets computes each entry's
 * content type and quoted hash ETag once and truncates the shared modification time to whole
 * seconds. The returned handler holds the resulting Assets through a shared_ptr. For each request,
 * serve strips the prefix and either lists the names or looks one up, then sets Last-Modified and
 * ETag. It checks If-Match or If-Unmodified-Since, then If-None-Match or If-Modified-Since, then
 * If-Range, and finally uses parseRange to answer 200, a single 206, a multipart/byteranges 206 or
 * 416.
 */
#include "http/static_files.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "util/embedded.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace http {

namespace {

struct Asset {
  std::string_view bytes;
  std::string type;
  std::string etag;  // strong: a hash of the bytes, quoted
};

// prefix and modified apply to every file; files uses a transparent comparator, so a string_view
// name from the request can be looked up without building a string.
struct Assets {
  std::string prefix;
  std::map<std::string, Asset, std::less<>> files;
  std::chrono::system_clock::time_point modified;  // whole seconds
};

std::string contentHash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  // Only the first 16 bytes of the SHA-256 digest are kept, giving 32 hex characters.
  return util::hexEncode(std::string_view(reinterpret_cast<const char*>(digest), 16));
}

// One entity tag from the front of a list ("W/\"x\", \"y\""); empty when the
// text does not start with one.
std::string_view nextTag(std::string_view& list, bool& weak) {
  // Skips blanks and commas, so each call resumes right after the previous tag. Example: on W/"x",
  // "y" the first call returns "x" with its quotes and weak set, leaving , "y"; the next call
  // returns "y" with weak clear.
  while (!list.empty() && (list.front() == ' ' || list.front() == '\t' || list.front() == ','))
    list.remove_prefix(1);
  weak = list.starts_with("W/");
  std::string_view rest = weak ? list.substr(2) : list;
  if (!rest.starts_with('"')) return {};
  auto close = rest.find('"', 1);
  if (close == std::string_view::npos) return {};
  std::string_view tag = rest.substr(0, close + 1);
  // list advances only when a whole quoted tag was found.
  list = rest.substr(close + 1);
  return tag;
}

// Whether an If-Match / If-None-Match list names the tag ("*" names any).
// If-None-Match compares weakly (W/ ignored); If-Match and If-Range strongly.
bool listMatches(std::string_view list, std::string_view etag, bool weak_compare) {
  while (!list.empty() && list.front() == ' ') list.remove_prefix(1);
  // The wildcard counts only when it is the whole list.
  if (list == "*") return true;
  for (;;) {
    bool weak = false;
    std::string_view tag = nextTag(list, weak);
    // The loop stops at the end of the list or at the first text that is not a tag.
    if (tag.empty()) return false;
    // The stored ETag is quoted, so tags are compared with their quotes; a weak tag matches only
    // when weak_compare is set.
    if (tag == etag && (weak_compare || !weak)) return true;
  }
}

std::chrono::system_clock::time_point wholeSeconds(std::chrono::system_clock::time_point t) {
  // HTTP dates carry whole seconds, so the stored time is truncated to compare equal with parsed
  // dates.
  return std::chrono::floor<std::chrono::seconds>(t);
}

// The ETag header stays, since serve sets it before evaluating preconditions.
void notModified(Response& res) {
  res.status = 304;
  res.headers.erase("Content-Type");
  res.headers.erase("Content-Length");
  res.headers.erase("Last-Modified");  // the ETag says it
  res.body.clear();
}

void listing(Response& res, const Assets& assets) {
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  // Names come out in the map's sorted order; each link is path-escaped, then HTML-escaped for the
  // attribute.
  for (const auto& [name, asset] : assets.files) {
    // "./" keeps a name with a colon from reading as a URL scheme.
    std::string href = pathEscape(name);
    if (name.find(':') != std::string::npos) href = "./" + href;
    body += "<a href=\"" + htmlEscape(href) + "\">" + htmlEscape(name) + "</a>\n";
  }
  body += "</pre>\n";
  res.status = 200;
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.body = std::move(body);
}

std::string multipartBoundary() {
  auto bytes = util::randomBytes(15);
  // 15 random bytes give a 30-character hex boundary; when random bytes are unavailable, a fixed
  // boundary is used.
  return bytes ? util::hexEncode(*bytes) : "3d6b6a416f9b5d8e0e8cfc5ba4bb7ab9";
}

void serve(Response& res, const Request& req, const Assets& assets) {
  std::string_view path = req.path;
  // Paths outside the prefix get the same 404 as unknown names.
  if (!path.starts_with(assets.prefix)) {
    plainError(res, 404, "404 page not found");
    return;
  }
  std::string_view name = path.substr(assets.prefix.size());
  // The prefix itself, such as "/assets/", lists the folder.
  if (name.empty()) {
    listing(res, assets);
    return;
  }
  auto found = assets.files.find(name);
  if (found == assets.files.end()) {
    plainError(res, 404, "404 page not found");
    return;
  }
  const Asset& asset = found->second;
  const bool get_or_head = req.method == "GET" || req.method == "HEAD";
  // The validators are set before the preconditions, so a 304 or 412 answer carries them too.
  res.setHeader("Last-Modified", formatHttpDate(assets.modified));
  res.setHeader("ETag", asset.etag);

  // Preconditions, in the standard order.
  if (std::string if_match = req.header("If-Match"); !if_match.empty()) {
    if (!listMatches(if_match, asset.etag, false)) {
      res.status = 412;
      return;
    }
  } else if (auto since = parseHttpDate(req.header("If-Unmodified-Since"))) {
    // A file changed after the client's date fails the condition.
    if (assets.modified > *since) {
      res.status = 412;
      return;
    }
  }
  if (std::string if_none = req.header("If-None-Match"); !if_none.empty()) {
    if (listMatches(if_none, asset.etag, true)) {
      // A matching If-None-Match gives 304 for GET or HEAD and 412 for any other method.
      if (get_or_head) {
        notModified(res);
      } else {
        res.status = 412;
      }
      return;
    }
  } else if (get_or_head) {
    if (auto since = parseHttpDate(req.header("If-Modified-Since"));
        since && assets.modified <= *since) {
      notModified(res);
      return;
    }
  }

  std::string range = req.header("Range");
  if (std::string if_range = req.header("If-Range"); !range.empty() && !if_range.empty()) {
    // A range only while the client's copy is current; else the whole file.
    bool current;
    // A value starting with a quote or W/ is an entity tag and must match strongly, so a weak tag
    // never counts as current. Any other value is a date that must equal Last-Modified exactly.
    if (if_range.starts_with('"') || if_range.starts_with("W/")) {
      std::string_view list = if_range;
      bool weak = false;
      current = nextTag(list, weak) == asset.etag && !weak;
    } else {
      auto date = parseHttpDate(if_range);
      current = date && *date == assets.modified;
    }
    // With the range cleared, parseRange returns no ranges and the whole file goes out with 200.
    if (!current) range.clear();
  }

  const std::uint64_t size = asset.bytes.size();
  res.setHeader("Accept-Ranges", "bytes");
  res.setHeader("Content-Type", asset.type);
  RangeResult ranges = parseRange(range, size);
  // A malformed header, or one whose ranges all start past the end, gets 416; only the second case
  // reports the size in Content-Range.
  if (!ranges.ok || ranges.no_overlap) {
    if (ranges.no_overlap) res.setHeader("Content-Range", "bytes */" + std::to_string(size));
    plainError(res, 416, ranges.ok ? "invalid range: failed to overlap" : "invalid range");
    return;
  }
  std::uint64_t total = 0;
  for (const auto& r : ranges.ranges) total += r.length;
  // Example: for a 100-byte file, "bytes=0-59,40-99" totals 120 bytes, so the file goes out once
  // with 200.
  if (total > size) ranges.ranges.clear();  // overlapping ranges: send the file once instead

  // Example: start 10 and length 5 in a 100-byte file give "bytes 10-14/100".
  auto contentRange = [&](const ByteRange& r) {
    return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
           std::to_string(size);
  };
  if (ranges.ranges.size() == 1) {
    const ByteRange& r = ranges.ranges.front();
    res.status = 206;
    res.setHeader("Content-Range", contentRange(r));
    res.body.assign(asset.bytes.substr(r.start, r.length));
  } else if (ranges.ranges.size() > 1) {
    // Each part carries its own Content-Range and Content-Type, and the response Content-Type is
    // replaced by multipart/byteranges with the boundary.
    const std::string boundary = multipartBoundary();
    res.status = 206;
    res.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
    std::string body;
    for (const auto& r : ranges.ranges) {
      body += "--" + boundary + "\r\nContent-Range: " + contentRange(r) + "\r\nContent-Type: " +
              asset.type + "\r\n\r\n";
      body.append(asset.bytes.substr(r.start, r.length));
      body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    res.body = std::move(body);
  } else {
    res.status = 200;
    res.body.assign(asset.bytes);
  }
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits to a number; nothing when not all digits or too large.
std::optional<std::uint64_t> parseCount(std::string_view text) {
  // At most 18 digits keeps the value below 10^18, so the loop below cannot overflow 64 bits.
  if (!allDigits(text) || text.size() > 18) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : text) out = out * 10 + static_cast<std::uint64_t>(c - '0');
  return out;
}

}  // namespace

RangeResult parseRange(std::string_view header, std::uint64_t size) {
  RangeResult out;
  // With no header the result is ok with no ranges, meaning the whole file.
  if (header.empty()) return out;
  // Any unit other than bytes is treated as malformed.
  if (!header.starts_with("bytes=")) {
    out.ok = false;
    return out;
  }
  std::string_view rest = header.substr(6);
  bool skipped = false;
  while (true) {
    auto comma = rest.find(',');
    // Empty entries between commas are ignored, so "bytes=,0-1" gives one range.
    std::string_view spec = util::trimBlanks(rest.substr(0, comma));
    if (!spec.empty()) {
      auto dash = spec.find('-');
      if (dash == std::string_view::npos) {
        out.ok = false;
        return out;
      }
      std::string_view first = util::trimBlanks(spec.substr(0, dash));
      std::string_view last = util::trimBlanks(spec.substr(dash + 1));
      if (first.empty()) {
        // "-n": the last n bytes.
        auto n = parseCount(last);
        if (!n) {
          out.ok = false;
          return out;
        }
        // Example: for a 100-byte file, "-20" gives start 80 and length 20, while "-200" is cut to
        // start 0 and length 100. "-0", or any suffix on an empty file, yields nothing and counts
        // as skipped.
        if (*n == 0 || size == 0) {
          skipped = true;
        } else {
          const std::uint64_t length = std::min(*n, size);
          out.ranges.push_back({size - length, length});
        }
      } else {
        auto start = parseCount(first);
        std::optional<std::uint64_t> end;
        if (!last.empty()) end = parseCount(last);
        // A start that is not a number, or an end that is not a number or lies before the start,
        // makes the header malformed.
        if (!start || (!last.empty() && (!end || *end < *start))) {
          out.ok = false;
          return out;
        }
        if (*start >= size) {
          skipped = true;
        } else {
          // An open end runs to the last byte and a far end is cut: "90-200" on 100 bytes gives
          // start 90 and length 10.
          const std::uint64_t stop = end ? std::min(*end, size - 1) : size - 1;
          out.ranges.push_back({*start, stop - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // no_overlap is set only when some range was asked for and every one was dropped; "bytes=" with
  // no entries stays ok with no ranges.
  if (skipped && out.ranges.empty()) out.no_overlap = true;
  return out;
}

std::string contentTypeFor(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  auto dot = name.rfind('.');
  // The extension must come after the last slash, so "v1.2/readme" has none.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos)
    return "application/octet-stream";
  std::string ext(name.substr(dot));
  // The extension is lower-cased in ASCII, so "APP.CSS" maps as ".css".
  for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  auto found = kTypes.find(ext);
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

AssetTable embeddedAssets() {
  AssetTable out;
  constexpr std::string_view kFolder = "assets/";
  for (const auto& file : util::embeddedFiles())
    if (file.name.starts_with(kFolder)) out.emplace(file.name.substr(kFolder.size()), file.bytes);
  return out;
}

Handler staticAssets(std::string prefix, AssetTable files,
                     std::chrono::system_clock::time_point modified) {
  auto assets = std::make_shared<Assets>();
  assets->prefix = std::move(prefix);
  // The time is truncated once here, so every date comparison in serve works in whole seconds.
  assets->modified = wholeSeconds(modified);
  for (const auto& [name, bytes] : files)
    assets->files.emplace(name, Asset{bytes, contentTypeFor(name), "\"" + contentHash(bytes) + "\""});
  // The lambda holds the Assets through the shared_ptr, so every copy of the handler uses the same
  // table.
  return [assets](Response& res, const Request& req) { serve(res, req, *assets); };
}

}  // namespace http
