// Fuzz target for the server's sign-in token checker. At start it makes two RSA-2048 keys and
// a key file naming them "fuzz-key" and "other-key", read with parse_id_token_keys. The first
// byte of each input picks what the rest is:
//   0: a token, checked as it is;
//   1: a header JSON, a newline and a claims JSON, which the harness base64url-encodes and
//      signs with "fuzz-key", so that the checks past the signature are reached;
//   2: the same, with one bit of the signature flipped (the next byte says which);
//   3: a key file's text, read with parse_id_token_keys.
// Besides crashes and sanitizer reports, it traps when:
// - a token passes that the harness did not sign, or whose signature was changed;
// - a passing token's header is not alg RS256 with kid "fuzz-key" and no crit, its claims
//   (read on their own here) are not current, or not for the project, or its subject is not
//   the claims' `sub` of 1 to 128 bytes;
// - a failure has no text, or quotes the token's signature part;
// - a key file is read with no keys, or with a key that is not RSA of at least 2048 bits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "core/json_parse.hpp"
#include "server/accounts/id_token.hpp"

namespace {

using vb::server::base64url_encode;
using vb::server::IdTokenCheck;
using vb::server::IdTokenKeys;

constexpr std::string_view project = "volbrand-fuzz";
constexpr std::int64_t now = 1'700'000'000;

struct Setup {
    EVP_PKEY* signer = nullptr;  // "fuzz-key", kept for the whole run
    IdTokenKeys keys;
    IdTokenCheck check{std::string(project), now, 60};
};

[[noreturn]] void setup_failed(const char* what) {
    std::fprintf(stderr, "id_token_fuzz: %s\n", what);
    ERR_print_errors_fp(stderr);
    std::abort();
}

std::string public_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_PUBKEY(bio, key) != 1) setup_failed("cannot write a public key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

// A JSON string literal of `text`, which holds no character needing an escape but newlines.
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "\"";
}

const Setup& setup() {
    static const Setup* made = [] {
        auto* s = new Setup;
        s->signer = EVP_RSA_gen(2048);
        EVP_PKEY* other = EVP_RSA_gen(2048);
        if (!s->signer || !other) setup_failed("cannot make the RSA keys");
        const std::string file = "{\"fuzz-key\":" + json_text(public_pem(s->signer)) +
                                 ",\"other-key\":" + json_text(public_pem(other)) + "}";
        EVP_PKEY_free(other);
        auto keys = vb::server::parse_id_token_keys(file);
        if (!keys || keys->by_id.size() != 2) setup_failed("cannot read the harness's own key file");
        s->keys = std::move(*keys);
        return s;
    }();
    return *made;
}

// RS256 over `text` with the harness's key.
std::string sign(std::string_view text) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t size = 0;
    std::string signature;
    bool ok =
        context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, setup().signer) == 1 &&
        EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    if (ok) {
        signature.resize(size);
        ok = EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                            reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
        signature.resize(size);
    }
    EVP_MD_CTX_free(context);
    if (!ok) setup_failed("cannot sign");
    return signature;
}

bool is_base64url(std::string_view text) {
    for (const char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letter && c != '-' && c != '_') return false;
    }
    return true;
}

// The header and claims of a token that passed, read here on their own: the header must
// name our key and RS256 with no crit, and the claims must say what passing requires.
// A member's text, or something no check accepts when it is missing or not a text.
std::string text_member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string("\x01");
}

// The header and claims of a token that passed, read here on their own: the header must
// name our key and RS256 with no crit, and the claims must say what passing requires.
void check_passed(std::string_view header, std::string_view claims, const std::string& subject) {
    const auto h = vb::parse_json(header);
    const auto c = vb::parse_json(claims);
    if (!h || !c || !h->is_object() || !c->is_object()) __builtin_trap();
    if (text_member(*h, "alg") != "RS256" || text_member(*h, "kid") != "fuzz-key" || h->contains("crit")) {
        __builtin_trap();
    }
    const auto& check = setup().check;
    const auto exp = c->find("exp");
    const auto iat = c->find("iat");
    if (exp == c->end() || iat == c->end() || !exp->is_number() || !iat->is_number()) __builtin_trap();
    if (!(exp->get<double>() > static_cast<double>(check.now - check.skew))) __builtin_trap();
    if (!(iat->get<double>() <= static_cast<double>(check.now + check.skew))) __builtin_trap();
    if (text_member(*c, "iss") != "https://securetoken.google.com/" + check.project) __builtin_trap();
    if (text_member(*c, "aud") != check.project) __builtin_trap();
    if (text_member(*c, "sub") != subject) __builtin_trap();
}

void check_keys(std::string_view text) {
    ERR_clear_error();
    const auto keys = vb::server::parse_id_token_keys(text);
    if (ERR_peek_error() != 0) __builtin_trap();  // no failure left behind for the TLS code
    if (!keys) {
        if (keys.error().empty()) __builtin_trap();
        return;
    }
    if (keys->by_id.empty()) __builtin_trap();
    for (const auto& [id, key] : keys->by_id) {
        if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) < 2048) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] % 4;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode == 3) {
        check_keys(rest);
        return 0;
    }

    std::string token;
    std::string_view header;
    std::string_view claims;
    bool signed_here = false;
    if (mode == 0) {
        token = std::string(rest);
    } else {
        std::size_t flip = 0;
        if (mode == 2) {
            if (rest.empty()) return 0;
            flip = static_cast<unsigned char>(rest[0]);
            rest.remove_prefix(1);
        }
        const std::size_t newline = rest.find('\n');
        header = rest.substr(0, newline);
        claims = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
        const std::string signed_text = base64url_encode(header) + "." + base64url_encode(claims);
        std::string signature = sign(signed_text);
        if (mode == 2) signature[flip % signature.size()] ^= static_cast<char>(1u << (flip / 32 % 8));
        signed_here = mode == 1;
        token = signed_text + "." + base64url_encode(signature);
    }

    ERR_clear_error();
    const auto result = vb::server::verify_id_token(token, setup().keys, setup().check);
    if (ERR_peek_error() != 0) __builtin_trap();  // no failure left behind for the TLS code
    if (result) {
        if (!signed_here) __builtin_trap();
        if (result->empty() || result->size() > vb::server::id_token_max_subject) __builtin_trap();
        check_passed(header, claims, *result);
        return 0;
    }
    const std::string& error = result.error();
    if (error.empty()) __builtin_trap();
    const std::size_t last_dot = token.rfind('.');
    if (last_dot != std::string::npos) {
        const std::string_view signature_part = std::string_view(token).substr(last_dot + 1);
        if (signature_part.size() >= 16 && is_base64url(signature_part) &&
            error.find(signature_part) != std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
