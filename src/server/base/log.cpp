// The server's log. See log.hpp.
#include "server/base/log.hpp"

#include <cstdio>
#include <ctime>

#include "core/text.hpp"

namespace vb::server {

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // gmtime_r fills this local struct, so threads stamping lines together share no static buffer.
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

std::string log_line_text(std::chrono::system_clock::time_point when, std::string_view text) {
    return cat(utc_timestamp(when), " ", text, "\n");
}

void log_line(std::string_view text) {
    const std::string line = log_line_text(std::chrono::system_clock::now(), text);
    // One call per line: stdio locks the stream for it, so concurrent lines stay whole.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void event_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string one_line(std::string_view text, std::size_t max_bytes) {
    std::string line;
    if (text.size() > max_bytes) {
        // The dots come on top of the limit, so a cut text may reach `max_bytes` + 3 bytes. With a
        // limit of 2, "aé" (3 bytes) steps back from the second byte of "é" and gives "a...".
        std::size_t cut = max_bytes;
        // Not inside a UTF-8 sequence: back to the byte that begins one.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        line.assign(text.substr(0, cut));
        line += "...";
    } else {
        line.assign(text);
    }
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they would
    // become '?'.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return line;
}

// With a one-second period, events at 0, 0.3, 0.6 and 1.2 s give 0, nothing, nothing and 2.
// Held-back events leave `last_line_` alone, so a steady flood still gets its line each period.
std::optional<std::uint64_t> LogThrottle::event(Clock::time_point now) {
    if (last_line_ && now - *last_line_ < every_) {
        ++held_back_;
        return std::nullopt;
    }
    last_line_ = now;
    const std::uint64_t told = held_back_;
    held_back_ = 0;
    return told;
}

std::uint64_t LogThrottle::overdue(Clock::time_point now) {
    if (held_back_ == 0 || (last_line_ && now - *last_line_ < every_)) return 0;
    // Counts as a line written, so an event right after this is held back.
    last_line_ = now;
    const std::uint64_t told = held_back_;
    held_back_ = 0;
    return told;
}

}  // namespace vb::server
