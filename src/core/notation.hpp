// The content notation reader: the text form of maps, the weapons file and the movement tuning.
//
// A document is read in two steps. `notation::read` turns the text into a tree of `Value`s
// (records, lists, tuples, bare names, numbers, strings, booleans), checking syntax, UTF-8,
// nesting depth and repeated field names. The typed accessors below then turn values into
// records, reporting every problem with the line and column where it sits.
//
// The reader never crashes or hangs on any input: nesting is bounded, invalid UTF-8 and NUL
// bytes are rejected, and every error is a value.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb::notation {

// Where something sits in the text, both counted from 1; columns count characters.
struct Position {
    int line = 1;
    int column = 1;
};

// One value of the notation.
//   Record:  (name: value, ...)         fields, in text order; names are unique
//   Tuple:   (a, b, ...)                items; the unit `()` is an empty tuple
//   List:    [a, b, ...]                items
//   Name:    a bare identifier          text (Red, Wall, true/false are booleans instead)
//   Number:  -12, 0.5, 1e-5, inf, NaN   literal text kept for whole-number reading
//   String:  "text with \"escapes\""    text holds the decoded string
//   Bool:    true, false
struct Value {
    enum class Kind : std::uint8_t { Record, Tuple, List, Name, Number, String, Bool };

    struct Field;

    Kind kind = Kind::Tuple;
    Position at;
    std::string text;           // Name: the name; Number: the literal; String: decoded text
    bool boolean = false;       // Bool
    std::vector<Value> items;   // Tuple, List
    std::vector<Field> fields;  // Record
};

struct Value::Field {
    std::string name;
    Position at;  // where the field's name sits
    Value value;
};

// Nesting deeper than this many records, tuples and lists is refused.
inline constexpr int max_depth = 64;

// Reads one document: exactly one value, optionally surrounded by whitespace and comments.
// The error text reads "line L, column C: what is wrong".
std::expected<Value, std::string> read(std::string_view text);

// An error text at a position, in the reader's format.
std::string error_at(Position at, std::string_view message);

// The name of a value's kind as the error texts use it ("a record", "a list", ...).
std::string_view kind_name(Value::Kind kind);

// Typed access. Every function reports a wrong kind or range at the value's position.
std::expected<float, std::string> as_f32(const Value& v);
std::expected<double, std::string> as_f64(const Value& v);
std::expected<std::uint32_t, std::string> as_u32(const Value& v);
std::expected<bool, std::string> as_bool(const Value& v);
std::expected<std::string, std::string> as_string(const Value& v);
// A pair of 32-bit floats written `(x, z)`.
std::expected<std::pair<float, float>, std::string> as_f32_pair(const Value& v);
// The items of a list.
std::expected<std::span<const Value>, std::string> as_list(const Value& v);
// A bare name that must be one of `names`; returns its index. An unknown name is an error
// that lists the accepted names.
std::expected<std::size_t, std::string> as_choice(const Value& v, std::span<const std::string_view> names);

// A record being decoded: look fields up by name; fields it is never asked for are skipped.
class Record {
public:
    // Fails unless `v` is a record (the unit `()` counts as an empty record).
    static std::expected<Record, std::string> of(const Value& v);

    // The field's value, or nullptr when the record does not have it.
    const Value* find(std::string_view name) const;
    // The field's value, or an error naming the missing field at the record's position.
    std::expected<const Value*, std::string> need(std::string_view name) const;

    Position at() const { return value_->at; }

private:
    explicit Record(const Value* value) : value_(value) {}
    const Value* value_;
};

}  // namespace vb::notation
