// The settings file: reading it member by member, writing it atomically.
#include "client/settings/settings.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json_parse.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/platform.hpp"

namespace vb::settings {
namespace {

// Far more than the settings need; a larger file is not ours.
constexpr std::uintmax_t max_file_bytes = 64 * 1024;

using Json = nlohmann::json;

// Keys that decode does not report as unknown. A new setting needs its name here as well as in
// decode and encode; left out, it would be loaded and still be noted as ignored.
constexpr std::string_view member_names[] = {"master_volume",   "effects_volume", "fullscreen",
                                             "window_width",    "window_height",  "frame_limit",
                                             "show_frame_rate", "show_ping",      "server"};

// The longest server address kept.
constexpr std::size_t max_server_length = 2048;

// A whole number from `low` to `high` (a JSON number without fraction or exponent).
std::optional<std::int64_t> whole(const Json& value, std::int64_t low, std::int64_t high) {
    std::int64_t n = 0;
    // The parser stores non-negative whole numbers as unsigned, and is_number_integer is true for
    // those too, so this case comes first. The comparison precedes the cast because a value above
    // the signed range would turn negative. `high` must not be negative, or its own cast would
    // make the limit huge.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(high)) return std::nullopt;
        n = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        n = value.get<std::int64_t>();
    } else {
        // Strings, booleans and fractions end here, and so does 80.0, which is stored as a
        // floating-point number.
        return std::nullopt;
    }
    if (n < low || n > high) return std::nullopt;
    return n;
}

// Inverse of name(), found by trying each entry of frame_limits; a limit absent from that list
// could be written but not read back. The match is exact, so "VSync" is refused.
std::optional<FrameLimit> frame_limit_named(std::string_view text) {
    for (const FrameLimit limit : frame_limits) {
        if (name(limit) == text) return limit;
    }
    return std::nullopt;
}

}  // namespace

// Zero stands for no fixed rate and is returned for both VSync and Unlimited, so a caller that
// must tell these apart has to look at the limit itself.
unsigned frames_per_second(FrameLimit limit) {
    switch (limit) {
        case FrameLimit::Fps60:
            return 60;
        case FrameLimit::Fps120:
            return 120;
        case FrameLimit::Fps144:
            return 144;
        case FrameLimit::Fps240:
            return 240;
        case FrameLimit::VSync:
        case FrameLimit::Unlimited:
            break;
    }
    return 0;
}

// The spelling used in the settings file: encode writes it and frame_limit_named compares against
// it. Changing a string here makes files already saved with the old one fall back to the default
// limit.
std::string_view name(FrameLimit limit) {
    switch (limit) {
        case FrameLimit::VSync:
            return "vsync";
        case FrameLimit::Fps60:
            return "60";
        case FrameLimit::Fps120:
            return "120";
        case FrameLimit::Fps144:
            return "144";
        case FrameLimit::Fps240:
            return "240";
        case FrameLimit::Unlimited:
            break;
    }
    return "unlimited";
}

// Wording apart from the file's spelling: decode does not accept these texts, so changing one
// leaves saved settings readable.
std::string_view label(FrameLimit limit) {
    switch (limit) {
        case FrameLimit::VSync:
            return "VSync";
        case FrameLimit::Fps60:
            return "60 fps";
        case FrameLimit::Fps120:
            return "120 fps";
        case FrameLimit::Fps144:
            return "144 fps";
        case FrameLimit::Fps240:
            return "240 fps";
        case FrameLimit::Unlimited:
            break;
    }
    return "Unlimited";
}

// Linear between the two ends: with a max_volume of 100, a volume of 25 gives 0.25. Values outside
// the range are held at silence or full gain.
float gain(int volume) {
    if (volume <= 0) return 0.0f;
    if (volume >= max_volume) return 1.0f;
    return static_cast<float>(volume) / static_cast<float>(max_volume);
}

// Starts from default settings and overwrites only what reads well, so there is a usable result
// whatever the text holds. Text that is not a JSON object yields one problem and all defaults.
Decoded decode(std::string_view text) {
    Decoded out;
    const auto parsed = parse_json(text);
    if (!parsed) {
        out.problems.push_back(cat("damaged JSON: ", parsed.error()));
        return out;
    }
    if (!parsed->is_object()) {
        out.problems.emplace_back("not a JSON object");
        return out;
    }
    Settings& s = out.settings;

    // Each member is read on its own: a wrong one keeps its default and notes why.
    const auto member = [&](std::string_view key, auto read, std::string_view wanted) {
        // Nothing here restores a field, so `read` must store a value only when it also returns
        // true.
        const auto found = parsed->find(std::string(key));
        if (found == parsed->end()) {
            out.problems.push_back(cat(key, ": missing"));
        } else if (!read(*found)) {
            out.problems.push_back(cat(key, ": not ", wanted));
        }
    };
    const auto volume = [](int& field) {
        // The returned reader runs after this lambda has returned. Capturing the reference by
        // reference still works, because it refers to the member of `s` itself, which lives until
        // decode ends.
        return [&field](const Json& v) {
            const auto n = whole(v, 0, max_volume);
            if (n) field = static_cast<int>(*n);
            return n.has_value();
        };
    };
    const auto flag = [](bool& field) {
        return [&field](const Json& v) {
            if (v.is_boolean()) field = v.get<bool>();
            return v.is_boolean();
        };
    };
    const auto side = [](unsigned& field, unsigned least) {
        // `least` is a parameter passed by value and is gone when the reader runs, so it is
        // copied, unlike `field`.
        return [&field, least](const Json& v) {
            const auto n = whole(v, least, max_side);
            if (n) field = static_cast<unsigned>(*n);
            return n.has_value();
        };
    };

    member("master_volume", volume(s.master_volume), "a whole number from 0 to 100");
    member("effects_volume", volume(s.effects_volume), "a whole number from 0 to 100");
    member("fullscreen", flag(s.fullscreen), "true or false");
    member("window_width", side(s.window_width, min_width), cat("a whole number from ", min_width, " to ", max_side));
    member("window_height", side(s.window_height, min_height),
           cat("a whole number from ", min_height, " to ", max_side));
    member(
        "frame_limit",
        [&](const Json& v) {
            // get_ref throws on another type, so the string test comes first. An unquoted 60 is
            // therefore refused, while "60" in quotes is accepted.
            const auto limit = v.is_string() ? frame_limit_named(v.get_ref<const std::string&>()) : std::nullopt;
            if (limit) s.frame_limit = *limit;
            return limit.has_value();
        },
        "one of \"vsync\", \"60\", \"120\", \"144\", \"240\", \"unlimited\"");
    member("show_frame_rate", flag(s.show_frame_rate), "true or false");
    member("show_ping", flag(s.show_ping), "true or false");
    // Only a player who chose a server has one: its absence is no problem.
    if (const auto found = parsed->find("server"); found != parsed->end() && !found->is_null()) {
        // Checks type and length only; whether the text is a usable address is not judged here. A
        // null counts as absent, but an empty string is a problem.
        const bool fits = found->is_string() && !found->get_ref<const std::string&>().empty() &&
                          found->get_ref<const std::string&>().size() <= max_server_length;
        if (fits) {
            s.server = found->get<std::string>();
        } else {
            out.problems.push_back(cat("server: not an address of 1 to ", max_server_length, " characters"));
        }
    }

    // Goes through the file's own keys to find those that no reader asked for. A misspelt
    // "fulscreen" is thus noted twice: "fullscreen: missing" and "fulscreen: unknown, ignored".
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        if (std::ranges::find(member_names, std::string_view(it.key())) == std::ranges::end(member_names)) {
            out.problems.push_back(cat(it.key(), ": unknown, ignored"));
        }
    }
    return out;
}

std::string encode(const Settings& s) {
    Json object = Json::object();
    object["master_volume"] = s.master_volume;
    object["effects_volume"] = s.effects_volume;
    object["fullscreen"] = s.fullscreen;
    object["window_width"] = s.window_width;
    object["window_height"] = s.window_height;
    // Must be name() and not label(), or decode would refuse the value on the next load.
    object["frame_limit"] = std::string(name(s.frame_limit));
    object["show_frame_rate"] = s.show_frame_rate;
    object["show_ping"] = s.show_ping;
    // Left out when no server is chosen, which decode accepts without a note.
    if (s.server) object["server"] = *s.server;
    // dump throws on a string that is not valid UTF-8, so the server address must be valid UTF-8.
    return object.dump() + "\n";
}

// Empty when the platform gives no user folder. The path is only put together here; save creates
// the folders.
std::optional<Store> Store::default_location() {
    const std::optional<std::filesystem::path> folder = platform::user_data_dir();
    if (!folder) return std::nullopt;
    return Store(*folder / "volbrand" / "settings.json");
}

// Reports trouble to `err` and still returns settings, so the caller needs no error path of its
// own.
Settings Store::load(std::ostream& err) const {
    const auto note = [&](std::string_view why) {
        err << "settings: " << utf8::path_text(file_) << ": " << why << "; using the defaults for what is wrong\n";
    };
    std::error_code error;
    // exists returns false both for an absent file and for a failed check. Only the second sets
    // the error, so a first run without a file gets its defaults silently.
    if (!std::filesystem::exists(file_, error)) {
        if (error) note(cat("cannot be read: ", error.message()));
        return {};
    }
    const std::uintmax_t size = std::filesystem::file_size(file_, error);
    if (error) {
        note(cat("cannot be read: ", error.message()));
        return {};
    }
    // Tested before reading, so that an oversized file is never pulled into memory. Exactly 65536
    // bytes still passes.
    if (size > max_file_bytes) {
        note(cat("larger than ", max_file_bytes, " bytes"));
        return {};
    }
    std::ifstream in(file_, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that did not open has read as empty text by now; without this test decode would be
    // handed that instead of the real cause being noted.
    if (!in.is_open() || in.bad()) {
        note("cannot be read");
        return {};
    }
    Decoded decoded = decode(text);
    if (!decoded.problems.empty()) {
        std::string all;
        // Joins the problems into a single note, for example "show_ping: missing; fulscreen:
        // unknown, ignored".
        for (const std::string& problem : decoded.problems) all += (all.empty() ? "" : "; ") + problem;
        // One line, whatever the file held.
        for (char& c : all) {
            // Unknown keys are quoted as the file spells them, and those may contain line breaks.
            if (c == '\n' || c == '\r') c = ' ';
        }
        note(all);
    }
    return decoded.settings;
}

// Writes the whole file anew from `settings`, so unknown members that load ignored disappear, and
// rejected values are replaced by what is in use.
std::expected<void, std::string> Store::save(const Settings& settings) const {
    std::error_code error;
    // Folders that already exist are no error, so this runs on each save and also covers the first
    // one.
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error)
        return std::unexpected(cat("cannot create ", utf8::path_text(file_.parent_path()), ": ", error.message()));
    return platform::replace_private_file(file_, encode(settings));
}

}  // namespace vb::settings
