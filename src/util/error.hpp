// The error value of every operation that can fail: the message is the text
// the user sees (lower case, as the product words it).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace util {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace util
