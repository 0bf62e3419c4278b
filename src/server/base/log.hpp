// The server's log: one line on standard error per event an operator must see, each
// beginning with the UTC time to the second ("2026-12-16T11:20:03Z ..."), written whole so
// that lines from the server's thread and the program's main thread never interleave.
//
// What happens that a host cares about (rooms, matches, refusals) goes as plain event lines
// to standard output instead, each flushed at once, never with a secret in it.
//
// Events a peer can cause at will (a refusal by a limit, a refused sign-in) go through a
// `LogThrottle`, so that a flood of them makes at most one line a second, with the count of
// those held back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vb::server {

// "YYYY-MM-DDTHH:MM:SSZ" for `when`, in UTC.
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// The whole line as it is written: the timestamp, a space, `text`, a newline.
std::string log_line_text(std::chrono::system_clock::time_point when, std::string_view text);

// Writes `text` as one timestamped line on standard error, now.
void log_line(std::string_view text);

// Where the server tells its host what happens, one event line at a time (without its line
// break). Called on the server's thread.
using EventSink = std::function<void(std::string_view)>;

// Writes `text` and a line break on standard output in one write, flushed at once, so that a
// script reading a pipe sees each event as it happens.
void event_line(std::string_view text);

// A text from outside (a reason, a name) fit to sit inside one line: control characters
// become '?', and a text longer than `max_bytes` is cut at a character boundary and ends
// with "...".
std::string one_line(std::string_view text, std::size_t max_bytes = 200);

// At most one line per `every` for one kind of event. Single-threaded: each throttle belongs
// to one thread.
class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogThrottle(Clock::duration every = std::chrono::seconds(1)) : every_(every) {}

    // An event at `now`: when a line may be written for it, how many earlier events were held
    // back since the last line (to be told in that line); nothing when it is held back too.
    std::optional<std::uint64_t> event(Clock::time_point now);

    // Events held back and not yet told, once a line is due for them again (`every` after the
    // last line), so that a flood that stops is still counted; 0 when there is nothing to tell
    // or it is too early. Telling them starts a new period.
    std::uint64_t overdue(Clock::time_point now);

private:
    Clock::duration every_;
    std::optional<Clock::time_point> last_line_;
    std::uint64_t held_back_ = 0;
};

}  // namespace vb::server
