// Reading the command line.
#include "client/app/launch.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace vb::app {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned 32-bit decimal: digits only, optionally after one plus sign.
std::optional<std::uint32_t> whole_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, is_digit)) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Whether a decimal that the library found out of range is too small rather than too large:
// the place of its first significant digit, counted from the decimal point, plus its
// exponent, is at most 0 for a magnitude below 1.
bool underflows(std::string_view text) {
    if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
    const std::size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        bool negative = false;
        if (digits.starts_with('+') || digits.starts_with('-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        for (const char c : digits) {
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);  // saturates
        }
        if (negative) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return true;
    const long long place =
        first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point - 1);
    return place + exponent <= 0;
}

// A decimal floating-point number (an exponent allowed, one sign allowed) that is finite and
// not negative. A value too small to hold reads as zero, one too large as infinity.
std::optional<double> seconds(std::string_view text) {
    std::string_view number = text;
    if (number.starts_with('+')) {
        number.remove_prefix(1);
        if (number.starts_with('-')) return std::nullopt;  // one sign at most
    }
    // The library also reads "inf" and "nan"; both are refused below as not finite.
    double value = 0.0;
    const char* const last = number.data() + number.size();
    const auto [end, error] = std::from_chars(number.data(), last, value, std::chars_format::general);
    if (end != last || number.empty()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        if (!underflows(number)) return std::nullopt;
        value = number.starts_with('-') ? -0.0 : 0.0;
    } else if (error != std::errc{}) {
        return std::nullopt;
    }
    if (!std::isfinite(value) || value < 0.0) return std::nullopt;
    return value;
}

}  // namespace

std::expected<LaunchOptions, std::string> LaunchOptions::parse(std::span<const std::string_view> args) {
    LaunchOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view option = args[i];

        if (option == "--practice") {
            options.practice = true;
            continue;
        }
        if (option == "--start") {
            options.start = true;
            continue;
        }

        static constexpr std::string_view with_value[] = {
            "--map", "--server", "--create", "--join", "--screenshot", "--after",
        };
        if (std::ranges::find(with_value, option) == std::end(with_value)) {
            return std::unexpected(cat("unknown option '", option, "'"));
        }
        if (i + 1 == args.size()) return std::unexpected(cat(option, " needs a value"));
        const std::string_view value = args[++i];

        if (option == "--map") {
            options.map = value;
        } else if (option == "--server") {
            options.server = value;
        } else if (option == "--join") {
            options.room = RoomRequest{RoomRequest::Join{std::string(value)}};
        } else if (option == "--screenshot") {
            options.screenshot = utf8::to_path(value);
        } else if (option == "--create") {
            const auto per_team = whole_number(value);
            if (!per_team) {
                return std::unexpected(cat("--create needs a whole number, got '", value, "'"));
            }
            options.room = RoomRequest{RoomRequest::Create{*per_team}};
        } else {  // --after
            const auto delay = seconds(value);
            if (!delay) {
                return std::unexpected(cat("--after needs a number of seconds, got '", value, "'"));
            }
            options.after = *delay;
        }
    }
    return options;
}

}  // namespace vb::app
