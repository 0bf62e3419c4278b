// The server's side of the room directory (room_directory.hpp), on its thread: spare codes
// claimed ahead of need, so that making a room never waits for the database; the leases of
// the codes held renewed every third of a lease; a closed room's code forgotten. Every call
// of the directory runs on the database worker; a failure is told on standard error and
// tried again later (a room whose row could not be made or renewed is still played here).
#include "core/text.hpp"
#include "server/net/server_core.hpp"

namespace vb::server {

namespace {

// After a failed claim, the next waits this long.
constexpr std::chrono::seconds claim_retry{2};

}  // namespace

std::string Server::Core::take_room_code() {
    if (!directory) return random_room_code();
    if (spare_codes.empty()) return {};
    std::string code = std::move(spare_codes.front());
    spare_codes.pop_front();
    held_codes.insert(code);
    return code;
}

void Server::Core::room_closed(const std::string& code) {
    if (!directory || held_codes.erase(code) == 0) return;
    on_database_then(
        [directory = directory.get(), code] {
            const auto released = directory->release(code);
            return released ? std::string() : released.error();
        },
        [](std::optional<std::string> failure) {
            if (failure && !failure->empty()) log_line(cat("volbrand-server: ", *failure));
        });
}

void Server::Core::keep_directory() {
    if (!directory || stopping) return;
    const auto now = Clock::now();
    if (!claiming && spare_codes.size() < spare_room_codes && now >= next_claim) {
        claiming = true;
        const std::size_t wanted = spare_room_codes - spare_codes.size();
        using Claimed = std::pair<std::vector<std::string>, std::string>;  // codes, a failure
        on_database_then(
            [directory = directory.get(), wanted] {
                Claimed claimed;
                for (std::size_t attempt = 0; claimed.first.size() < wanted && attempt < 4 * wanted; ++attempt) {
                    std::string code = random_room_code();
                    if (code.empty()) continue;
                    const auto taken = directory->claim(code);
                    if (!taken) {
                        claimed.second = taken.error();
                        break;
                    }
                    if (*taken) claimed.first.push_back(std::move(code));
                }
                return claimed;
            },
            [this](std::optional<Claimed> claimed) {
                claiming = false;
                if (!claimed || !claimed->second.empty()) next_claim = Clock::now() + claim_retry;
                if (claimed && !claimed->second.empty()) log_line(cat("volbrand-server: ", claimed->second));
                if (claimed)
                    for (std::string& code : claimed->first) spare_codes.push_back(std::move(code));
            });
    }
    if (now >= next_renew) {
        next_renew = now + directory->lease() / 3;
        std::vector<std::string> codes(held_codes.begin(), held_codes.end());
        codes.insert(codes.end(), spare_codes.begin(), spare_codes.end());
        on_database_then(
            [directory = directory.get(), codes] {
                const auto renewed = directory->renew(codes);
                return renewed ? std::string() : renewed.error();
            },
            [](std::optional<std::string> failure) {
                if (failure && !failure->empty()) log_line(cat("volbrand-server: ", *failure));
            });
    }
}

}  // namespace vb::server
