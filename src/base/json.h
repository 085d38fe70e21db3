#pragma once

// Records are Boost.JSON values. Text is written by our own writer: non-ASCII as
// itself, floats in their shortest round-trip form with ".0" on integral values and
// an exponent below 1e-4 or from 1e16 on (1e-05, 1e+16). A non-finite number is
// refused by every writer, so every text written can be read back.

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::json {

using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;
using String = boost::json::string;

struct Style {
    std::string_view item_separator;
    std::string_view key_separator;
    bool sort_keys;
};

// Stored bodies and every JSON text shown or sent: insertion order, ", " and ": ".
inline constexpr Style READABLE{", ", ": ", false};
// The task fingerprint form: keys sorted by code point, ", " and ": ".
inline constexpr Style FINGERPRINT{", ", ": ", true};
// The signed update form: keys sorted by code point, "," and ":".
inline constexpr Style COMPACT_SORTED{",", ":", true};

// What the writers take: a value, an object or an array, referred to and never
// copied (a conversion from Object to Value would copy the whole record).
class Text {
public:
    Text(const Value& value) : value_(&value) {}      // NOLINT: implicit by design
    Text(const Object& object) : object_(&object) {}  // NOLINT
    Text(const Array& array) : array_(&array) {}      // NOLINT
    const Value* value() const { return value_; }
    const Object* object() const { return object_; }
    const Array* array() const { return array_; }

private:
    const Value* value_ = nullptr;
    const Object* object_ = nullptr;
    const Array* array_ = nullptr;
};

std::string write(Text json, const Style& style = READABLE);
void write_to(std::string& out, Text json, const Style& style = READABLE);
// Appends `text` as a JSON string, quoted and escaped as the writers above do: for
// callers that write a known shape of record directly.
void append_string(std::string& out, std::string_view text);
// The same text, handed to `sink` in pieces of about 64 KB as it is written, with the
// outermost object's members named in `omit` left out: for texts too long to hold
// whole, such as the one hashed into a task's fingerprint.
void write_streamed(Text json, const Style& style, const std::function<void(std::string_view)>& sink,
                    std::initializer_list<std::string_view> omit = {});
std::string format_double(double number);

// Parses one JSON text into `storage` (the default heap when empty); throws
// std::runtime_error with a French sentence when it does not parse. Every number
// keeps the value of its text: integers exactly, other numbers as the correctly
// rounded double. What cannot be kept so is refused (Refusal) rather than changed:
// an integer beyond 64 bits, a number too large for a double (1e400).
Value parse(std::string_view text, boost::json::storage_ptr storage = {});
// The correctly rounded double of a JSON number's text, with the same refusals.
double read_double(std::string_view text);

// Storage for many records made together and dropped together: the records of one
// listed kind, the prepared steps of one run. It hands out memory from large blocks
// and frees them all when the last value using it is gone, sparing the system
// allocator hundreds of thousands of small allocations and frees. Copies of a value
// keep its storage, so unlike Boost's monotonic_resource it is safe to allocate from
// several threads. Memory released by a value is only reclaimed with the whole
// arena: a record that is kept, changed and saved again belongs on the default heap
// (`detached` / `detach` below).
boost::json::storage_ptr make_arena();

// A deep copy on the default heap, for a new variable:
//   json::Object kept = json::detached(listed.front());
// Assigning it to an existing arena object would copy it back into that object's
// arena (Boost keeps the target's storage): use `detach` for those.
Value detached(const Value& value);
Object detached(const Object& object);
// Moves a whole record (not a member of another value) onto the default heap, in place.
void detach(Object& record);

// Typed access to record fields. An absent field or null gives the fallback; a field
// of another type throws Refusal with `message`, or, when it is empty, with
// « Le champ « key » … » naming the expected type.
const Value* find(const Object& object, std::string_view key);
// The field, or nullptr when it is absent or null: stored records hold either.
const Value* present(const Object& object, std::string_view key);
// A text field read in place, without a copy; same fallback and refusal as `text`.
std::string_view text_view(const Object& object, std::string_view key, std::string_view fallback = "",
                           std::string_view message = "");
std::string text(const Object& object, std::string_view key, std::string_view fallback = "",
                 std::string_view message = "");
std::int64_t integer(const Object& object, std::string_view key, std::int64_t fallback = 0,
                     std::string_view message = "");
double number(const Object& object, std::string_view key, double fallback = 0.0, std::string_view message = "");
bool boolean(const Object& object, std::string_view key, bool fallback = false, std::string_view message = "");
// True only when the field holds the boolean true: the text "true", 1 or a missing
// field never confirm anything.
bool exactly_true(const Object& object, std::string_view key);
// nullptr when absent or null.
const Array* array(const Object& object, std::string_view key, std::string_view message = "");
const Object* object(const Object& object, std::string_view key, std::string_view message = "");

// The value as an integer when it is one (or an integral float is not accepted).
std::optional<std::int64_t> as_integer(const Value& value);
// Any JSON number as a double.
std::optional<double> as_number(const Value& value);
// An object, or Refusal with `message`.
const Object& as_object(const Value& value, std::string_view message);

// Deep equality with a missing key counted equal to a missing key; numbers compare
// by value (1 == 1.0) as they would once read back.
bool equal(const Value* a, const Value* b);

}  // namespace tavrel::json
