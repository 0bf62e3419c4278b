// The operating system's services that the program needs outside the window layer: where the
// running executable is, the per-user folder for saved data, writing a private file safely,
// and opening an address in the system's browser.
#pragma once

#include <filesystem>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vb::platform {

// The full path of the running executable, or nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// The per-user application-data folder: %APPDATA% on Windows; $XDG_CONFIG_HOME, else
// ~/.config, on Linux and other Unix systems; ~/Library/Application Support on macOS.
// Nothing when the environment does not name one.
std::optional<std::filesystem::path> user_data_dir();

// Fills `bytes` from the operating system's secure random source (getrandom on Linux,
// getentropy on macOS, BCryptGenRandom on Windows). False when the source failed.
bool secure_random(std::span<std::byte> bytes);

// Replaces `file` with `text` as one step: the text goes to a new temporary file in the same
// folder, readable and writable by the current user only from its creation (mode 0600 on
// POSIX systems; on Windows a protected access list naming the user alone), is flushed to
// disk, and then takes the file's name. A failure leaves the
// old file untouched and no temporary behind; its description never quotes `text`.
std::expected<void, std::string> replace_private_file(const std::filesystem::path& file, std::string_view text);

// Asks the system to open `url` in the default browser, handing it over as one argument
// (never through a shell): `xdg-open` on Linux, `open` on macOS, ShellExecuteW on Windows.
// Does not wait for the browser. The error says why the request could not be made.
std::expected<void, std::string> open_browser(const std::string& url);

}  // namespace vb::platform
