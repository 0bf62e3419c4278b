// ID token checking with OpenSSL's EVP interface directly rather than a JWT library: the
// server already links OpenSSL, one well-kept crypto library; the only algorithm accepted
// (RS256) is fixed here in code rather than chosen by the token's header, which is where
// JWT libraries have gone wrong ("none", HS256 keyed with an RSA public key); and the rest is
// base64url and a few JSON members, which need nothing more.
#include "server/accounts/id_token.hpp"

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "core/json_parse.hpp"
#include "core/text.hpp"

namespace vb::server {

void PublicKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

using json = nlohmann::json;
using Failure = std::unexpected<std::string>;

constexpr std::string_view issuer_prefix = "https://securetoken.google.com/";
constexpr std::string_view certificate_marker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view public_key_marker = "-----BEGIN PUBLIC KEY-----";
constexpr int min_key_bits = 2048;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// OpenSSL keeps failures in a per-thread queue. A failure of ours must not stay in it, or
// the TLS code on the same thread would later read it as its own.
void forget_openssl_errors() { ERR_clear_error(); }

// Keys and certificates are never encrypted; this keeps OpenSSL from asking on the
// terminal if a file says otherwise.
int no_password(char*, int, int, void*) { return 0; }

// ---- Keys

std::expected<PublicKey, std::string> read_pem_key(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return Failure("out of memory");

    PublicKey key;
    if (pem.find(certificate_marker) != std::string_view::npos) {
        std::unique_ptr<X509, CertificateFree> certificate(PEM_read_bio_X509(bio.get(), nullptr, no_password, nullptr));
        if (!certificate) return Failure("the certificate cannot be read");
        key.reset(X509_get_pubkey(certificate.get()));
        if (!key) return Failure("the certificate's public key cannot be read");
    } else if (pem.find(public_key_marker) != std::string_view::npos) {
        key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, no_password, nullptr));
        if (!key) return Failure("the public key cannot be read");
    } else {
        return Failure("it is neither a PEM certificate nor a PEM public key");
    }

    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return Failure("it is not an RSA key");
    if (EVP_PKEY_get_bits(key.get()) < min_key_bits) {
        return Failure(cat("it has fewer than ", min_key_bits, " bits"));
    }
    return key;
}

// ---- Token parts

int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

struct Parts {
    std::string_view signed_text;  // header and claims with the dot between, as signed
    std::string header;
    std::string claims;
    std::string signature;
};

std::expected<Parts, std::string> split(std::string_view token) {
    const auto first = token.find('.');
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return Failure("the sign-in token is not three parts separated by dots");
    }
    auto header = base64url_decode(token.substr(0, first));
    auto claims = base64url_decode(token.substr(first + 1, second - first - 1));
    auto signature = base64url_decode(token.substr(second + 1));
    if (!header || !claims || !signature) return Failure("the sign-in token is not base64url text");
    return Parts{token.substr(0, second), std::move(*header), std::move(*claims), std::move(*signature)};
}

// The JSON reader refuses a repeated member, so a header or claims set cannot say one
// thing to this code and another to some other reader.
std::optional<json> json_object(std::string_view text) {
    auto value = parse_json(text);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

const json* member(const json& object, std::string_view name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string_view> string_member(const json& object, std::string_view name) {
    const json* value = member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_ref<const std::string&>());
}

// A NumericDate may be a fraction; seconds since 1970 are exact in a double.
std::optional<double> number_member(const json& object, std::string_view name) {
    const json* value = member(object, name);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// ---- Checks

// The key that the header names, after the header has shown it is one we accept.
std::expected<const EVP_PKEY*, std::string> signing_key(const json& header, const IdTokenKeys& keys) {
    if (string_member(header, "alg") != "RS256") {
        return Failure("the sign-in token is not signed with RS256");
    }
    // Critical extensions must be understood to be honoured, and this code knows none.
    if (member(header, "crit")) return Failure("the sign-in token has critical header extensions");
    const auto kid = string_member(header, "kid");
    const auto found = kid ? keys.by_id.find(*kid) : keys.by_id.end();
    if (found == keys.by_id.end()) return Failure("the sign-in token's key is not known");
    return found->second.get();
}

// RSA PKCS#1 v1.5 with SHA-256, both named here whatever the key or token might suggest.
bool signature_matches(const EVP_PKEY* key, std::string_view signed_text, std::string_view signature) {
    // EVP wants a non-const key for its reference count only; the key is not changed.
    EVP_PKEY* usable = const_cast<EVP_PKEY*>(key);
    if (signature.size() != static_cast<std::size_t>(EVP_PKEY_get_size(usable))) return false;

    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    EVP_PKEY_CTX* key_context = nullptr;
    const bool matches =
        context && EVP_DigestVerifyInit(context.get(), &key_context, EVP_sha256(), nullptr, usable) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) > 0 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()) == 1;
    forget_openssl_errors();
    return matches;
}

// The subject, once the claims (already known to be signed) say the token is for us and
// current.
std::expected<std::string, std::string> checked_subject(const json& claims, const IdTokenCheck& check) {
    const auto expires = number_member(claims, "exp");
    if (!expires) return Failure("the sign-in token has no expiry time");
    if (*expires <= static_cast<double>(check.now - check.skew)) {
        return Failure("the sign-in token has expired");
    }
    const auto issued = number_member(claims, "iat");
    if (!issued) return Failure("the sign-in token has no issue time");
    if (*issued > static_cast<double>(check.now + check.skew)) {
        return Failure("the sign-in token was issued in the future");
    }
    if (string_member(claims, "iss") != cat(issuer_prefix, check.project)) {
        return Failure("the sign-in token is from another issuer");
    }
    if (string_member(claims, "aud") != check.project) {
        return Failure("the sign-in token is for another project");
    }
    const auto subject = string_member(claims, "sub");
    if (!subject || subject->empty()) return Failure("the sign-in token names no subject");
    if (subject->size() > id_token_max_subject) {
        return Failure("the sign-in token's subject is too long");
    }
    return std::string(*subject);
}

}  // namespace

// ---- base64url

std::string base64url_encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const unsigned char byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            text += alphabet[(buffer >> bits) & 63u];
        }
        buffer &= (1u << bits) - 1;
    }
    if (bits > 0) text += alphabet[(buffer << (6 - bits)) & 63u];
    return text;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = base64url_value(c);
        if (value < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xffu);
            buffer &= (1u << bits) - 1;
        }
    }
    if (buffer != 0) return std::nullopt;
    return bytes;
}

std::expected<IdTokenKeys, std::string> parse_id_token_keys(std::string_view text) {
    const auto object = parse_json(text);
    if (!object) return Failure(cat("the key file is not a JSON object: ", object.error()));
    if (!object->is_object()) return Failure("the key file is not a JSON object");
    if (object->empty()) return Failure("the key file has no keys");

    IdTokenKeys keys;
    for (const auto& [id, pem] : object->items()) {
        if (!pem.is_string()) return Failure(cat("key ", id, " in the key file is not a text"));
        auto key = read_pem_key(pem.get_ref<const std::string&>());
        forget_openssl_errors();
        if (!key) return Failure(cat("key ", id, " in the key file: ", key.error()));
        keys.by_id.emplace(id, std::move(*key));
    }
    return keys;
}

std::expected<IdTokenKeys, std::string> load_id_token_keys(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (!(in && text << in.rdbuf())) {
        return Failure(cat("cannot read the key file ", file.string()));
    }
    auto keys = parse_id_token_keys(text.str());
    if (!keys) return Failure(cat(file.string(), ": ", keys.error()));
    return keys;
}

std::optional<std::string> id_token_key_id(std::string_view token) {
    if (token.size() > id_token_max_size) return std::nullopt;
    const auto parts = split(token);
    if (!parts) return std::nullopt;
    const auto header = json_object(parts->header);
    if (!header) return std::nullopt;
    const auto kid = string_member(*header, "kid");
    if (!kid) return std::nullopt;
    return std::string(*kid);
}

std::expected<std::string, std::string> verify_id_token(std::string_view token, const IdTokenKeys& keys,
                                                        const IdTokenCheck& check) {
    // With no project, an empty audience would be the expected one.
    if (check.project.empty()) return Failure("no sign-in project is set to check tokens against");
    if (token.size() > id_token_max_size) return Failure("the sign-in token is too large");

    const auto parts = split(token);
    if (!parts) return Failure(parts.error());
    const auto header = json_object(parts->header);
    if (!header) return Failure("the sign-in token's header is not a JSON object");
    const auto key = signing_key(*header, keys);
    if (!key) return Failure(key.error());
    if (!signature_matches(*key, parts->signed_text, parts->signature)) {
        return Failure("the sign-in token's signature does not match");
    }

    // Nothing in the claims is looked at before this point.
    const auto claims = json_object(parts->claims);
    if (!claims) return Failure("the sign-in token's claims are not a JSON object");
    return checked_subject(*claims, check);
}

}  // namespace vb::server
