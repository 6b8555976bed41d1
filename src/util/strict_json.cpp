/*
 * Implements the parts of the strict decoder that are not templates. parse turns library
 * exceptions into Error values, and find does the key lookup, exact spelling first and case-folded
 * after. The scalar decode overloads map null to zero values and reject other JSON types.
 * wholeNumber splits integers by sign for the templated integer decoder, and Reader holds the
 * object pointer and the first error recorded along its get chain.
 */
#include "util/strict_json.hpp"

namespace util::strict_json {

namespace {

// Folds only ASCII A-Z, so any other bytes in a name must match exactly.
bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  try {
    // Strict mode (the default): trailing non-space text is a parse error.
    return Value::parse(text.begin(), text.end());
  } catch (const Value::exception& e) {
    return fail(std::string("invalid json: ") + e.what());
  }
}

const Value* find(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Value* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& name = it.key();
    // An exact match returns at once. folded is overwritten on each case variant, so the last
    // variant in document order is the one kept.
    if (name == key) return &it.value();
    if (equalFoldAscii(name, key)) folded = &it.value();
  }
  return folded;
}

std::string typeName(const Value& value) {
  if (value.is_number()) return "number";
  return value.type_name();
}

Result<void> decode(const Value& value, std::string& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_string()) return fail("cannot decode " + typeName(value) + " into text");
  out = value.get_ref<const std::string&>();
  return {};
}

Result<void> decode(const Value& value, bool& out) {
  if (value.is_null()) {
    out = false;
    return {};
  }
  if (!value.is_boolean()) return fail("cannot decode " + typeName(value) + " into bool");
  out = value.get<bool>();
  return {};
}

Result<void> decode(const Value& value, double& out) {
  if (value.is_null()) {
    out = 0;
    return {};
  }
  if (!value.is_number()) return fail("cannot decode " + typeName(value) + " into number");
  out = value.get<double>();
  return {};
}

namespace detail {

Result<Whole> wholeNumber(const Value& value, std::string_view type_label) {
  // The parser keeps every literal with a fraction or an exponent (and every
  // integer too large for 64 bits) as a float: none of those is a whole number
  // here, whatever its value.
  if (value.is_number_float())
    return fail("cannot decode number " + value.dump() + " into " + std::string(type_label));
  // Integers stored as unsigned go to positive. A signed integer that is not negative lands there
  // too, so callers only need to check is_negative.
  if (value.is_number_unsigned()) return Whole{false, 0, value.get<std::uint64_t>()};
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < 0) return Whole{true, n, 0};
    return Whole{false, 0, static_cast<std::uint64_t>(n)};
  }
  return fail("cannot decode " + typeName(value) + " into " + std::string(type_label));
}

Error outOfRange(const Value& value, std::string_view type_label) {
  return Error{"number " + value.dump() + " out of range for " + std::string(type_label)};
}

}  // namespace detail

Reader::Reader(const Value& object) {
  // A null value leaves object_ null and records no error, so every get is skipped and result
  // succeeds.
  if (object.is_object()) {
    object_ = &object;
  } else if (!object.is_null()) {
    error_ = Error{"cannot decode " + typeName(object) + " into an object"};
  }
}

// Returns the first error, whether recorded by the constructor or by get.
Result<void> Reader::result() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace util::strict_json
