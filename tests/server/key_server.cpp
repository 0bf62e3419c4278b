// The key-fetch tests' outside world. See key_server.hpp.
#include "key_server.hpp"

// Asio's coroutine support uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace vb::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Stands in for the outside world of the key-fetch tests: certificates come from the openssl
// command, answers from a small TLS server, and keys and tokens from OpenSSL calls in memory.
// TestCa::make has to run first, since KeyServer loads the certificate and key files it writes.
// The server runs its coroutines on one thread, while the test's thread changes the answer through
// serve and fail; a mutex in State guards what both touch. key_set turns signing keys into the
// JSON text a test hands to serve.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

TestCa TestCa::make(const std::filesystem::path& folder, std::string_view names, std::string_view common_name) {
    TestCa ca{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    const std::string f = folder.string();
    {
        // The block closes the stream, so the extensions are on disk before the third openssl
        // command reads them.
        std::ofstream ext(folder / "ext.cnf");
        ext << "subjectAltName=" << names << "\nbasicConstraints=CA:FALSE\n";
    }
    const std::string quiet = " >/dev/null 2>&1";
    // Each command needs files written by the one before: the authority, then the server's key and
    // request, then the signed certificate. The && chain stops at the first failure.
    const bool made =
        shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=volbrand-test-ca -keyout '" + f +
              "/ca.key' -out '" + f + "/ca.pem'" + quiet) &&
        shell("openssl req -newkey rsa:2048 -nodes -subj '/CN=" + std::string(common_name) + "' -keyout '" + f +
              "/server.key' -out '" + f + "/server.csr'" + quiet) &&
        shell("openssl x509 -req -days 2 -in '" + f + "/server.csr' -CA '" + f + "/ca.pem' -CAkey '" + f +
              "/ca.key' -CAcreateserial -extfile '" + f + "/ext.cnf' -out '" + f + "/server.pem'" + quiet);
    if (!made) throw std::runtime_error("the openssl command could not make the test certificates");
    return ca;
}

// ---- KeyServer

struct KeyServer::State {
    // The context outlives the io_context, whose end destroys the connections that use it.
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex mutex;
    std::string body = "{}";
    std::string cache_control;
    unsigned failing = 0;
    std::atomic<std::size_t> requests{0};

    // redirect_error puts a failed accept into ec, so it ends the loop instead of throwing.
    asio::awaitable<void> accept() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(io);
            co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // Spawned rather than awaited, so a slow client does not hold up the next accept.
            asio::co_spawn(io, answer(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> answer(tcp::socket socket) {
        boost::system::error_code ec;
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
        // Set once and never renewed: the ten seconds cover the handshake, the read, the write and
        // the shutdown together.
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        // Counts only requests read in full, so a client that rejects the certificate adds
        // nothing. Counting before the write means a client holding its reply already finds itself
        // in requests().
        ++requests;
        http::response<http::string_body> reply;
        {
            // The lock ends before the next co_await. Held across a suspension, it could block
            // another connection's coroutine on this same thread.
            std::lock_guard lock(mutex);
            reply.result(failing ? failing : 200u);
            if (!failing) {
                reply.body() = body;
                if (!cache_control.empty()) reply.set(http::field::cache_control, cache_control);
                reply.set(http::field::content_type, "application/json");
            }
        }
        reply.keep_alive(false);
        // Derives Content-Length from the body, so it must follow the body's assignment; a failing
        // reply gets a length of 0.
        reply.prepare_payload();
        co_await http::async_write(stream, reply, asio::redirect_error(asio::use_awaitable, ec));
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    }
};

// Port 0 lets the system pick a free port, which port() reads back from the acceptor. accept() is
// spawned before the thread starts, because run() returns at once when it has no work. The thread
// holds a plain pointer to State, which stays valid because the destructor joins before releasing
// it.
KeyServer::KeyServer(const TestCa& ca) : state_(std::make_shared<State>()) {
    state_->tls.use_certificate_chain_file(ca.cert_file.string());
    state_->tls.use_private_key_file(ca.key_file.string(), asio::ssl::context::pem);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    asio::co_spawn(state_->io, state_->accept(), asio::detached);
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

KeyServer::~KeyServer() {
    // Makes run() return without waiting for open connections; without it the join would wait on
    // the endless accept loop.
    state_->io.stop();
    state_->thread.join();
}

std::uint16_t KeyServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string KeyServer::url() const { return "https://127.0.0.1:" + std::to_string(port()) + "/keys"; }

// Body and header change under one lock, so no reply pairs a new body with an old Cache-Control.
// Also ends any failure set by fail.
void KeyServer::serve(std::string body, std::string cache_control) {
    std::lock_guard lock(state_->mutex);
    state_->body = std::move(body);
    state_->cache_control = std::move(cache_control);
    state_->failing = 0;
}

// Leaves the body and Cache-Control untouched, so fail(0) brings back the last answer served.
void KeyServer::fail(unsigned status) {
    std::lock_guard lock(state_->mutex);
    state_->failing = status;
}

std::size_t KeyServer::requests() const { return state_->requests; }

// ---- Signing keys and tokens

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

// Generates a fresh RSA key each time, so two objects with the same id still have different keys.
SigningKey::SigningKey(std::string id) : kid(std::move(id)), key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", 2048)) {}

std::string SigningKey::certificate_pem() const {
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    // The field counts from zero: 2 means X.509 version 3.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // Validity runs from the real clock for an hour, unlike token(), which takes its time from the
    // caller.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("securetoken test"), -1,
                               -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    // Signing covers the fields set above, so it comes last. Issuer equals subject and the key is
    // the certificate's own, which makes it self-signed.
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // data points into memory the BIO owns, so the text is copied out before the BIO is freed.
    return std::string(data, static_cast<std::size_t>(size));
}

// Joins header, claims and signature with dots, each base64url-encoded. With now = 1000, iat is
// 990 and exp is 4600.
std::string SigningKey::token(std::string_view project, std::string_view subject, std::int64_t now) const {
    const nlohmann::json header{{"alg", "RS256"}, {"kid", kid}, {"typ", "JWT"}};
    const nlohmann::json claims{{"iss", "https://securetoken.google.com/" + std::string(project)},
                                {"aud", project},
                                {"sub", subject},
                                {"iat", now - 10},
                                {"exp", now + 3600}};
    // The signature is made over this encoded text, and the same string is returned, so the signed
    // bytes and the sent bytes match.
    const std::string signed_text =
        server::base64url_encode(header.dump()) + "." + server::base64url_encode(claims.dump());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(signed_text.data());
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get());
    // With no output buffer this call only reports the largest signature size; the second call
    // signs and sets the actual length, to which the string is then trimmed.
    EVP_DigestSign(context.get(), nullptr, &size, data, signed_text.size());
    std::string signature(size, '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data, signed_text.size());
    signature.resize(size);
    return signed_text + "." + server::base64url_encode(signature);
}

// An empty list gives "{}". When two keys share a kid, the later one replaces the earlier. The
// pointers are only read and must not be null.
std::string key_set(const std::vector<const SigningKey*>& keys) {
    nlohmann::json set = nlohmann::json::object();
    for (const SigningKey* k : keys) set[k->kid] = k->certificate_pem();
    return set.dump();
}

}  // namespace vb::test
