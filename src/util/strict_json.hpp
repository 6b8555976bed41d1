// Strict decoding of the JSON files the runtime writes (state files, event log
// lines, snapshot records, result and status files). The rules every reader
// shares:
//
//   - the whole text is one JSON value; anything but white space after it is
//     an error;
//   - object keys match without regard to ASCII letter case; a key spelt
//     exactly as asked wins over case variants, and among variants the last
//     one in the document wins;
//   - keys nobody asks for are ignored;
//   - null gives the field its zero value (empty text, 0, no value, empty
//     list or map);
//   - a value of the wrong JSON type, a number written with a fraction or an
//     exponent where a whole number is wanted (1.0 and 1e3 included), or a
//     number out of the field's range (a negative one for an unsigned field)
//     is an error, and the caller drops the whole file or line.
//
// A reader declares its fields in one chain:
//
//   util::strict_json::Reader r(value);
//   r.get("app", rec.App).get("n", rec.N).get("domains", rec.Domains);
//   if (auto ok = r.result(); !ok) return std::unexpected(ok.error());
//
// Supported field types: std::string, bool, double, every integer type,
// std::optional<T>, std::vector<T> and std::map<std::string, T> of those.
// Nested objects: find() the member and run a Reader over it.
//
// Everything here is a pure function of its arguments; safe from any thread.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace util::strict_json {

// Keeps the members in document order, which the key lookup relies on.
using Value = nlohmann::ordered_json;

// Parses the whole text as one JSON value.
Result<Value> parse(std::string_view text);

// The member of `object` named `key`: the exact spelling if present, else the
// last member whose name equals `key` ignoring ASCII letter case. nullptr when
// there is none or `object` is not an object.
const Value* find(const Value& object, std::string_view key);

// The JSON type's name as used in error messages ("string", "number", ...).
std::string typeName(const Value& value);

// decode(value, out) sets `out` from one JSON value under the rules above.
Result<void> decode(const Value& value, std::string& out);
Result<void> decode(const Value& value, bool& out);
Result<void> decode(const Value& value, double& out);

namespace detail {
// The whole number a JSON number holds, for the integer decoders; errors for
// fractions, exponents and other types. `is_negative` tells which member is set.
struct Whole {
  bool is_negative = false;
  std::int64_t negative = 0;
  std::uint64_t positive = 0;
};
Result<Whole> wholeNumber(const Value& value, std::string_view type_label);
Error outOfRange(const Value& value, std::string_view type_label);

template <class T>
constexpr std::string_view integerLabel() {
  constexpr std::string_view kSigned[] = {"int8", "int16", "int32", "int64"};
  constexpr std::string_view kUnsigned[] = {"uint8", "uint16", "uint32", "uint64"};
  constexpr int kIndex = std::countr_zero(sizeof(T));
  static_assert(kIndex < 4);
  return std::is_signed_v<T> ? kSigned[kIndex] : kUnsigned[kIndex];
}
}  // namespace detail

template <class T>
concept WholeNumber = std::integral<T> && !std::same_as<T, bool>;

template <WholeNumber T>
Result<void> decode(const Value& value, T& out) {
  constexpr auto label = detail::integerLabel<T>();
  if (value.is_null()) {
    out = 0;
    return {};
  }
  auto whole = detail::wholeNumber(value, label);
  if (!whole) return std::unexpected(whole.error());
  if (whole->is_negative) {
    if (!std::in_range<T>(whole->negative))
      return std::unexpected(detail::outOfRange(value, label));
    out = static_cast<T>(whole->negative);
  } else {
    if (!std::in_range<T>(whole->positive))
      return std::unexpected(detail::outOfRange(value, label));
    out = static_cast<T>(whole->positive);
  }
  return {};
}

template <class T>
Result<void> decode(const Value& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto ok = decode(value, inner); !ok) return ok;
  out = std::move(inner);
  return {};
}

template <class T>
Result<void> decode(const Value& value, std::vector<T>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_array()) return fail("cannot decode " + typeName(value) + " into a list");
  std::vector<T> items(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (auto ok = decode(value[i], items[i]); !ok)
      return fail("[" + std::to_string(i) + "]: " + ok.error().message);
  }
  out = std::move(items);
  return {};
}

template <class T>
Result<void> decode(const Value& value, std::map<std::string, T>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_object()) return fail("cannot decode " + typeName(value) + " into a map");
  std::map<std::string, T> items;
  for (auto it = value.begin(); it != value.end(); ++it) {
    T item{};
    if (auto ok = decode(it.value(), item); !ok) return fail(it.key() + ": " + ok.error().message);
    items.insert_or_assign(it.key(), std::move(item));
  }
  out = std::move(items);
  return {};
}

// Decodes the members of one JSON object into fields, keeping the first error;
// after an error further get() calls do nothing. A null value reads as an
// object without members; any other non-object is an error.
class Reader {
 public:
  explicit Reader(const Value& object);

  // Decodes member `key` into `out` when present; leaves `out` alone when the
  // member is absent.
  template <class T>
  Reader& get(std::string_view key, T& out) {
    if (error_ || object_ == nullptr) return *this;
    if (const Value* member = find(*object_, key)) {
      if (auto ok = decode(*member, out); !ok)
        error_ = Error{"\"" + std::string(key) + "\": " + ok.error().message};
    }
    return *this;
  }

  bool ok() const { return !error_; }
  Result<void> result() const;

 private:
  const Value* object_ = nullptr;  // nullptr for a null value: no members
  std::optional<Error> error_;
};

}  // namespace util::strict_json
