// Small ASCII text helpers shared by the parsers: case folding, trimming and
// HTML escaping. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace util {

constexpr char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string toLower(std::string_view text);

// Equal when compared without regard to ASCII letter case.
bool equalFold(std::string_view a, std::string_view b);

// Without leading and trailing spaces and tabs (HTTP's optional white space).
std::string_view trimBlanks(std::string_view text);

// Without leading and trailing ASCII white space (" \t\n\r\v\f").
std::string_view trimSpace(std::string_view text);

// Text made safe for HTML text and quoted attributes: & < > " ' and the
// backtick become character references.
std::string htmlEscape(std::string_view text);

}  // namespace util
