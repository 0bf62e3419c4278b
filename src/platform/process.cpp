// The program's arguments and standard streams, one branch per operating system.
#include "platform/process.hpp"

#if defined(_WIN32)
#include "platform/windows_api.hpp"
#include <shellapi.h>

#include <cstdio>
#endif

namespace vb::platform {

#if defined(_WIN32)
namespace {

std::string narrow(const wchar_t* wide) {
    const int length = static_cast<int>(wcslen(wide));
    if (length == 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
    return text;
}

// Whether a standard handle leads somewhere: a console, a file or a pipe.
bool usable(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace
#endif

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> args;
#if defined(_WIN32)
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
        for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
        LocalFree(wide);
        return args;
    }
#endif
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

void connect_standard_streams() {
#if defined(_WIN32)
    const bool out = usable(STD_OUTPUT_HANDLE);
    const bool err = usable(STD_ERROR_HANDLE);
    if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        // The C runtime's streams were set up at start with no handle behind them.
        if (!out) std::freopen("CONOUT$", "w", stdout);
        if (!err) std::freopen("CONOUT$", "w", stderr);
    }
    if (GetConsoleWindow() != nullptr) SetConsoleOutputCP(CP_UTF8);
#endif
}

}  // namespace vb::platform
