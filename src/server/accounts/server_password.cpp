// The server password and the lockout of wrong guesses. See server_password.hpp.
#include "server/accounts/server_password.hpp"

#include <algorithm>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vb::server {
namespace {

std::array<unsigned char, 32> sha256(std::string_view text) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    // SHA-256 of memory in hand fails only when the library cannot allocate; the digest then
    // stays zero, which the other side's digest (of real text) will not be.
    (void)EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

}  // namespace

ServerPassword::ServerPassword(std::string_view password) : digest_(sha256(password)) {}

bool ServerPassword::matches(std::string_view guess) const {
    const auto digest = sha256(guess);
    return CRYPTO_memcmp(digest.data(), digest_.data(), digest_.size()) == 0;
}

unsigned PasswordLockout::wait_left(const std::string& address, Clock::time_point now) {
    const auto it = entries_.find(address);
    if (it == entries_.end()) return 0;
    if (now >= forgotten_at(it->second)) {
        entries_.erase(it);
        return 0;
    }
    if (!locked(it->second)) return 0;
    const auto left = it->second.locked_until - now;
    const auto whole = std::chrono::ceil<std::chrono::seconds>(left).count();
    return static_cast<unsigned>(std::max<decltype(whole)>(whole, 1));
}

bool PasswordLockout::wrong(const std::string& address, Clock::time_point now) {
    auto it = entries_.find(address);
    if (it != entries_.end() && now >= forgotten_at(it->second)) {
        entries_.erase(it);
        it = entries_.end();
    }
    if (it == entries_.end()) {
        if (entries_.size() >= settings_.max_addresses) make_room(now);
        it = entries_.emplace(address, Entry{}).first;
    }
    Entry& entry = it->second;
    if (locked(entry)) return false;  // counted already; its wait runs
    ++entry.wrong;
    entry.last_wrong = now;
    if (!locked(entry)) return false;
    entry.locked_until = now + settings_.wait;
    return true;
}

void PasswordLockout::make_room(Clock::time_point now) {
    std::erase_if(entries_, [&](const auto& item) { return now >= forgotten_at(item.second); });
    if (entries_.size() < settings_.max_addresses || entries_.empty()) return;
    // Not waiting before waiting; then the one that would be forgotten first.
    const auto order = [&](const auto& item) { return std::pair(locked(item.second), forgotten_at(item.second)); };
    const auto first =
        std::ranges::min_element(entries_, [&](const auto& a, const auto& b) { return order(a) < order(b); });
    entries_.erase(first);
}

}  // namespace vb::server
