// The content notation reader: syntax, typed access and its error positions.
#include "core/notation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace vb::notation {
namespace {

// One record holds a field for each value form, so a single read feeds all the typed accessors
// below. find gives a pointer that is null for an absent field, and the checks dereference it
// directly, so every name looked up that way has to be present in the text.
TEST(NotationRead, ReadsEveryKindOfValue) {
    const auto doc = read(R"(
        // a comment before the value
        Thing(
            text: "a \"quoted\" \\ line\n\u{e9}\u00e9",
            whole: 42,
            real: -2.5e1,
            flag: false,
            choice: Rotate180,
            pair: (1, -19.0),
            list: [1, 2, 3,],   // trailing comma
            empty: [],
            nested: (inner: (x: 1)),
            /* block
               comment */
            unit: (),
        )
    )");
    ASSERT_TRUE(doc) << doc.error();
    const auto rec = Record::of(*doc);
    ASSERT_TRUE(rec);
    EXPECT_EQ(as_string(*rec->find("text")).value(), "a \"quoted\" \\ line\n\xC3\xA9\xC3\xA9");
    EXPECT_EQ(as_u32(*rec->find("whole")).value(), 42u);
    EXPECT_EQ(as_f32(*rec->find("real")).value(), -25.0f);
    EXPECT_EQ(as_bool(*rec->find("flag")).value(), false);
    constexpr std::array<std::string_view, 2> symmetry{"None", "Rotate180"};
    // as_choice returns the position in the given list, not the name, so Rotate180 comes back as
    // 1.
    EXPECT_EQ(as_choice(*rec->find("choice"), symmetry).value(), 1u);
    EXPECT_EQ(as_f32_pair(*rec->find("pair")).value(), (std::pair{1.0f, -19.0f}));
    // The comma after the 3 ends the list without adding a fourth item.
    EXPECT_EQ(as_list(*rec->find("list")).value().size(), 3u);
    EXPECT_TRUE(as_list(*rec->find("empty")).value().empty());
    // Empty parentheses have neither names nor values, yet they must still be accepted as a
    // record.
    EXPECT_TRUE(Record::of(*rec->find("unit")));
    const auto nested = Record::of(*rec->find("nested"));
    ASSERT_TRUE(nested);
    EXPECT_TRUE(Record::of(*nested->find("inner"))->find("x") != nullptr);
    EXPECT_EQ(rec->find("author"), nullptr);
}

TEST(NotationRead, NumbersKeepThirtyTwoBitValues) {
    struct Case {
        const char* text;
        float expected;
    };
    const Case cases[] = {
        {"30", 30.0f}, {"0.1", 0.1f}, {"-0.0", -0.0f}, {"1.420", 1.42f}, {"1e-5", 1e-5f}, {"+3", 3.0f},
    };
    for (const auto& c : cases) {
        const auto v = read(c.text);
        ASSERT_TRUE(v) << c.text;
        const auto f = as_f32(*v);
        ASSERT_TRUE(f) << c.text;
        // The comparison is exact, with no tolerance: 0.1 has to become the very float that the
        // compiler makes of 0.1f.
        EXPECT_EQ(*f, c.expected) << c.text;
        // -0.0 equals 0.0 under ==, so a lost sign on zero would only show up here.
        EXPECT_EQ(std::signbit(*f), std::signbit(c.expected)) << c.text;
    }
    // NaN is unequal even to itself, so it can't sit in the table above.
    EXPECT_TRUE(std::isnan(as_f32(*read("NaN")).value()));
    EXPECT_EQ(as_f32(*read("-inf")).value(), -INFINITY);
}

TEST(NotationRead, ReportsErrorsWithLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Lines and columns start at 1. An unclosed bracket, text or comment is reported where it
    // opens, a bad escape at its backslash, and an unexpected character where it stands: in (a: 1,
    // a: 2) the second a is the eighth character. Invalid UTF-8 after a complete value is reported
    // as such, not as stray text after the value.
    const Case cases[] = {
        {"", "line 1, column 1: expected a value, found the end of the text"},
        {"(a: 1, a: 2)", "line 1, column 8: field 'a' appears twice"},
        {"(a: 1\n  b: 2)", "line 2, column 3: expected ',' or ')', found 'b'"},
        {"[1, 2", "line 1, column 1: '[' is never closed"},
        {"(a: 1", "line 1, column 1: '(' is never closed"},
        {"(a: )", "line 1, column 5: expected a value, found ')'"},
        {"(a 1)", "line 1, column 4: expected ',' or ')', found '1'"},
        {"(a: 1) x", "line 1, column 8: unexpected 'x' after the value"},
        {"\"abc", "line 1, column 1: text is never closed with '\"'"},
        {"\"a\\q\"", "line 1, column 3: unknown escape '\\q'"},
        {"\"\\u12\"", "line 1, column 2: a \\u escape needs 4 hex digits"},
        {"\"\\u{D800}\"", "line 1, column 2: the \\u escape is not a Unicode scalar value"},
        {"1.", "line 1, column 3: a decimal point must be followed by digits"},
        {"12abc", "line 1, column 3: unexpected 'a' in a number"},
        {"-", "line 1, column 1: a sign must be followed by digits"},
        {"/* open", "line 1, column 1: comment is never closed"},
        {"  @", "line 1, column 3: expected a value, found '@'"},
        {"(x: 1)\xC3\x28", "line 1, column 7: the text is not valid UTF-8"},
        {"\n\n  \xED\xA0\x80", "line 3, column 3: the text is not valid UTF-8"},
        {"\xC0\xAF", "line 1, column 1: the text is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        const auto v = read(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.error) << c.text;
    }
    // The explicit length keeps the NUL as the seventh character; built from the literal alone,
    // the string would end before it and read as a valid record.
    const std::string with_nul("(a: 1)\0", 7);
    EXPECT_EQ(read(with_nul).error(), "line 1, column 7: the text contains a NUL byte");
}

TEST(NotationRead, ColumnsCountCharactersNotBytes) {
    const auto v = read("(é: 1)");  // field names are ASCII: the é is the error
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "line 1, column 2: expected a value, found 'é'");
    // Quote, é, é, quote and space take columns 1 to 5, which puts x at 6. Counting bytes would
    // give 8, as each é takes two.
    const auto w = read("\"éé\" x");
    EXPECT_EQ(w.error(), "line 1, column 6: unexpected 'x' after the value");
}

TEST(NotationRead, BoundsNestingDepth) {
    // Exactly max_depth lists inside one another are still accepted, so the limit is inclusive.
    const std::string ok = std::string(max_depth, '[') + std::string(max_depth, ']');
    EXPECT_TRUE(read(ok));
    const std::string deep(100000, '[');
    const auto v = read(deep);
    ASSERT_FALSE(v);
    // The 65th bracket is the first one past the limit. None of the brackets is closed, so this
    // also shows that the depth error comes before the one for an unclosed list.
    EXPECT_EQ(v.error(), "line 1, column 65: values are nested more than 64 deep");
}

TEST(NotationAccess, ReportsWrongKindsAndRanges) {
    struct Case {
        const char* text;
        // A plain function pointer is enough because the lambdas below capture nothing. They take
        // the error without testing for success, so each row must be a value that its accessor
        // refuses.
        std::string (*access)(const Value&);
        const char* error;
    };
    const auto f32 = [](const Value& v) { return as_f32(v).error(); };
    const auto u32 = [](const Value& v) { return as_u32(v).error(); };
    const auto str = [](const Value& v) { return as_string(v).error(); };
    const auto pair = [](const Value& v) { return as_f32_pair(v).error(); };
    const auto list = [](const Value& v) { return as_list(v).error(); };
    const auto boolean = [](const Value& v) { return as_bool(v).error(); };
    const auto record = [](const Value& v) { return Record::of(v).error(); };
    // The texts all parse; only the access fails. u32 goes by the spelling as well as the value,
    // so 1e3 is refused although it equals 1000. For (1, x) the position is that of the bad item,
    // column 5, not that of the pair.
    const Case cases[] = {
        {"\"7\"", f32, "line 1, column 1: expected a number, found a text"},
        {"1e40", f32, "line 1, column 1: 1e40 is out of the range of a 32-bit number"},
        {"2.5", u32, "line 1, column 1: expected a whole number of 0 or more, found 2.5"},
        {"-1", u32, "line 1, column 1: expected a whole number of 0 or more, found -1"},
        {"1e3", u32, "line 1, column 1: expected a whole number of 0 or more, found 1e3"},
        {"4294967296", u32, "line 1, column 1: 4294967296 is larger than 4294967295"},
        {"Red", str, "line 1, column 1: expected a text in double quotes, found a name"},
        {"(1, 2, 3)", pair, "line 1, column 1: expected a pair (x, z), found 3 values"},
        {"[1, 2]", pair, "line 1, column 1: expected a pair (x, z), found a list"},
        {"(1, x)", pair, "line 1, column 5: expected a number, found a name"},
        {"(a: 1)", list, "line 1, column 1: expected a list [...], found a record"},
        {"1", boolean, "line 1, column 1: expected true or false, found a number"},
        {"(1, 2)", record, "line 1, column 1: expected a record (name: value, ...), found a tuple"},
    };
    for (const auto& c : cases) {
        const auto v = read(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(c.access(*v), c.error) << c.text;
    }
    // The largest accepted value, one below the 4294967296 refused in the table.
    EXPECT_EQ(as_u32(*read("4294967295")).value(), 4294967295u);
}

TEST(NotationAccess, ChoicesListTheAcceptedNames) {
    constexpr std::array<std::string_view, 3> kinds{"Wall", "Container", "Crate"};
    const auto tower = read("\n  Tower");
    // Names are matched with their case, so wall is as unknown as Tower. A value that isn't a name
    // at all gets a different message, which states the kind found.
    EXPECT_EQ(as_choice(*tower, kinds).error(),
              "line 2, column 3: unknown name 'Tower'; expected one of Wall, Container, Crate");
    EXPECT_EQ(as_choice(*read("wall"), kinds).error(),
              "line 1, column 1: unknown name 'wall'; expected one of Wall, Container, Crate");
    EXPECT_EQ(as_choice(*read("3"), kinds).error(),
              "line 1, column 1: expected one of Wall, Container, Crate, found a number");
}

TEST(NotationAccess, MissingFieldIsReportedAtTheRecord) {
    const auto v = read("[\n  (name: \"x\")]");
    const auto rec = Record::of(v->items[0]);
    // An absent field has no position of its own, so need reports the opening parenthesis of the
    // record, here on the second line after two spaces.
    EXPECT_EQ(rec->need("size").error(), "line 2, column 3: missing field 'size'");
    EXPECT_EQ(as_string(*rec->need("name").value()).value(), "x");
}

}  // namespace
}  // namespace vb::notation
