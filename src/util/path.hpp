// Lexical path handling, as the runtime's tools do it: no file system access.
#pragma once

#include <string>
#include <string_view>

namespace util {

// The shortest equivalent path: one separator between elements, no "."
// elements, ".." resolved against the preceding element, no trailing
// separator (except for "/"). An empty path cleans to ".".
std::string cleanPath(std::string_view path);

// Joins elements with one separator and cleans the result; empty elements
// are left out, and joining nothing gives "".
std::string joinPath(std::string_view a, std::string_view b);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c);

// Everything before the last element of the cleaned path ("." when there is
// no separator, "/" for a root element).
std::string parentDir(std::string_view path);

// The last element: text after the last "/" once trailing separators are
// gone; "." for an empty path, "/" for a path of separators only.
std::string baseName(std::string_view path);

}  // namespace util
