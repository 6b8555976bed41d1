// Serves a fixed set of named files (the embedded browser assets) under a
// URL prefix the way a standard static file server does: content type by
// extension, Accept-Ranges, single and multiple byte ranges, ETag and
// Last-Modified with their conditional requests, and a plain HTML list of
// the names for the folder itself. HEAD gets the GET headers; the listener
// drops the body.
//
// The file bytes are not copied: they must outlive the handler (embedded
// data lives as long as the process). The handler is immutable once made
// and safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace http {

// File name (no directory) → bytes.
using AssetTable = std::map<std::string, std::string_view, std::less<>>;

// The embedded "assets/<name>" files, by name.
AssetTable embeddedAssets();

// A handler for "GET <prefix>" (a subtree pattern such as "/assets/"): it
// serves the name after the prefix from `files`, with `modified` as every
// file's modification time (the process start, for embedded files).
Handler staticAssets(std::string prefix, AssetTable files,
                     std::chrono::system_clock::time_point modified);

// "text/css; charset=utf-8" for "app.css"; application/octet-stream when the
// extension is unknown.
std::string contentTypeFor(std::string_view name);

// One byte range: `length` bytes from `start`.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// Parses a Range header ("bytes=0-99,-20") against a file of `size` bytes.
// An empty header gives no ranges. Ranges that begin past the end are
// dropped and ends past the end are cut. `ok` is false for a malformed header;
// `no_overlap` is true when no range is left (both are answered 416).
struct RangeResult {
  std::vector<ByteRange> ranges;
  bool ok = true;
  bool no_overlap = false;
};
RangeResult parseRange(std::string_view header, std::uint64_t size);

}  // namespace http
