/*
 * Turns notation text into a tree of values and converts those values to the types callers want,
 * with errors that carry a line and column. Reading first checks the encoding of the whole text,
 * then one recursive-descent pass builds the tree, and the parser relies on that check having
 * passed. Numbers stay as written in the tree; range and type are judged only when a conversion
 * asks for them. The first failure is stored in the parser and ends the pass, so each step tests
 * for it before going on. Record views and lists point into the tree, which must outlive them.
 */
#include "core/notation.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace vb::notation {
namespace {

// Plain range tests do not depend on the locale and give false for the bytes of non-ASCII
// characters, so names are ASCII only.
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Failure {
    std::string text;
};

// A recursive-descent parser over text already known to be valid UTF-8 without NUL bytes.
class Parser {
public:
    // Only a view is kept, so the text must outlive the parser; the values copy the characters
    // they need.
    explicit Parser(std::string_view text) : text_(text) {}

    // Accepts exactly one value with space or comments around it. The stored failure is tested
    // before the end of the text, so an unclosed comment is reported as such and not as a missing
    // value.
    std::expected<Value, std::string> document() {
        skip_space();
        if (failure_) return std::unexpected(failure_->text);
        if (at_end()) return std::unexpected(error_at(here(), "expected a value, found the end of the text"));
        Value v = value(0);
        if (failure_) return std::unexpected(failure_->text);
        skip_space();
        if (failure_) return std::unexpected(failure_->text);
        if (!at_end()) {
            return std::unexpected(error_at(here(), cat("unexpected ", describe_here(), " after the value")));
        }
        return v;
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    // The text holds no NUL byte, so '\0' can only mean the end. It matches none of the character
    // classes, which lets loops such as the digit loops stop there without testing at_end().
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    Position here() const { return {line_, column_}; }

    // Moves past one character (a whole UTF-8 sequence), keeping line and column.
    void advance() {
        if (at_end()) return;
        if (text_[pos_] == '\n') {
            ++line_;
            column_ = 1;
            ++pos_;
            return;
        }
        // The column counts characters, not bytes: a two-byte "é" moves pos_ by 2 and column_ by
        // 1. Stepping by whole sequences also keeps pos_ from landing inside one.
        pos_ += utf8::unit_length(text_, pos_);
        ++column_;
    }

    // Keeps the first failure and ignores later ones, so the message names the original cause.
    // Nothing is thrown: the caller must return, and its callers must test failure_ before using a
    // value that may be half filled.
    void fail(Position at, std::string message) {
        if (!failure_) failure_ = Failure{error_at(at, message)};
    }

    std::string describe_here() const {
        if (at_end()) return "the end of the text";
        const char c = peek();
        // Control characters are shown by code, so a stray newline cannot break the message: it
        // reads "control character 10".
        if (static_cast<unsigned char>(c) < 0x20) return cat("control character ", static_cast<int>(c));
        return cat("'", text_.substr(pos_, utf8::unit_length(text_, pos_)), "'");
    }

    // Skips blanks and both comment forms in any mix. A '/' that opens no comment is left in place
    // for the caller to refuse.
    void skip_space() {
        while (!at_end() && !failure_) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                advance();
            } else if (c == '/' && peek(1) == '/') {
                while (!at_end() && peek() != '\n') advance();
            } else if (c == '/' && peek(1) == '*') {
                const Position start = here();
                advance();
                advance();
                while (!at_end() && !(peek() == '*' && peek(1) == '/')) advance();
                if (at_end()) {
                    fail(start, "comment is never closed");
                    return;
                }
                advance();
                advance();
            } else {
                return;
            }
        }
    }

    // The caller has already checked the first character; called on a digit, this would accept it
    // as the start of a name.
    std::string identifier() {
        const std::size_t start = pos_;
        while (!at_end() && is_ident_char(peek())) advance();
        return std::string(text_.substr(start, pos_ - start));
    }

    // The first character alone picks the form to read. On failure the value comes back incomplete
    // and failure_ is set.
    Value value(int depth) {
        Value v;
        v.at = here();
        const char c = peek();
        if (c == '(' || c == '[') {
            // Each bracket adds a level of recursion, so this limit bounds the stack. The
            // outermost value has depth 0, and a plain value at max_depth is still accepted; only
            // opening another bracket there fails.
            if (depth >= max_depth) {
                fail(v.at, cat("values are nested more than ", max_depth, " deep"));
                return v;
            }
            if (c == '(') {
                parenthesised(v, depth);
            } else {
                list(v, depth);
            }
        } else if (c == '"') {
            string(v);
        } else if (c == '-' || c == '+' || is_digit(c)) {
            number(v);
        } else if (is_ident_start(c)) {
            std::string name = identifier();
            if (name == "true" || name == "false") {
                v.kind = Value::Kind::Bool;
                v.boolean = name == "true";
            } else if (name == "inf" || name == "NaN") {
                // Unsigned inf and NaN start with a letter and so arrive here; signed ones go
                // through number(). Both end up as Number with their spelling in text.
                v.kind = Value::Kind::Number;
                v.text = std::move(name);
            } else if (peek() == '(') {
                // A named record or tuple, `MapDef(...)`: the name is only decoration.
                if (depth >= max_depth) {
                    fail(v.at, cat("values are nested more than ", max_depth, " deep"));
                    return v;
                }
                parenthesised(v, depth);
            } else {
                // The bracket must touch the name to belong to it. `A (1)` reads as the name A,
                // and the '(' is then refused by whatever follows the value.
                v.kind = Value::Kind::Name;
                v.text = std::move(name);
            }
        } else {
            fail(v.at, cat("expected a value, found ", describe_here()));
        }
        return v;
    }

    // After `(`: a record when the first thing inside is `name:`, otherwise a tuple.
    bool starts_record() {
        // Looks ahead, then puts the cursor back so the chosen reader starts from the first
        // character again. `(a: 1)` is a record, `(a, b)` a tuple, and `()` a tuple without items.
        // A failure in a skipped comment is not undone, and it stops the reader that follows.
        const std::size_t save_pos = pos_;
        const int save_line = line_, save_column = column_;
        bool record = false;
        if (is_ident_start(peek())) {
            identifier();
            skip_space();
            record = !failure_ && peek() == ':';
        }
        pos_ = save_pos;
        line_ = save_line;
        column_ = save_column;
        return record;
    }

    void parenthesised(Value& v, int depth) {
        const Position open = here();
        advance();  // (
        skip_space();
        if (failure_) return;
        if (starts_record()) {
            v.kind = Value::Kind::Record;
            record_fields(v, depth, open);
        } else {
            v.kind = Value::Kind::Tuple;
            sequence(v, depth, ')', open);
        }
    }

    void list(Value& v, int depth) {
        const Position open = here();
        v.kind = Value::Kind::List;
        advance();  // [
        skip_space();
        if (failure_) return;
        sequence(v, depth, ']', open);
    }

    // Comma-separated values up to `close`, a trailing comma allowed.
    void sequence(Value& v, int depth, char close, Position open) {
        // The closing bracket is tested at the top of each round, which is what admits both `[]`
        // and `[1,]`. `[,]` fails because a comma starts no value, and `[1 2]` fails at the 2.
        while (!failure_) {
            skip_space();
            if (failure_) return;
            // An unclosed bracket is reported where it opened, since the end of the text would not
            // tell which one is meant.
            if (at_end()) {
                fail(open, cat("'", close == ')' ? '(' : '[', "' is never closed"));
                return;
            }
            if (peek() == close) {
                advance();
                return;
            }
            v.items.push_back(value(depth + 1));
            if (failure_) return;
            skip_space();
            if (failure_) return;
            if (peek() == ',') {
                advance();
            } else if (peek() != close) {
                if (at_end()) {
                    fail(open, cat("'", close == ')' ? '(' : '[', "' is never closed"));
                } else {
                    fail(here(), cat("expected ',' or '", close, "', found ", describe_here()));
                }
                return;
            }
        }
    }

    void record_fields(Value& v, int depth, Position open) {
        while (!failure_) {
            skip_space();
            if (failure_) return;
            if (at_end()) {
                fail(open, "'(' is never closed");
                return;
            }
            if (peek() == ')') {
                advance();
                return;
            }
            if (!is_ident_start(peek())) {
                fail(here(), cat("expected a field name, found ", describe_here()));
                return;
            }
            Value::Field field;
            field.at = here();
            field.name = identifier();
            // A repeated name is refused, so a lookup by name can match one field at most and the
            // order of fields never matters.
            for (const auto& earlier : v.fields) {
                if (earlier.name == field.name) {
                    fail(field.at, cat("field '", field.name, "' appears twice"));
                    return;
                }
            }
            skip_space();
            if (failure_) return;
            if (peek() != ':') {
                fail(here(), cat("expected ':' after field '", field.name, "', found ", describe_here()));
                return;
            }
            advance();
            skip_space();
            if (failure_) return;
            // Catches a text that ends after the colon. In `(a: )` the ')' reaches value()
            // instead, which reports it as found in place of a value.
            if (at_end()) {
                fail(here(), cat("field '", field.name, "' has no value"));
                return;
            }
            field.value = value(depth + 1);
            if (failure_) return;
            // Stored only once its value is complete, so every entry in fields has both a name and
            // a fully read value.
            v.fields.push_back(std::move(field));
            skip_space();
            if (failure_) return;
            if (peek() == ',') {
                advance();
            } else if (peek() != ')') {
                if (at_end()) {
                    fail(open, "'(' is never closed");
                } else {
                    fail(here(), cat("expected ',' or ')', found ", describe_here()));
                }
                return;
            }
        }
    }

    // Checks the shape and keeps the spelling, sign included, so the wanted type can decide the
    // range later. Digits are required on both sides of a decimal point: `1.` and `-.5` are
    // refused.
    void number(Value& v) {
        v.kind = Value::Kind::Number;
        const std::size_t start = pos_;
        if (peek() == '-' || peek() == '+') advance();
        // A letter can stand here only after a sign, as value() sends unsigned words elsewhere.
        if (peek() == 'i' || peek() == 'N') {
            const std::string name = identifier();
            if (name != "inf" && name != "NaN") {
                fail(v.at, cat("'", text_.substr(start, pos_ - start), "' is not a number"));
                return;
            }
        } else {
            if (!is_digit(peek())) {
                fail(v.at, "a sign must be followed by digits");
                return;
            }
            while (is_digit(peek())) advance();
            if (peek() == '.') {
                advance();
                if (!is_digit(peek())) {
                    fail(here(), "a decimal point must be followed by digits");
                    return;
                }
                while (is_digit(peek())) advance();
            }
            if (peek() == 'e' || peek() == 'E') {
                advance();
                if (peek() == '-' || peek() == '+') advance();
                if (!is_digit(peek())) {
                    fail(here(), "an exponent must have digits");
                    return;
                }
                while (is_digit(peek())) advance();
            }
            // Without this, `12abc` would be read as 12 and the complaint would be about a missing
            // comma. It also refuses `1_000` and `0x10`.
            if (is_ident_char(peek())) {
                fail(here(), cat("unexpected ", describe_here(), " in a number"));
                return;
            }
        }
        v.text = std::string(text_.substr(start, pos_ - start));
    }

    int hex_digit(char c) const {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Line breaks may stand inside a text as they are; advance() keeps counting lines through
    // them. An unclosed text is reported at its opening quote.
    void string(Value& v) {
        v.kind = Value::Kind::String;
        advance();  // "
        while (true) {
            if (at_end()) {
                fail(v.at, "text is never closed with '\"'");
                return;
            }
            const char c = peek();
            if (c == '"') {
                advance();
                return;
            }
            if (c != '\\') {
                v.text.append(text_.substr(pos_, utf8::unit_length(text_, pos_)));
                advance();
                continue;
            }
            const Position escape_at = here();
            advance();
            const char e = peek();
            switch (e) {
                case '"':
                    v.text += '"';
                    break;
                case '\\':
                    v.text += '\\';
                    break;
                case '/':
                    v.text += '/';
                    break;
                case 'n':
                    v.text += '\n';
                    break;
                case 'r':
                    v.text += '\r';
                    break;
                case 't':
                    v.text += '\t';
                    break;
                case 'b':
                    v.text += '\b';
                    break;
                case 'f':
                    v.text += '\f';
                    break;
                case '0':
                    // Puts a real NUL byte into the value, although a raw one is refused in the
                    // text. The result can therefore be longer than a C string function would see.
                    v.text += '\0';
                    break;
                case 'u': {
                    advance();
                    char32_t cp = 0;
                    int digits = 0;
                    const bool braced = peek() == '{';
                    if (braced) advance();
                    while (digits < (braced ? 6 : 4)) {
                        const int d = hex_digit(peek());
                        if (d < 0) break;
                        cp = cp * 16 + static_cast<char32_t>(d);
                        ++digits;
                        advance();
                    }
                    if (braced) {
                        if (peek() != '}' || digits == 0) {
                            fail(escape_at, "a \\u{...} escape needs 1 to 6 hex digits and a '}'");
                            return;
                        }
                        advance();
                    } else if (digits != 4) {
                        fail(escape_at, "a \\u escape needs 4 hex digits");
                        return;
                    }
                    if (!utf8::is_scalar(cp)) {
                        fail(escape_at, "the \\u escape is not a Unicode scalar value");
                        return;
                    }
                    utf8::append(v.text, cp);
                    continue;
                }
                default:
                    // The text may end right after the backslash; the empty view avoids measuring
                    // a character that is not there.
                    fail(escape_at,
                         cat("unknown escape '\\",
                             at_end() ? std::string_view{} : text_.substr(pos_, utf8::unit_length(text_, pos_)), "'"));
                    return;
            }
            advance();
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int column_ = 1;
    std::optional<Failure> failure_;
};

// Checks the whole text for NUL bytes and invalid UTF-8 before parsing.
std::optional<std::string> check_encoding(std::string_view text) {
    // Counts lines and columns by the same rules as Parser::advance(), so positions from both
    // stages agree.
    int line = 1, column = 1;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\0') return error_at({line, column}, "the text contains a NUL byte");
        const auto decoded = utf8::decode(text, i);
        if (!decoded) return error_at({line, column}, "the text is not valid UTF-8");
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        i += decoded->length;
    }
    return std::nullopt;
}

std::unexpected<std::string> wrong_kind(const Value& v, std::string_view wanted) {
    return std::unexpected(error_at(v.at, cat("expected ", wanted, ", found ", kind_name(v.kind))));
}

// Parses straight into T, so a float is not rounded twice by way of double and the range is that
// of T: 1e39 fails as a 32-bit number but passes as a 64-bit one.
template <typename T>
std::expected<T, std::string> floating(const Value& v, std::string_view what) {
    if (v.kind != Value::Kind::Number) return wrong_kind(v, "a number");
    std::string_view literal = v.text;
    bool negative = false;
    // from_chars does not accept a leading '+', so the sign is taken off here and applied to the
    // result. This also lets one test serve both `inf` and `-inf`.
    if (!literal.empty() && (literal[0] == '-' || literal[0] == '+')) {
        negative = literal[0] == '-';
        literal.remove_prefix(1);
    }
    if (literal == "inf") {
        return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    }
    if (literal == "NaN") return std::numeric_limits<T>::quiet_NaN();
    T value{};
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (ec == std::errc::result_out_of_range) {
        return std::unexpected(error_at(v.at, cat(v.text, " is out of the range of a ", what)));
    }
    if (ec != std::errc{} || end != literal.data() + literal.size()) {
        return std::unexpected(error_at(v.at, cat(v.text, " is not a number")));
    }
    return negative ? -value : value;
}

}  // namespace

std::string error_at(Position at, std::string_view message) {
    return cat("line ", at.line, ", column ", at.column, ": ", message);
}

std::string_view kind_name(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Record:
            return "a record";
        case Value::Kind::Tuple:
            return "a tuple";
        case Value::Kind::List:
            return "a list";
        case Value::Kind::Name:
            return "a name";
        case Value::Kind::Number:
            return "a number";
        case Value::Kind::String:
            return "a text";
        case Value::Kind::Bool:
            return "a boolean";
    }
    // Reached only by a kind outside the enumerators above. With no default case, compilers can
    // warn when a new kind is left out of the switch.
    return "a value";
}

std::expected<Value, std::string> read(std::string_view text) {
    if (auto problem = check_encoding(text)) return std::unexpected(*problem);
    return Parser(text).document();
}

std::expected<float, std::string> as_f32(const Value& v) { return floating<float>(v, "32-bit number"); }

std::expected<double, std::string> as_f64(const Value& v) { return floating<double>(v, "64-bit number"); }

// Judges by spelling, so `1.0`, `1e3` and `-0` are refused even though their values are whole;
// `+7` gives 7.
std::expected<std::uint32_t, std::string> as_u32(const Value& v) {
    if (v.kind != Value::Kind::Number) return wrong_kind(v, "a whole number");
    std::string_view literal = v.text;
    if (!literal.empty() && literal[0] == '+') literal.remove_prefix(1);
    const bool digits_only = !literal.empty() && literal.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits_only) {
        return std::unexpected(error_at(v.at, cat("expected a whole number of 0 or more, found ", v.text)));
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // Only digits get this far, so the one way left to fail is overflow, as with 4294967296.
    if (ec != std::errc{} || end != literal.data() + literal.size()) {
        return std::unexpected(error_at(v.at, cat(v.text, " is larger than 4294967295")));
    }
    return value;
}

std::expected<bool, std::string> as_bool(const Value& v) {
    if (v.kind != Value::Kind::Bool) return wrong_kind(v, "true or false");
    return v.boolean;
}

std::expected<std::string, std::string> as_string(const Value& v) {
    if (v.kind != Value::Kind::String) return wrong_kind(v, "a text in double quotes");
    return v.text;
}

// A tuple of the wrong length gets its count in the message, other kinds get their name; `[1, 2]`
// is a list and is refused. inf and NaN pass, so callers needing finite numbers must test for
// them.
std::expected<std::pair<float, float>, std::string> as_f32_pair(const Value& v) {
    if (v.kind != Value::Kind::Tuple || v.items.size() != 2) {
        if (v.kind == Value::Kind::Tuple) {
            return std::unexpected(error_at(v.at, cat("expected a pair (x, z), found ", v.items.size(), " values")));
        }
        return wrong_kind(v, "a pair (x, z)");
    }
    auto x = as_f32(v.items[0]);
    if (!x) return std::unexpected(x.error());
    auto z = as_f32(v.items[1]);
    if (!z) return std::unexpected(z.error());
    return std::pair{*x, *z};
}

// The span points into v, which must outlive it and keep its items unchanged.
std::expected<std::span<const Value>, std::string> as_list(const Value& v) {
    if (v.kind != Value::Kind::List) return wrong_kind(v, "a list [...]");
    return std::span<const Value>(v.items);
}

// Returns the position in names, so the order of that list is part of the contract: with Red, Blue
// the name Blue gives 1. Matching is case-sensitive, and a quoted "Blue" is a text, not a name.
std::expected<std::size_t, std::string> as_choice(const Value& v, std::span<const std::string_view> names) {
    std::string accepted;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) accepted += ", ";
        accepted += names[i];
    }
    if (v.kind != Value::Kind::Name) {
        return std::unexpected(error_at(v.at, cat("expected one of ", accepted, ", found ", kind_name(v.kind))));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == v.text) return i;
    }
    return std::unexpected(error_at(v.at, cat("unknown name '", v.text, "'; expected one of ", accepted)));
}

// `()` is read as a tuple without items because no field name shows it to be a record. Accepting
// it here lets need() name the missing field. The record keeps a pointer, so v must outlive it.
std::expected<Record, std::string> Record::of(const Value& v) {
    if (v.kind == Value::Kind::Record || (v.kind == Value::Kind::Tuple && v.items.empty())) {
        return Record(&v);
    }
    return wrong_kind(v, "a record (name: value, ...)");
}

// A missing field gives null and no error, which suits optional fields; the pointer leads into the
// tree.
const Value* Record::find(std::string_view name) const {
    for (const auto& field : value_->fields) {
        if (field.name == name) return &field.value;
    }
    return nullptr;
}

// A missing field has no position of its own, so the error points at the start of the record.
std::expected<const Value*, std::string> Record::need(std::string_view name) const {
    if (const Value* v = find(name)) return v;
    return std::unexpected(error_at(value_->at, cat("missing field '", name, "'")));
}

}  // namespace vb::notation
