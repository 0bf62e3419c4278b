// Addresses as the server sees them: whether one is a loopback address, the group a peer's
// address counts in (an IPv4 address or an IPv6 /64), and the token buckets that limit room
// joins and sign-ins per group. See server.hpp.
#include "server/net/server_core.hpp"

namespace vb::server {

bool is_loopback(std::string_view address) {
    if (address == "localhost") return true;
    boost::system::error_code ec;
    const auto parsed = asio::ip::make_address(std::string(address), ec);
    return !ec && parsed.is_loopback();
}

std::string address_group(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_string();
    const asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), static_cast<unsigned char>(0));
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

std::string address_group(std::string_view address) {
    boost::system::error_code ec;
    const auto parsed = asio::ip::make_address(std::string(address), ec);
    return ec ? std::string(address) : address_group(parsed);
}

namespace {

// Takes a token from the bucket of `address`, making it full when new. Full buckets are
// forgotten once there are many, so that the map stays bounded by the addresses recently
// busy.
bool take_token(std::map<std::string, TokenBucket>& buckets, const std::string& address, double per_second,
                double burst) {
    const auto now = Clock::now();
    if (buckets.size() > 10000) std::erase_if(buckets, [&](auto& entry) { return entry.second.full(now); });
    auto it = buckets.find(address);
    if (it == buckets.end()) it = buckets.emplace(address, TokenBucket(per_second, burst, now)).first;
    return it->second.take(now);
}

}  // namespace

bool Server::Core::may_join(const std::string& address) {
    return take_token(join_buckets, address, config.limits.joins_per_second, config.limits.join_burst);
}

bool Server::Core::may_sign_in(const std::string& address) {
    const double per_minute = config.limits.sign_ins_per_minute;
    return take_token(sign_in_buckets, address, per_minute / 60.0, per_minute);
}

}  // namespace vb::server
