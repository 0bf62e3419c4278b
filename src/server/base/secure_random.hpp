// Unpredictable bytes from the operating system, for everything the server hands out that
// must not be guessed: session tokens, account ids, room codes.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace vb::server {

// Fills `bytes` from the system's secure random source: getrandom(2) on Linux,
// arc4random_buf on macOS and the BSDs, BCryptGenRandom on Windows. The error says which
// source failed; nothing of `bytes` may be used then.
std::expected<void, std::string> secure_random_bytes(std::span<std::byte> bytes);

}  // namespace vb::server
