// File access and the environment, one branch per operating system.
#include "support/file_access.hpp"

#if defined(_WIN32)
#include "platform/windows_api.hpp"
#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <vector>
#else
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace vb::test {

#if defined(_WIN32)
namespace {

// Keeps ASCII and puts one '?' for each other wide character, so the result is for reading, not
// for converting back.
std::string narrow(const wchar_t* wide) {
    std::string text;
    for (; *wide != L'\0'; ++wide) text.push_back(*wide < 0x80 ? static_cast<char>(*wide) : '?');
    return text;
}

// The current user's security identifier, in a buffer that holds it.
std::vector<unsigned char> current_user() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // The first call has no buffer and is expected to fail; it only reports the size needed. The
    // second fills the buffer. The SID pointer in the result points into that same buffer, so the
    // caller must keep the vector while using it. An empty vector means failure.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) buffer.clear();
    CloseHandle(token);
    return buffer;
}

}  // namespace

std::string file_access(const std::filesystem::path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The system allocates the descriptor, and dacl points inside it. Both are gone after the
    // LocalFree at the end.
    const DWORD error = GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                              &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return "cannot read the access list: error " + std::to_string(error);

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const std::vector<unsigned char> user = current_user();
    // A null list grants everyone full access, so it fails here, before AceCount is read through
    // the pointer. An unknown user also counts as not owner only.
    bool owner_only = dacl != nullptr && (control & SE_DACL_PROTECTED) != 0 && dacl->AceCount == 1 && !user.empty();
    if (owner_only) {
        void* ace = nullptr;
        owner_only = GetAce(dacl, 0, &ace) != 0;
        if (owner_only) {
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            // The entry ends in a SID of variable length, and SidStart is just its first word, so
            // its address serves as the SID.
            const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            owner_only = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                         (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS &&
                         EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
        }
    }
    std::string described = "owner only";
    if (!owner_only) {
        wchar_t* text = nullptr;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                 &text, nullptr)) {
            described = narrow(text);
            LocalFree(text);
        } else {
            described = "an access list that cannot be written out";
        }
    }
    LocalFree(descriptor);
    return described;
}

bool access_lists_kept() {
    // Wine's ntdll exports this function and the one in Windows does not, which tells them apart.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

// _putenv_s removes a variable given an empty value, so null and "" do the same here, while the
// POSIX branch keeps "" as a set but empty variable.
void set_environment(const char* name, const char* value) { _putenv_s(name, value == nullptr ? "" : value); }

#else

std::string file_access(const std::filesystem::path& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) return std::string("cannot stat: ") + std::strerror(errno);
    // Keeps the permission bits and drops the file type. stat follows symbolic links, so the mode
    // is that of the file linked to.
    const unsigned mode = info.st_mode & 0777;
    // The match is exact: a file with mode 0400 is described as "0400", not as owner only.
    if (mode == 0600) return "owner only";
    char text[8];
    std::snprintf(text, sizeof text, "0%03o", mode);
    return text;
}

bool access_lists_kept() { return true; }

void set_environment(const char* name, const char* value) {
    if (value == nullptr)
        unsetenv(name);
    else
        setenv(name, value, 1);
}

#endif

}  // namespace vb::test
