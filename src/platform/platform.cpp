// The executable's path and the user data folder, one branch per operating system.
#include "platform/platform.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace vb::platform {
namespace {

#if !defined(_WIN32)
// An environment variable's value, or nothing when it is unset or empty.
std::optional<std::filesystem::path> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}
#endif

}  // namespace

std::optional<std::filesystem::path> executable_path() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return std::nullopt;
        if (length < size) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        // Truncated: try again with more room.
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
#elif defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
    buffer.resize(std::strlen(buffer.c_str()));
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(buffer, error);
    if (error) return std::filesystem::path(buffer);
    return resolved;
#else
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
#endif
}

std::optional<std::filesystem::path> user_data_dir() {
#if defined(_WIN32)
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    if (appdata == nullptr || *appdata == L'\0') return std::nullopt;
    return std::filesystem::path(appdata);
#elif defined(__APPLE__)
    const auto home = environment("HOME");
    if (!home) return std::nullopt;
    return *home / "Library" / "Application Support";
#else
    // A relative XDG_CONFIG_HOME is invalid and is to be ignored.
    if (const auto config = environment("XDG_CONFIG_HOME"); config && config->is_absolute()) {
        return *config;
    }
    const auto home = environment("HOME");
    if (!home) return std::nullopt;
    return *home / ".config";
#endif
}

}  // namespace vb::platform
