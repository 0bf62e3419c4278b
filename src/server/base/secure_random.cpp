// The system's secure random source, one branch per family of systems. None of them needs
// seeding or state of ours, and all are safe to call from any thread.
#include "server/base/secure_random.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <bcrypt.h>
#elif defined(__linux__)
#include <cerrno>
#include <sys/random.h>
#include <system_error>
#else
#include <stdlib.h>
#endif

namespace vb::server {

std::expected<void, std::string> secure_random_bytes(std::span<std::byte> bytes) {
#if defined(_WIN32)
    // One call is enough for any size the server asks for (well under 4 GiB).
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                            static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) return std::unexpected(std::string("BCryptGenRandom failed"));
    return {};
#elif defined(__linux__)
    // getrandom may return fewer bytes than asked (more than 256 at once) or be interrupted
    // by a signal; it blocks only before the kernel's pool is first seeded at boot.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            return std::unexpected("getrandom failed: " + std::system_category().message(code));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
#else
    // arc4random_buf cannot fail: it aborts the process rather than hand out weak bytes.
    arc4random_buf(bytes.data(), bytes.size());
    return {};
#endif
}

}  // namespace vb::server
