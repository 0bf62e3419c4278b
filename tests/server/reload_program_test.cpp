// The program's keys and certificate as they change: SIGHUP takes a changed keys file and a
// renewed TLS certificate without a restart (a reload that cannot be used keeps what the
// server had, and the server runs on through all of it), and keys from an https address are
// fetched at start, which a provider out of reach makes fail, and again for an unknown key.
#include <gtest/gtest.h>

// Asio's coroutine support uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <signal.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "key_server.hpp"
#include "server/accounts/key_source.hpp"
#include "program_harness.hpp"
#include "support/temp_folder.hpp"

namespace vb::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace web = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

constexpr std::string_view project = "volbrand-test";

struct HttpsAnswer {
    unsigned status = 0;      // 0: no answer
    std::string common_name;  // of the certificate the server showed
};

// One POST over a TLS connection of its own, trusting any certificate: the test looks at
// which one it was shown.
HttpsAnswer https_post(std::uint16_t port, std::string_view target, std::string body) {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    HttpsAnswer answer;
    auto exchange = [&]() -> asio::awaitable<void> {
        boost::system::error_code ec;
        beast::ssl_stream<beast::tcp_stream> stream(io, tls);
        co_await beast::get_lowest_layer(stream).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                                               asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (X509* shown = SSL_get1_peer_certificate(stream.native_handle())) {
            char name[256] = {};
            X509_NAME_get_text_by_NID(X509_get_subject_name(shown), NID_commonName, name, sizeof name);
            answer.common_name = name;
            X509_free(shown);
        }
        web::request<web::string_body> request{web::verb::post, std::string(target), 11};
        request.set(web::field::host, "127.0.0.1");
        request.set(web::field::content_type, "application/json");
        request.body() = std::move(body);
        request.prepare_payload();
        request.keep_alive(false);
        co_await web::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
        beast::flat_buffer buffer;
        web::response<web::string_body> reply;
        co_await web::async_read(stream, buffer, reply, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) answer.status = reply.result_int();
    };
    asio::co_spawn(io, exchange(), asio::detached);
    io.run_for(patience);
    return answer;
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string sign_in_body(const SigningKey& key) {
    return R"({"id_token":")" + key.token(project, "player-" + key.kid, static_cast<std::int64_t>(std::time(nullptr))) +
           "\"}";
}

TEST(ServerProgram, SighupReloadsTheKeysFileAndTheCertificate) {
    TempFolder folder{"volbrand-reload"};
    fs::create_directory(folder.file("old"));
    fs::create_directory(folder.file("new"));
    const TestCa old_pair = TestCa::make(folder.file("old"), "IP:127.0.0.1", "old certificate");
    const TestCa new_pair = TestCa::make(folder.file("new"), "IP:127.0.0.1", "renewed certificate");
    const fs::path cert = folder.file("server.pem");
    const fs::path key = folder.file("server.key");
    fs::copy_file(old_pair.cert_file, cert);
    fs::copy_file(old_pair.key_file, key);

    SigningKey a("a"), b("b");
    const fs::path keys = folder.file("keys.json");
    write_file(keys, key_set({&a}));

    ServerProcess server({"--id-token-keys", keys.string(), "--project", std::string(project), "--tls-cert",
                          cert.string(), "--tls-key", key.string()},
                         false);
    const auto before_a = https_post(server.port(), "/api/auth/google", sign_in_body(a));
    EXPECT_EQ(before_a.status, 200u);
    EXPECT_EQ(before_a.common_name, "old certificate");
    EXPECT_EQ(https_post(server.port(), "/api/auth/google", sign_in_body(b)).status, 401u);

    // The provider's keys move on and the certificate is renewed, then the server is told.
    write_file(keys, key_set({&b}));
    fs::copy_file(new_pair.cert_file, cert, fs::copy_options::overwrite_existing);
    fs::copy_file(new_pair.key_file, key, fs::copy_options::overwrite_existing);
    server.signal(SIGHUP);
    ASSERT_TRUE(server.log_has("SIGHUP: read 1 sign-in keys from " + keys.string()));
    ASSERT_TRUE(server.log_has("SIGHUP: new connections get the certificate in " + cert.string()));
    const auto after = https_post(server.port(), "/api/auth/google", sign_in_body(b));
    EXPECT_EQ(after.status, 200u);
    EXPECT_EQ(after.common_name, "renewed certificate");
    EXPECT_EQ(https_post(server.port(), "/api/auth/google", sign_in_body(a)).status, 401u);

    // A broken keys file and a key that is not the certificate's: both kept as they were.
    write_file(keys, "{not json");
    fs::copy_file(old_pair.key_file, key, fs::copy_options::overwrite_existing);
    server.signal(SIGHUP);
    ASSERT_TRUE(server.log_has("SIGHUP: keeping the sign-in keys held: "));
    ASSERT_TRUE(server.log_has("SIGHUP: keeping the TLS certificate in use: cannot use the TLS key"));
    const auto kept = https_post(server.port(), "/api/auth/google", sign_in_body(b));
    EXPECT_EQ(kept.status, 200u);
    EXPECT_EQ(kept.common_name, "renewed certificate");
    EXPECT_FALSE(server.wait_exit(0ms).has_value());
}

TEST(ServerProgram, TakesItsKeysFromAnHttpsAddress) {
    TempFolder folder{"volbrand-keys-address"};
    const TestCa ca = TestCa::make(folder.path());
    KeyServer provider(ca);
    SigningKey a("a"), b("b");
    provider.serve(key_set({&a}), "public, max-age=3600");
    // The server process inherits the test's authority through the variable kept for tests.
    ::setenv(server::test_keys_ca_variable, ca.ca_file.c_str(), 1);
    {
        ServerProcess server({"--id-token-keys", provider.url(), "--project", std::string(project)}, false);
        Net net;
        EXPECT_EQ(http(net, server.port(), "POST", "/api/auth/google", sign_in_body(a)).status, 200u);
        // The provider rotates in a key: its first token fetches the set again and gets in.
        provider.serve(key_set({&a, &b}), "public, max-age=3600");
        EXPECT_EQ(http(net, server.port(), "POST", "/api/auth/google", sign_in_body(b)).status, 200u);
        EXPECT_EQ(provider.requests(), 2u);
    }
    provider.fail(503);
    std::string refusal;
    try {
        ServerProcess failing({"--id-token-keys", provider.url(), "--project", std::string(project)}, false);
    } catch (const std::runtime_error& e) {
        refusal = e.what();
    }
    ::unsetenv(server::test_keys_ca_variable);
    EXPECT_NE(refusal.find("cannot fetch the sign-in keys from " + provider.url() + ": the answer is HTTP 503"),
              std::string::npos)
        << refusal;
}

}  // namespace
}  // namespace vb::test
