// Media types and multipart/form-data bodies: the parsing behind
// Request::form() for forms posted as "multipart/form-data". Pure functions,
// safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace http {

// A media type split into its lower-cased type and its parameters (names
// lower-cased, quoted values unquoted): "text/html; charset=UTF-8".
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};
std::optional<MediaType> parseMediaType(std::string_view value);

// The non-file fields of a multipart/form-data body, in order; nothing when
// the body is malformed.
std::optional<Values> parseMultipartForm(std::string_view body, std::string_view boundary);

}  // namespace http
