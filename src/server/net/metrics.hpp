// Metrics in the Prometheus text exposition format, version 0.0.4: families with their
// `# HELP` and `# TYPE` lines, samples with labels, and histograms as cumulative `_bucket`
// samples with `_sum` and `_count`.
//
// Written by hand: the format is a few lines of text, and no C++ Prometheus client is
// packaged for Debian that would fit a single-threaded server without pulling in its own
// HTTP server and threads. Nothing here is shared between threads: the server keeps its
// metrics on its own thread and writes them out there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vb::server {

// A count of observations in ranges of value (for durations, in seconds).
class Histogram {
public:
    // `upper_bounds` ascending; a last bucket above them all (+Inf) is implied.
    explicit Histogram(std::vector<double> upper_bounds);

    // Counts `value` in the first bucket whose bound is at least `value`. NaN is not counted.
    void observe(double value);

    std::span<const double> upper_bounds() const { return bounds_; }
    // How many observations were at most bound `bucket` (the +Inf bucket is
    // `upper_bounds().size()` and holds every observation).
    std::uint64_t cumulative(std::size_t bucket) const;
    double sum() const { return sum_; }
    std::uint64_t count() const { return count_; }

private:
    std::vector<double> bounds_;
    std::vector<std::uint64_t> counts_;  // per bucket, not cumulative; one more than bounds_
    double sum_ = 0.0;
    std::uint64_t count_ = 0;
};

struct MetricLabel {
    std::string_view name;
    std::string_view value;
};

enum class MetricType { Counter, Gauge, Histogram };

// The text of one scrape, family by family.
class Exposition {
public:
    // A family's `# HELP` and `# TYPE` lines; its samples follow.
    void family(std::string_view name, MetricType type, std::string_view help);
    void sample(std::string_view name, std::span<const MetricLabel> labels, double value);
    void sample(std::string_view name, std::span<const MetricLabel> labels, std::uint64_t value);

    // A family of one unlabelled sample.
    void counter(std::string_view name, std::string_view help, std::uint64_t value);
    void gauge(std::string_view name, std::string_view help, double value);
    // A whole histogram family: its buckets, `name_sum` and `name_count`.
    void histogram(std::string_view name, std::string_view help, const Histogram& histogram);

    const std::string& text() const { return text_; }

private:
    void sample_start(std::string_view name, std::span<const MetricLabel> labels);

    std::string text_;
};

// A label value with `\`, `"` and line feeds escaped.
std::string escape_label_value(std::string_view value);
// A help text with `\` and line feeds escaped.
std::string escape_help(std::string_view help);
// A sample value: whole numbers without a fraction or exponent, others in their shortest
// exact form, and "+Inf", "-Inf", "NaN".
std::string metric_number(double value);

// The media type of the text format, for the Content-Type header.
inline constexpr std::string_view metrics_content_type = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace vb::server
