// Checking the sign-in provider's ID tokens: JWTs in compact form, signed RS256 with one of
// the provider's published keys, naming the player's subject. A token passes only when its
// signature matches one of the keys read at start and its claims say it was issued for our
// project, by the provider, and is still current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace vb::server {

struct PublicKeyFree {
    void operator()(EVP_PKEY* key) const;
};
using PublicKey = std::unique_ptr<EVP_PKEY, PublicKeyFree>;

// The provider's public keys by key id (a token's `kid`). Every key is RSA of 2048 bits or
// more.
struct IdTokenKeys {
    std::map<std::string, PublicKey, std::less<>> by_id;
};

// Reads a key file: one JSON object mapping key ids to PEM texts, each an X.509
// certificate ("-----BEGIN CERTIFICATE-----", the form the provider publishes) or a public
// key ("-----BEGIN PUBLIC KEY-----"). The certificates' validity dates are not checked: the
// file is the operator's choice of keys. The error names the file or the key at fault.
std::expected<IdTokenKeys, std::string> load_id_token_keys(const std::filesystem::path& file);

// The same from the file's text.
std::expected<IdTokenKeys, std::string> parse_id_token_keys(std::string_view text);

// What a token must match besides its signature.
struct IdTokenCheck {
    std::string project;     // the provider's project id: the audience, and the issuer's tail
    std::int64_t now = 0;    // Unix seconds
    std::int64_t skew = 60;  // seconds of clock difference forgiven either way
};

// The largest token looked at; real ones are around 1 KiB.
inline constexpr std::size_t id_token_max_size = 16 * 1024;
// The longest subject accepted, in bytes.
inline constexpr std::size_t id_token_max_subject = 128;

// The token's subject (`sub`) when the token is good, else a short description of the first
// problem found ("the sign-in token has expired"), fit for the log and for the player. The
// description never quotes the token.
//
// The checks, in order: at most id_token_max_size bytes; exactly three parts of base64url
// without padding ('=' is refused, as is any other character outside the alphabet); a
// header that is a JSON object with `alg` exactly "RS256", a `kid` among `keys` and no
// `crit`; an RSA PKCS#1 v1.5 SHA-256 signature over the first two parts that matches the
// key; and only then the claims: a JSON object with `exp` (a number) after now - skew,
// `iat` (a number) no later than now + skew, `iss` exactly
// "https://securetoken.google.com/<project>", `aud` exactly the project (a string, not a
// list), and `sub` a string of 1 to id_token_max_subject bytes.
std::expected<std::string, std::string> verify_id_token(std::string_view token, const IdTokenKeys& keys,
                                                        const IdTokenCheck& check);

// The key id (`kid`) a well-formed token's header names, without checking anything else.
std::optional<std::string> id_token_key_id(std::string_view token);

// base64url without padding, as the parts of a token are written.
std::string base64url_encode(std::string_view bytes);
// Strict base64url without padding: every character in the alphabet, a length that some
// byte string encodes to, and zero in the unused low bits of the last character, so that
// each byte string has exactly one accepted text; nothing otherwise.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace vb::server
