/*
 * Thin wrappers over OpenSSL's RAND_bytes, plus a nibble table for hex output.
 */
#include "util/random.hpp"

#include <openssl/rand.h>

namespace util {

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  // Asking for zero bytes skips the source and returns empty text.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return fail("entropy");
  return out;
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // The high nibble comes first: byte 0xA5 becomes "a5".
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace util
