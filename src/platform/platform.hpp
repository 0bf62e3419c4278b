// The operating system's answers that the program needs outside the window layer: where the
// running executable is, and the per-user folder for saved data.
#pragma once

#include <filesystem>
#include <optional>

namespace vb::platform {

// The full path of the running executable, or nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// The per-user application-data folder: %APPDATA% on Windows; $XDG_CONFIG_HOME, else
// ~/.config, on Linux and other Unix systems; ~/Library/Application Support on macOS.
// Nothing when the environment does not name one.
std::optional<std::filesystem::path> user_data_dir();

}  // namespace vb::platform
