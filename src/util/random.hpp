// The cryptographic random source (OpenSSL's RAND_bytes) and hex text.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// `n` random bytes; an error when the source fails.
Result<std::string> randomBytes(std::size_t n);

// Lowercase hexadecimal text of the bytes.
std::string hexEncode(std::string_view bytes);

}  // namespace util
