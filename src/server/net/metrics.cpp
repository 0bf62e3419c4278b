// Metrics in the Prometheus text format. See metrics.hpp.
#include "server/net/metrics.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace vb::server {

// Members are initialized in the order the class declares them, so `bounds_` already holds the
// moved vector when `counts_` is sized from it; the extra slot is the +Inf bucket.
Histogram::Histogram(std::vector<double> upper_bounds)
        : bounds_(std::move(upper_bounds)), counts_(bounds_.size() + 1, 0) {
    // The binary search in `observe` and the running totals of `cumulative` both need ascending
    // bounds. The counts are still all zero, so reordering cannot mismatch them.
    std::ranges::sort(bounds_);
}

void Histogram::observe(double value) {
    // One NaN added to `sum_` would leave it NaN for good.
    if (std::isnan(value)) return;
    // A value equal to a bound belongs to that bound's bucket. With bounds 0.1, 0.5 and 1, the
    // value 0.5 gives index 1, 0.7 gives 2, and 3 gives 3, the +Inf slot.
    const auto bucket = std::ranges::lower_bound(bounds_, value) - bounds_.begin();
    ++counts_[static_cast<std::size_t>(bucket)];
    sum_ += value;
    ++count_;
}

std::uint64_t Histogram::cumulative(std::size_t bucket) const {
    std::uint64_t total = 0;
    // An index past the last bucket gives the total of them all.
    for (std::size_t i = 0; i <= bucket && i < counts_.size(); ++i) total += counts_[i];
    return total;
}

std::string escape_label_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Quotes stay as they are, since help text is not written between quotes as label values are.
std::string escape_help(std::string_view help) {
    std::string out;
    out.reserve(help.size());
    for (const char c : help) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string metric_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    std::array<char, 64> text{};
    // Whole numbers within exact range are written as integers (42, not 42.0 or 4.2e+01).
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        // Below 2^53 in size the cast loses nothing, and negative zero comes out as "0".
        const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), static_cast<std::int64_t>(value));
        return std::string(text.data(), end);
    }
    // Bucket bounds and durations read best without an exponent (0.0001, not 1e-04); far out
    // of that range the shortest form is kept.
    const double size = std::fabs(value);
    // Fixed form is kept to this range also because a huge value such as 1e300 would need over 300
    // digits, more than `text` holds.
    const auto format = size >= 1e-6 && size < 1e15 ? std::chars_format::fixed : std::chars_format::general;
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value, format);
    return std::string(text.data(), end);
}

void Exposition::family(std::string_view name, MetricType type, std::string_view help) {
    const std::string_view type_name = type == MetricType::Counter ? "counter"
                                       : type == MetricType::Gauge ? "gauge"
                                                                   : "histogram";
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += escape_help(help);
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type_name;
    text_ += '\n';
}

// Leaves the line open: `sample` adds the space, the value and the line feed.
void Exposition::sample_start(std::string_view name, std::span<const MetricLabel> labels) {
    text_ += name;
    if (labels.empty()) return;
    text_ += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) text_ += ',';
        text_ += labels[i].name;
        text_ += "=\"";
        text_ += escape_label_value(labels[i].value);
        text_ += '"';
    }
    text_ += '}';
}

void Exposition::sample(std::string_view name, std::span<const MetricLabel> labels, double value) {
    sample_start(name, labels);
    text_ += ' ';
    text_ += metric_number(value);
    text_ += '\n';
}

// Counts stay integers here, so those above 2^53 are written exactly, which a double could not
// promise.
void Exposition::sample(std::string_view name, std::span<const MetricLabel> labels, std::uint64_t value) {
    sample_start(name, labels);
    text_ += ' ';
    text_ += std::to_string(value);
    text_ += '\n';
}

void Exposition::counter(std::string_view name, std::string_view help, std::uint64_t value) {
    family(name, MetricType::Counter, help);
    sample(name, {}, value);
}

void Exposition::gauge(std::string_view name, std::string_view help, double value) {
    family(name, MetricType::Gauge, help);
    sample(name, {}, value);
}

void Exposition::histogram(std::string_view name, std::string_view help, const Histogram& histogram) {
    family(name, MetricType::Histogram, help);
    const std::string bucket = std::string(name) + "_bucket";
    const auto bounds = histogram.upper_bounds();
    // One pass more than there are bounds, for +Inf. Bounds 0.1 and 1 with observations 0.05, 0.5
    // and 3 give 1, 2 and 3.
    for (std::size_t i = 0; i <= bounds.size(); ++i) {
        // `MetricLabel` only views its text, so this string must outlive the `sample` call.
        const std::string le = i < bounds.size() ? metric_number(bounds[i]) : "+Inf";
        const MetricLabel label{"le", le};
        sample(bucket, std::span(&label, 1), histogram.cumulative(i));
    }
    sample(std::string(name) + "_sum", {}, histogram.sum());
    // Equals the +Inf bucket, as `observe` raises one bucket and the count together.
    sample(std::string(name) + "_count", {}, histogram.count());
}

}  // namespace vb::server
