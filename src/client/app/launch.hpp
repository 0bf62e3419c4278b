// Launch options: the command line read into one record.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// The service address used when no --server is given; a build can set its own.
#ifndef VOLBRAND_DEFAULT_SERVER
#define VOLBRAND_DEFAULT_SERVER "https://volbrand.example.com"
#endif

namespace vb::app {

inline constexpr std::string_view default_server = VOLBRAND_DEFAULT_SERVER;

inline constexpr std::string_view usage_text =
    "usage: volbrand2d [--map NAME] [--server URL] [--practice] "
    "[--create PER_TEAM | --join CODE] [--start] [--screenshot FILE [--after SECONDS]]";

// A room to create or join as soon as the player is signed in.
struct RoomRequest {
    struct Create {
        std::uint32_t per_team = 0;
        friend bool operator==(const Create&, const Create&) = default;
    };
    struct Join {
        std::string code;
        friend bool operator==(const Join&, const Join&) = default;
    };

    std::variant<Create, Join> detail;

    friend bool operator==(const RoomRequest&, const RoomRequest&) = default;
};

struct LaunchOptions {
    std::string map = "hangar";
    // The game server; absent: the one chosen on the first screen, else the build's own.
    std::optional<std::string> server;
    bool practice = false;
    std::optional<RoomRequest> room;  // --create and --join share it: the last one wins
    bool start = false;
    std::optional<std::filesystem::path> screenshot;
    double after = 2.0;  // seconds of running before the screenshot

    friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;

    // Reads the program's arguments, without the program's own path. The first problem
    // ends reading and is returned as its message (the caller adds the usage text).
    static std::expected<LaunchOptions, std::string> parse(std::span<const std::string_view> args);
};

}  // namespace vb::app
