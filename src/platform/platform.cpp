// The executable's path, the user data folder, private files and the browser, one branch per
// operating system.
#include "platform/platform.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include "platform/windows_api.hpp"
#include <shellapi.h>
#include <bcrypt.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
extern char** environ;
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

namespace {

std::string describe(const std::filesystem::path& path, std::string_view what, int code) {
    return std::string(what) + " " + utf8::path_text(path) + ": " + std::system_category().message(code);
}

#if defined(_WIN32)
std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// A security descriptor whose access list is protected from inheritance and grants full
// access to the process's user alone.
class OwnerOnly {
public:
    static std::optional<OwnerOnly> make() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        const BOOL got = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
        CloseHandle(token);
        if (!got) return std::nullopt;
        wchar_t* sid = nullptr;
        if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            return std::nullopt;
        }
        // D:P - the access list, protected; (A;;FA;;;sid) - allow all file access to the user.
        const std::wstring text = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
        LocalFree(sid);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor,
                                                                  nullptr)) {
            return std::nullopt;
        }
        return OwnerOnly(descriptor);
    }
    OwnerOnly(OwnerOnly&& other) noexcept : descriptor_(std::exchange(other.descriptor_, nullptr)) {}
    OwnerOnly& operator=(OwnerOnly&&) = delete;
    ~OwnerOnly() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }

    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

private:
    explicit OwnerOnly(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
    PSECURITY_DESCRIPTOR descriptor_;
};
#endif

}  // namespace

bool secure_random(std::span<std::byte> bytes) {
#if defined(_WIN32)
    return BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(bytes.size()),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#elif defined(__APPLE__)
    // getentropy hands out at most 256 bytes a call.
    for (std::size_t done = 0; done < bytes.size(); done += 256) {
        const std::size_t n = std::min<std::size_t>(256, bytes.size() - done);
        if (getentropy(bytes.data() + done, n) != 0) return false;
    }
    return true;
#else
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
#endif
}

std::expected<void, std::string> replace_private_file(const std::filesystem::path& file, std::string_view text) {
#if defined(_WIN32)
    // The new file is created with a protected access list naming the current user alone, so
    // it is never readable by anyone else, whatever the folder would pass on to it; moving it
    // over the old file keeps that list.
    const std::optional<OwnerOnly> owner_only = OwnerOnly::make();
    if (!owner_only) return std::unexpected(describe(file, "cannot protect", static_cast<int>(GetLastError())));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), owner_only->descriptor(), FALSE};
    const std::filesystem::path temporary = file.wstring() + L".new";
    // A leftover of a failed run would keep its own access list: CREATE_NEW makes a fresh one.
    DeleteFileW(temporary.c_str());
    HANDLE handle =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(describe(temporary, "cannot create", static_cast<int>(GetLastError())));
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && FlushFileBuffers(handle);
    const DWORD write_error = GetLastError();
    CloseHandle(handle);
    if (!ok) {
        DeleteFileW(temporary.c_str());
        return std::unexpected(describe(temporary, "cannot write", static_cast<int>(write_error)));
    }
    if (!MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD move_error = GetLastError();
        DeleteFileW(temporary.c_str());
        return std::unexpected(describe(file, "cannot replace", static_cast<int>(move_error)));
    }
    return {};
#else
    // mkstemp creates the file with mode 0600 whatever the umask, so it is never readable
    // by anyone else, not even before the first byte is written.
    std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return std::unexpected(describe(file.parent_path(), "cannot create a file in", errno));

    auto fail = [&](std::string_view what, const std::filesystem::path& path, int code) {
        unlink(temporary.c_str());
        return std::unexpected(describe(path, what, code));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            close(fd);
            return fail("cannot write", temporary, code);
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) {
        const int code = errno;
        close(fd);
        return fail("cannot write", temporary, code);
    }
    if (close(fd) != 0) return fail("cannot write", temporary, errno);
    if (rename(temporary.c_str(), file.c_str()) != 0) return fail("cannot replace", file, errno);
    return {};
#endif
}

std::expected<void, std::string> open_browser(const std::string& url) {
#if defined(_WIN32)
    const std::wstring wide = widen(url);
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return std::unexpected("ShellExecute failed with code " + std::to_string(result));
    return {};
#else
#if defined(__APPLE__)
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    // The opener's own chatter stays off the program's standard output and error.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program(opener);
    std::string argument(url);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, opener, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return std::unexpected(std::string("cannot run ") + opener + ": " + std::system_category().message(error));
    }
    // Collects the opener's exit so that it leaves no zombie; it ends as soon as it has
    // handed the address to the browser.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
#endif
}

}  // namespace vb::platform
