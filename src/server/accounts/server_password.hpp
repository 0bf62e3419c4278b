// The server password that name sign-in may ask for: checked in constant time, and guarded
// by a lockout of the addresses that keep guessing wrong.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace vb::server {

// Holds only the SHA-256 digest of the password. A guess is hashed the same way and the two
// digests are compared with CRYPTO_memcmp, so the time taken tells neither the password's
// content nor its length.
class ServerPassword {
public:
    explicit ServerPassword(std::string_view password);
    bool matches(std::string_view guess) const;

private:
    std::array<unsigned char, 32> digest_{};
};

// Counts wrong passwords per address (an IPv4 address or an IPv6 /64, as the per-address
// limits count them). After `max_wrong` of them the address must wait `wait`, in which time
// it is refused without its password being looked at; when the wait is over it starts
// afresh, and a right password clears its count at once. A count with no wrong password for
// `forget_after` is forgotten. The table is bounded: forgotten and finished entries go first;
// when it is still full, the address whose last wrong password is oldest among those not
// waiting makes room (so a flood of addresses cannot end another's wait early), and only
// when all are waiting, the one whose wait ends first.
class PasswordLockout {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        unsigned max_wrong = 5;
        std::chrono::seconds wait{30};
        std::chrono::seconds forget_after{600};
        std::size_t max_addresses = 10000;
    };

    PasswordLockout() = default;
    explicit PasswordLockout(Settings settings) : settings_(settings) {}

    // The whole seconds `address` must still wait (at least 1), or 0 when it may try.
    unsigned wait_left(const std::string& address, Clock::time_point now);
    // A wrong password from `address`; whether that began its wait.
    bool wrong(const std::string& address, Clock::time_point now);
    // A right password from `address`.
    void right(const std::string& address) { entries_.erase(address); }

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        unsigned wrong = 0;
        Clock::time_point last_wrong;
        Clock::time_point locked_until;  // meaningful once `wrong` reached the limit
    };
    bool locked(const Entry& entry) const { return entry.wrong >= settings_.max_wrong; }
    // When the entry means nothing any more.
    Clock::time_point forgotten_at(const Entry& entry) const {
        return locked(entry) ? entry.locked_until : entry.last_wrong + settings_.forget_after;
    }
    void make_room(Clock::time_point now);

    Settings settings_;
    std::map<std::string, Entry> entries_;
};

}  // namespace vb::server
