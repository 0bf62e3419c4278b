// The operators' side of the server apart from its sockets: the Prometheus text format, the
// histograms, the server's metrics page and the `/healthz` and `/metrics` answers.
#include "server/net/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/net/admin.hpp"

namespace vb::server {
namespace {

// Label values and help texts follow different rules. Both turn a backslash into two and a line
// feed into a backslash and an n, but only a label value escapes the double quote, since that is
// what ends it. A tab and the bytes of a UTF-8 letter pass through both unchanged.
TEST(MetricsText, LabelValuesAndHelpAreEscaped) {
    struct Case {
        std::string raw;
        std::string label;  // as a label value
        std::string help;   // as a help text
    };
    // The fifth row holds all three special characters, a backslash, a quote and a line feed. As a
    // label value they become six characters, as a help text five, because the quote stays single
    // there.
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {R"(back\slash)", R"(back\\slash)", R"(back\\slash)"},
        {R"(say "hi")", R"(say \"hi\")", R"(say "hi")"},
        {"two\nlines", R"(two\nlines)", R"(two\nlines)"},
        {"\\\"\n", R"(\\\"\n)", "\\\\\"\\n"},
        {"", "", ""},
        {"caf\xc3\xa9 \t tab", "caf\xc3\xa9 \t tab", "caf\xc3\xa9 \t tab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_label_value(c.raw), c.label) << c.raw;
        EXPECT_EQ(escape_help(c.raw), c.help) << c.raw;
    }
}

// The results are compared as text, so NaN can sit in the table although it never equals itself as
// a number. Whole values carry no decimal point, and infinities carry their sign.
TEST(MetricsText, NumbersAreWrittenAsTheFormatReadsThem) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {42.0, "42"},
        {-3.0, "-3"},
        {0.25, "0.25"},
        {0.0001, "0.0001"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const Case& c : cases) EXPECT_EQ(metric_number(c.value), c.text) << c.value;
}

TEST(MetricsText, FamiliesSamplesAndLabels) {
    struct Case {
        const char* what;
        // Each case writes into an Exposition of its own, so the expected text is the whole output
        // and not just a part of it.
        std::function<void(Exposition&)> write;
        std::string text;
    };
    const std::vector<Case> cases{
        {"a counter", [](Exposition& e) { e.counter("x_total", "Things done.", 7); },
         "# HELP x_total Things done.\n# TYPE x_total counter\nx_total 7\n"},
        {"a gauge", [](Exposition& e) { e.gauge("x_open", "Open now.", 2.5); },
         "# HELP x_open Open now.\n# TYPE x_open gauge\nx_open 2.5\n"},
        {"a help text with a line feed and a backslash", [](Exposition& e) { e.gauge("g", "a\\b\nc", 1); },
         "# HELP g a\\\\b\\nc\n# TYPE g gauge\ng 1\n"},
        {"labelled samples, escaped",
         [](Exposition& e) {
             // family() writes the HELP and TYPE lines once, and each sample() after it adds one
             // line beneath them. counter() and gauge() in the cases above do both steps in a
             // single call.
             e.family("r_total", MetricType::Counter, "Refusals.");
             const MetricLabel one[] = {{"limit", "rate"}};
             const MetricLabel two[] = {{"limit", "a\"b\\c\nd"}, {"where", "here"}};
             e.sample("r_total", one, std::uint64_t{3});
             // This is the largest 64-bit unsigned value. Passed through a double it would round
             // to 18446744073709551616, so the expected digits hold only if integers are written
             // as integers.
             e.sample("r_total", two, std::uint64_t{18446744073709551615ull});
         },
         "# HELP r_total Refusals.\n# TYPE r_total counter\nr_total{limit=\"rate\"} 3\n"
         "r_total{limit=\"a\\\"b\\\\c\\nd\",where=\"here\"} 18446744073709551615\n"},
    };
    for (const Case& c : cases) {
        Exposition e;
        c.write(e);
        EXPECT_EQ(e.text(), c.text) << c.what;
    }
}

TEST(MetricsText, AHistogramHasCumulativeBucketsASumAndACount) {
    Histogram h({0.5, 0.125, 1.0});  // bounds are sorted
    // The buckets are cumulative: 0.0625 and 0.125 give 2 at the first bound, 0.25 makes 3 at 0.5,
    // 0.75 makes 4 at 1, and 2.0 is above every given bound, so it shows only in +Inf, which
    // equals the count.
    for (const double v : {0.0625, 0.125, 0.25, 0.75, 2.0, std::numeric_limits<double>::quiet_NaN()}) h.observe(v);
    EXPECT_EQ(h.count(), 5u);  // NaN is not counted
    // Every observed number is a sum of powers of two, so the total is exact and can be compared
    // without a tolerance. The NaN must stay out of it, as adding it would turn the whole sum into
    // NaN.
    EXPECT_EQ(h.sum(), 3.1875);
    Exposition e;
    e.histogram("t_seconds", "Time taken.", h);
    EXPECT_EQ(e.text(),
              "# HELP t_seconds Time taken.\n# TYPE t_seconds histogram\n"
              "t_seconds_bucket{le=\"0.125\"} 2\n"  // 0.125 itself is at most 0.125
              "t_seconds_bucket{le=\"0.5\"} 3\n"
              "t_seconds_bucket{le=\"1\"} 4\n"
              "t_seconds_bucket{le=\"+Inf\"} 5\n"
              "t_seconds_sum 3.1875\n"
              "t_seconds_count 5\n");

    // A histogram that has observed nothing still writes each bucket, the sum and the count, all
    // as 0.
    Exposition empty;
    empty.histogram("e", "None yet.", Histogram({1.0}));
    EXPECT_EQ(empty.text(),
              "# HELP e None yet.\n# TYPE e histogram\ne_bucket{le=\"1\"} 0\ne_bucket{le=\"+Inf\"} 0\ne_sum 0\n"
              "e_count 0\n");
}

// Every line of a page is a comment of HELP or TYPE, or `name{labels} value`; every sample
// belongs to the family announced last, with the family's suffixes for a histogram.
void expect_well_formed(const std::string& page) {
    // A failed ASSERT in this helper returns from the helper alone; the test that called it
    // carries on with its own checks.
    std::istringstream lines(page);
    std::string line, family, type;
    std::size_t samples = 0;
    while (std::getline(lines, line)) {
        ASSERT_FALSE(line.empty());
        if (line.starts_with("# HELP ")) {
            // The prefix "# HELP " is 7 characters long and the name runs to the next space. In "#
            // HELP x_open Open now." that space is at 13, so 6 characters are taken.
            family = line.substr(7, line.find(' ', 7) - 7);
            continue;
        }
        if (line.starts_with("# TYPE ")) {
            // HELP has to come before TYPE, because the name is checked against the one remembered
            // from the HELP line. The added space stops a longer name that merely begins the same
            // from matching.
            ASSERT_EQ(line.substr(7, family.size() + 1), family + " ") << line;
            type = line.substr(8 + family.size());
            ASSERT_TRUE(type == "counter" || type == "gauge" || type == "histogram") << line;
            if (type == "counter") {
                EXPECT_TRUE(family.ends_with("_total")) << family;
            }
            continue;
        }
        // A name ends at the brace if there are labels, otherwise at the space before the value.
        const std::string name = line.substr(0, line.find_first_of("{ "));
        if (type == "histogram")
            EXPECT_TRUE(name == family + "_bucket" || name == family + "_sum" || name == family + "_count") << line;
        else
            EXPECT_EQ(name, family) << line;
        // The search runs from the end because a quoted label value may itself contain spaces.
        const std::string value = line.substr(line.rfind(' ') + 1);
        EXPECT_FALSE(value.empty()) << line;
        ++samples;
    }
    // Without this, a page made only of HELP and TYPE lines would pass.
    EXPECT_GT(samples, 0u);
}

TEST(ServerMetricsPage, EveryLimitAndOutcomeIsShownAndCountsShowUp) {
    ServerMetrics metrics;
    ServerGauges gauges;
    gauges.open_connections = 3;
    gauges.accepted_connections = 11;
    gauges.rooms = 2;
    gauges.matches = 1;
    gauges.players_in_matches = 2;
    gauges.messages_in = 100;
    gauges.messages_out = 250;
    metrics.refusals[static_cast<std::size_t>(Limit::MessageRate)] = 4;
    metrics.sign_ins[static_cast<std::size_t>(SignInOutcome::Refused)] = 6;
    // 0.0003 falls within the 0.0005 bound looked for below. Of the two database times, 0.002 is
    // within 0.0025 and 0.02 is not, hence 1 in that bucket and 2 in +Inf.
    metrics.tick_seconds.observe(0.0003);
    metrics.database_seconds.observe(0.002);
    metrics.database_seconds.observe(0.02);

    const std::string page = metrics_text(metrics, gauges);
    expect_well_formed(page);
    // Each text ends in its line feed so that the whole value is matched: "volbrand_rooms 2" alone
    // would also be found in "volbrand_rooms 25". The lines with 0 show that limits and outcomes
    // that never occurred are still listed.
    for (const char* line : {
             "volbrand_connections_open 3\n",
             "volbrand_connections_accepted_total 11\n",
             "volbrand_rooms 2\n",
             "volbrand_matches_running 1\n",
             "volbrand_players_in_matches 2\n",
             "volbrand_messages_received_total 100\n",
             "volbrand_messages_sent_total 250\n",
             "volbrand_limit_refusals_total{limit=\"message_rate\"} 4\n",
             "volbrand_limit_refusals_total{limit=\"connections_per_address\"} 0\n",
             "volbrand_sign_ins_total{outcome=\"refused\"} 6\n",
             "volbrand_sign_ins_total{outcome=\"ok\"} 0\n",
             "volbrand_tick_duration_seconds_bucket{le=\"0.0005\"} 1\n",
             "volbrand_tick_duration_seconds_count 1\n",
             "volbrand_database_call_duration_seconds_bucket{le=\"0.0025\"} 1\n",
             "volbrand_database_call_duration_seconds_bucket{le=\"+Inf\"} 2\n",
             "volbrand_database_call_duration_seconds_count 2\n",
             "volbrand_draining 0\n",
         })
        EXPECT_NE(page.find(line), std::string::npos) << line;
    // One sample per limit and per outcome, each label distinct.
    std::set<std::string_view> limits;
    // The set drops duplicates, so two limits sharing a label would leave it smaller than
    // limit_count. The cast relies on the Limit values running from 0 without gaps.
    for (std::size_t i = 0; i < limit_count; ++i) limits.insert(limit_label(static_cast<Limit>(i)));
    EXPECT_EQ(limits.size(), limit_count);
    EXPECT_FALSE(limits.contains("unknown"));
    for (const std::string_view label : limits)
        EXPECT_NE(page.find("volbrand_limit_refusals_total{limit=\"" + std::string(label) + "\"}"), std::string::npos)
            << label;

    gauges.draining = true;
    EXPECT_NE(metrics_text(metrics, gauges).find("volbrand_draining 1\n"), std::string::npos);
}

TEST(AdminPaths, HealthAndMetricsAnswers) {
    const auto page = [] { return std::string("metrics page\n"); };
    struct Case {
        const char* method;
        const char* target;
        bool draining;
        unsigned status;
        const char* body;  // nullptr: not checked
    };
    // Draining changes only the health answer, to 503, while the metrics can still be read. A
    // query after the path is ignored, but a trailing slash makes it a different path.
    const Case cases[] = {
        {"GET", "/healthz", false, 200, "ok"},
        {"GET", "/healthz?probe=1", false, 200, "ok"},
        {"GET", "/healthz", true, 503, "draining"},
        {"GET", "/metrics", false, 200, "metrics page\n"},
        {"GET", "/metrics", true, 200, "metrics page\n"},
        {"POST", "/metrics", false, 405, nullptr},
        {"DELETE", "/healthz", false, 405, nullptr},
        {"GET", "/healthz/", false, 404, nullptr},
        {"GET", "/api/me", false, 404, nullptr},
        {"GET", "/", false, 404, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + (c.draining ? " draining" : ""));
        const AdminReply reply = admin_reply(c.method, c.target, c.draining, page);
        EXPECT_EQ(reply.status, c.status);
        if (c.body) {
            EXPECT_EQ(reply.body, c.body);
        }
        // Whether a path belongs here does not depend on the method: POST to /metrics is refused
        // with 405, yet the path still counts as an admin path. Only the 404 rows do not.
        EXPECT_EQ(is_admin_path(c.target), c.status != 404);
    }
    EXPECT_EQ(admin_reply("GET", "/metrics", false, page).content_type, metrics_content_type);
}

}  // namespace
}  // namespace vb::server
