// What the key-fetch tests need from outside the server: a certificate authority and a
// server certificate made at run time with the openssl command, a loopback https server that
// serves a key set (and fails or overflows on demand), and signing keys with their
// certificates and tokens, as the sign-in provider has.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/accounts/id_token.hpp"

namespace vb::test {

// Runs `command` through the shell; whether it exited 0.
bool shell(const std::string& command);

// A certificate authority and a server certificate it signed, as files in `folder`. `names`
// is the certificate's subjectAltName in OpenSSL's spelling ("IP:127.0.0.1,DNS:localhost");
// `common_name` tells one certificate from another.
struct TestCa {
    std::filesystem::path ca_file;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;

    static TestCa make(const std::filesystem::path& folder, std::string_view names = "IP:127.0.0.1",
                       std::string_view common_name = "volbrand key server");
};

// A loopback https server answering every request with the current body and Cache-Control,
// or with a bare status when failing. Runs on a thread of its own.
class KeyServer {
public:
    explicit KeyServer(const TestCa& ca);
    ~KeyServer();
    KeyServer(const KeyServer&) = delete;
    KeyServer& operator=(const KeyServer&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "https://127.0.0.1:<port>/keys"

    void serve(std::string body, std::string cache_control);
    void fail(unsigned status);  // answers `status` with no body from now on (0: serve again)
    std::size_t requests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A signing key of the provider's, named by its key id.
struct SigningKey {
    std::string kid;
    server::PublicKey key;  // the private key as well

    explicit SigningKey(std::string id);
    std::string certificate_pem() const;  // self-signed, as the provider publishes
    // A current token for `project` and `subject`, signed by this key.
    std::string token(std::string_view project, std::string_view subject, std::int64_t now) const;
};

// A key set's JSON text: key id -> certificate.
std::string key_set(const std::vector<const SigningKey*>& keys);

}  // namespace vb::test
