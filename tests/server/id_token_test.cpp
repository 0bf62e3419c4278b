// ID token checking against keys and tokens made here: a key file with both PEM forms, good
// tokens, and every way a token can be forged, stale, meant for someone else or malformed.
#include "server/accounts/id_token.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/text.hpp"

namespace vb::server {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Makes RSA keys, a key file and signed tokens with OpenSSL, then compares what the token check,
// the key file parser and the base64url functions answer with exact texts. The fixture writes one
// set of keys to a temporary file and loads it back, so the token tests use keys that came through
// the file loader. Each token case starts from a good Token, changes its parts before signing, and
// may alter the finished text afterwards. The time is a constant handed to the check, so the
// tokens' ages do not depend on when the tests run.
constexpr std::int64_t now = 1'700'000'000;
constexpr const char* project = "volbrand-test";
constexpr const char* subject = "firebase-uid-0001";

// ---- Making keys, key files and tokens

PublicKey make_key(const char* type, std::size_t rsa_bits = 2048) {
    // Compared through string_view because == on two char pointers would compare addresses. The EC
    // form ignores rsa_bits.
    if (std::string_view(type) == "EC") return PublicKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    // EVP_PKEY_Q_keygen is variadic and reads the RSA size as a size_t, so rsa_bits must keep that
    // type: nothing converts an int passed here.
    return PublicKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", rsa_bits));
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// The pointer BIO_get_mem_data gives aims into the BIO's own buffer, which has no terminating
// null. The text is therefore copied out by length, and must be before the caller frees the BIO.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Writes only the public half, under a PUBLIC KEY heading, though the key passed in also holds its
// private half.
std::string public_key_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(PEM_write_bio_PUBKEY(bio.get(), key), 1);
    return bio_text(bio.get());
}

// A self-signed certificate for the key, as the provider publishes its keys.
std::string certificate_pem(EVP_PKEY* key) {
    std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
    // The version field counts from zero, so 2 means an X.509 version 3 certificate.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // Valid from the real present for 3600 seconds; this has nothing to do with the fixed `now`
    // that the tokens use.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key);
    // The name still belongs to the certificate, so it is edited in place and must not be freed
    // here.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("securetoken test"), -1,
                               -1, 0);
    // Issuer and subject are the same name, and the key signs its own certificate: that is what
    // makes it self-signed.
    X509_set_issuer_name(certificate.get(), name);
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it. X509_sign returns the signature's size, hence the check for more than 0
    // rather than for 1.
    EXPECT_GT(X509_sign(certificate.get(), key, EVP_sha256()), 0);

    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(PEM_write_bio_X509(bio.get(), certificate.get()), 1);
    return bio_text(bio.get());
}

// Signs with RSA and SHA-256 in two calls: the first, with no buffer, only asks how much room the
// signature may need, and the second fills a string of that size. A 2048-bit key gives 256 bytes.
std::string rs256(EVP_PKEY* key, std::string_view text) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(context.get(), nullptr, &size, data, text.size()), 1);
    std::string signature(size, '\0');
    EXPECT_EQ(
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data, text.size()), 1);
    // The second call set size to the bytes really written, which may be fewer than the first call
    // allowed for.
    signature.resize(size);
    return signature;
}

// A SHA-256 MAC is 32 bytes, which fixes the buffer. EVP_Q_mac returns the output pointer, or null
// on failure, so the check is against nullptr and not 1.
std::string hs256(std::string_view secret, std::string_view text) {
    unsigned char mac[32];
    std::size_t size = 0;
    EXPECT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
                        reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, sizeof mac, &size),
              nullptr);
    return std::string(reinterpret_cast<const char*>(mac), size);
}

// The keys of one run: two the key file names, one it does not.
struct Keys {
    PublicKey listed = make_key("RSA");     // in the file as a public key, kid "main"
    PublicKey certified = make_key("RSA");  // in the file as a certificate, kid "cert"
    PublicKey unlisted = make_key("RSA");   // known to nobody
    std::string key_file_text() const {
        // The member names are the kids a token's header refers to, so they must stay in step with
        // the "main" and "cert" used in the cases.
        return json{{"main", public_key_pem(listed.get())}, {"cert", certificate_pem(certified.get())}}.dump();
    }
};

// Who makes the third segment. Listed and Certified are the keys behind kid "main" and kid "cert".
// Nobody leaves the segment empty. HmacWithPublicPem uses the public key's PEM text as an HMAC
// secret, which would match in a checker that let the header choose the algorithm.
enum class Signer { Listed, Certified, Unlisted, Nobody, HmacWithPublicPem };

// A token as parts to change: the good token unless a case changes something.
struct Token {
    // The kid here and the default signer below belong together: a case that changes one without
    // the other gets a refusal about the key or the signature.
    json header = {{"alg", "RS256"}, {"kid", "main"}, {"typ", "JWT"}};
    // Issued 10 seconds ago and good for 3600 in all, so it expires at now + 3590. The tests that
    // move the clock count from that number.
    json claims = {{"iss", cat("https://securetoken.google.com/", project)},
                   {"aud", project},
                   {"sub", subject},
                   {"auth_time", now - 20},
                   {"iat", now - 10},
                   {"exp", now + 3590}};
    // Raw text can hold what a json value cannot, such as a repeated member or a text broken off
    // halfway.
    std::optional<std::string> header_text;  // instead of the header's JSON
    std::optional<std::string> claims_text;  // instead of the claims' JSON
    Signer signer = Signer::Listed;

    // Joins header and claims in base64url, signs exactly that joined text, and appends the
    // signature as the third part. The replacement texts go in before signing, so a malformed
    // header or claims text still carries a matching signature and the refusal must come from
    // reading it.
    std::string encode(const Keys& keys) const {
        const std::string signed_text = cat(base64url_encode(header_text.value_or(header.dump())), ".",
                                            base64url_encode(claims_text.value_or(claims.dump())));
        // Stays empty for Nobody: the token then ends in a dot and still has three parts, so it is
        // not refused for its shape.
        std::string signature;
        switch (signer) {
            case Signer::Listed:
                signature = rs256(keys.listed.get(), signed_text);
                break;
            case Signer::Certified:
                signature = rs256(keys.certified.get(), signed_text);
                break;
            case Signer::Unlisted:
                signature = rs256(keys.unlisted.get(), signed_text);
                break;
            case Signer::Nobody:
                break;
            case Signer::HmacWithPublicPem:
                signature = hs256(public_key_pem(keys.listed.get()), signed_text);
                break;
        }
        return cat(signed_text, ".", base64url_encode(signature));
    }
};

// Turns either outcome into one string, so a case needs a single expected text and a failed
// comparison prints the real answer.
std::string describe(const std::expected<std::string, std::string>& result) {
    return result ? cat("subject ", *result) : cat("error: ", result.error());
}

// A fresh file in the system's temporary folder, removed at the end.
class TempFile {
public:
    // The process id keeps test programs running side by side apart, and the counter keeps the
    // files within one program apart.
    explicit TempFile(std::string_view text)
            : path_(fs::temp_directory_path() /
                    cat("volbrand-keys-", static_cast<long>(getpid()), "-", counter_++, ".json")) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // the file is complete before path() can be handed out.
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    // A copy would delete the same file in its destructor while the other object still names it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// Holds the keys and their loaded form behind static pointers that live from the first test of the
// suite to the last. The tests share them, so they must only read them.
class IdToken : public testing::Test {
protected:
    // RSA key generation is slow, so one set of keys serves every case.
    static void SetUpTestSuite() {
        keys_ = new Keys();
        // Lives until this function returns, which covers the load below; the keys are in memory
        // afterwards and the file is no longer needed.
        const TempFile file(keys_->key_file_text());
        auto loaded = load_id_token_keys(file.path());
        ASSERT_TRUE(loaded) << loaded.error();
        loaded_ = new IdTokenKeys(std::move(*loaded));
    }
    static void TearDownTestSuite() {
        // If loading failed, loaded_ is still null, which delete accepts.
        delete loaded_;
        delete keys_;
    }

    static inline Keys* keys_ = nullptr;
    static inline IdTokenKeys* loaded_ = nullptr;
    // The allowed skew is left at its default, and the time cases below count on that being 60
    // seconds.
    const IdTokenCheck check_{project, now};
};

// ---- The token cases

// Changes the token's text after it was made.
using Mangle = std::function<std::string(std::string)>;

// The token with its claims segment replaced by `claims`, keeping the old signature.
Mangle swap_claims(json claims) {
    // Takes the claims by value, so the function can sit in the case table after the argument is
    // gone.
    return [claims](const std::string& token) {
        const auto first = token.find('.');
        const auto second = token.find('.', first + 1);
        // The first piece keeps its dot and the last piece starts with one: "h.c.s" has dots at 1
        // and 3, and becomes "h." + new claims + ".s".
        return cat(token.substr(0, first + 1), base64url_encode(claims.dump()), token.substr(second));
    };
}

// `change` works on the parts before signing, so the signature still fits them; `mangle` works on
// the finished text, where a change to a signed part breaks the signature. A null mangle leaves
// the text as encoded.
struct TokenCase {
    const char* name;
    std::function<void(Token&)> change;
    std::string expected;  // `describe` of the result
    Mangle mangle = nullptr;
};

// These are whole results as `describe` words them, compared for equality, so a new wording in the
// checker must be made here too.
const std::string good = cat("subject ", subject);
const std::string bad_signature = "error: the sign-in token's signature does not match";
const std::string not_rs256 = "error: the sign-in token is not signed with RS256";
const std::string unknown_key = "error: the sign-in token's key is not known";
const std::string expired = "error: the sign-in token has expired";
const std::string from_the_future = "error: the sign-in token was issued in the future";
const std::string other_project = "error: the sign-in token is for another project";
const std::string other_issuer = "error: the sign-in token is from another issuer";
const std::string no_subject = "error: the sign-in token names no subject";
const std::string not_three_parts = "error: the sign-in token is not three parts separated by dots";
const std::string not_base64url = "error: the sign-in token is not base64url text";
const std::string bad_header = "error: the sign-in token's header is not a JSON object";

// For cases whose only change is made to the finished text.
const auto unchanged = [](Token&) {};

TEST_F(IdToken, ChecksHeaderSignatureAndClaims) {
    // The exact message shows which check refused a token. A 256-byte signature takes 342
    // characters. The case that shortens it removes those at 336 to 339, one whole group of four,
    // so the remaining 338 still decode, to 253 bytes, and the refusal comes from the signature
    // check and not from the decoding.
    const TokenCase cases[] = {
        // Good tokens, by either key form.
        {"good, public key", unchanged, good},
        {"good, certificate",
         [](Token& t) {
             // The kid picks the key to check with, so kid and signer must change together for the
             // token to stay good.
             t.header["kid"] = "cert";
             t.signer = Signer::Certified;
         },
         good},
        {"no typ in the header", [](Token& t) { t.header.erase("typ"); }, good},

        // Forged signatures.
        {"signed by another key", [](Token& t) { t.signer = Signer::Unlisted; }, bad_signature},
        {"signed by the other listed key", [](Token& t) { t.signer = Signer::Certified; }, bad_signature},
        {"one signature byte changed", unchanged, bad_signature,
         [](std::string token) {
             // Counted from the end to land inside the signature, but not on its last character,
             // whose unused bits would make the text fail decoding instead.
             char& c = token[token.size() - 20];
             c = c == 'A' ? 'B' : 'A';
             return token;
         }},
        {"signature three bytes short", unchanged, bad_signature,
         [](std::string token) { return token.erase(token.size() - 6, 4); }},
        {"claims changed after signing", unchanged, bad_signature, swap_claims([] {
             // Starts from a fresh good token's claims, so the new subject is the only difference
             // and just the old signature can give it away.
             json claims = Token{}.claims;
             claims["sub"] = "someone-else";
             return claims;
         }())},
        {"expired and wrongly signed: the signature is checked first",
         [](Token& t) {
             t.claims["exp"] = now - 3600;
             t.signer = Signer::Unlisted;
         },
         bad_signature},

        // Algorithms other than RS256.
        {"alg none, empty signature",
         [](Token& t) {
             t.header["alg"] = "none";
             t.signer = Signer::Nobody;
         },
         not_rs256},
        {"alg HS256 keyed with the public key's PEM",
         [](Token& t) {
             t.header["alg"] = "HS256";
             // The MAC is correct for this header and this secret, so the algorithm's name is the
             // only ground for refusal.
             t.signer = Signer::HmacWithPublicPem;
         },
         not_rs256},
        {"alg in lower case", [](Token& t) { t.header["alg"] = "rs256"; }, not_rs256},
        {"alg RS512", [](Token& t) { t.header["alg"] = "RS512"; }, not_rs256},
        {"alg missing", [](Token& t) { t.header.erase("alg"); }, not_rs256},
        {"alg not a string", [](Token& t) { t.header["alg"] = json::array({"RS256"}); }, not_rs256},

        // Keys.
        {"unknown kid", [](Token& t) { t.header["kid"] = "rotated-away"; }, unknown_key},
        {"kid missing", [](Token& t) { t.header.erase("kid"); }, unknown_key},
        {"kid not a string", [](Token& t) { t.header["kid"] = 1; }, unknown_key},
        {"critical extension", [](Token& t) { t.header["crit"] = json::array({"exp"}); },
         "error: the sign-in token has critical header extensions"},

        // Audience and issuer.
        {"another project's audience", [](Token& t) { t.claims["aud"] = "other-project"; }, other_project},
        {"audience as a list", [](Token& t) { t.claims["aud"] = json::array({project}); }, other_project},
        {"audience missing", [](Token& t) { t.claims.erase("aud"); }, other_project},
        {"another project's issuer", [](Token& t) { t.claims["iss"] = "https://securetoken.google.com/other-project"; },
         other_issuer},
        {"issuer over plain http", [](Token& t) { t.claims["iss"] = cat("http://securetoken.google.com/", project); },
         other_issuer},
        {"issuer missing", [](Token& t) { t.claims.erase("iss"); }, other_issuer},

        // Times, with 60 seconds of skew forgiven.
        {"expired beyond the skew", [](Token& t) { t.claims["exp"] = now - 61; }, expired},
        {"expired exactly at the skew", [](Token& t) { t.claims["exp"] = now - 60; }, expired},
        {"expired within the skew", [](Token& t) { t.claims["exp"] = now - 59; }, good},
        {"expiry as a fraction", [](Token& t) { t.claims["exp"] = now - 59.5; }, good},
        {"expiry missing", [](Token& t) { t.claims.erase("exp"); }, "error: the sign-in token has no expiry time"},
        {"expiry as text", [](Token& t) { t.claims["exp"] = std::to_string(now + 3600); },
         "error: the sign-in token has no expiry time"},
        {"issued beyond the skew", [](Token& t) { t.claims["iat"] = now + 61; }, from_the_future},
        {"issued at the skew's end", [](Token& t) { t.claims["iat"] = now + 60; }, good},
        {"issue time missing", [](Token& t) { t.claims.erase("iat"); }, "error: the sign-in token has no issue time"},

        // Subjects.
        {"subject missing", [](Token& t) { t.claims.erase("sub"); }, no_subject},
        {"subject empty", [](Token& t) { t.claims["sub"] = ""; }, no_subject},
        {"subject a number", [](Token& t) { t.claims["sub"] = 1234; }, no_subject},
        {"subject of 128 bytes", [](Token& t) { t.claims["sub"] = std::string(128, 's'); },
         cat("subject ", std::string(128, 's'))},
        {"subject of 129 bytes", [](Token& t) { t.claims["sub"] = std::string(129, 's'); },
         "error: the sign-in token's subject is too long"},

        // Malformed texts.
        {"two parts", unchanged, not_three_parts, [](std::string token) { return token.substr(0, token.rfind('.')); }},
        {"four parts", unchanged, not_three_parts, [](std::string token) { return token + ".e30"; }},
        {"empty", unchanged, not_three_parts, [](std::string) { return std::string(); }},
        {"a character outside base64url", unchanged, not_base64url,
         [](std::string token) { return token.replace(3, 1, "*"); }},
        {"standard base64's '+'", unchanged, not_base64url, [](std::string token) { return token.replace(3, 1, "+"); }},
        {"padding after the signature", unchanged, not_base64url, [](std::string token) { return token + "="; }},
        // A 256-byte signature ends in a character with 4 unused bits: setting one gives
        // a second text for the same bytes, which strict decoding refuses.
        {"unused bits set in the signature's last character", unchanged, not_base64url,
         [](std::string token) {
             // A character's position in this string is its 6-bit value.
             static constexpr std::string_view alphabet =
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
             // The last character carries 2 bits of the final byte, so its value is 0, 16, 32 or
             // 48. Setting the lowest bit turns 'Q' (16) into 'R' (17), for example, without
             // touching those 2 bits.
             token.back() = alphabet[alphabet.find(token.back()) | 1];
             return token;
         }},
        {"header not JSON", [](Token& t) { t.header_text = "not json"; }, bad_header},
        {"header a JSON list", [](Token& t) { t.header_text = R"(["RS256"])"; }, bad_header},
        {"header with alg twice", [](Token& t) { t.header_text = R"({"alg":"none","kid":"main","alg":"RS256"})"; },
         bad_header},
        {"claims not JSON", [](Token& t) { t.claims_text = "{\"sub\":"; },
         "error: the sign-in token's claims are not a JSON object"},
        {"too large", [](Token& t) { t.claims["pad"] = std::string(16 * 1024, 'p'); },
         "error: the sign-in token is too large"},
    };

    for (const auto& c : cases) {
        // A new token for each case, so no change carries over to the next.
        Token token;
        c.change(token);
        std::string text = token.encode(*keys_);
        if (c.mangle) text = c.mangle(std::move(text));

        const auto result = verify_id_token(text, *loaded_, check_);
        EXPECT_EQ(describe(result), c.expected) << c.name;
        if (!result) {
            // An error may reach logs or replies, so it must not repeat the token. The text is cut
            // into pieces of 16 characters and none may appear in the message. Adding to start,
            // rather than subtracting from the size, keeps the unsigned sum from wrapping when the
            // text is shorter than 16, as the empty one is; the loop then does not run.
            for (std::size_t start = 0; start + 16 <= text.size(); start += 16) {
                ASSERT_EQ(result.error().find(text.substr(start, 16)), std::string::npos)
                    << c.name << ": the error quotes the token";
            }
        }
    }
}

TEST_F(IdToken, ChecksAgainstTheProjectItIsGiven) {
    const std::string token = Token{}.encode(*keys_);
    EXPECT_EQ(describe(verify_id_token(token, *loaded_, {project, now})), good);
    // Both issuer and audience are wrong for this project, and the answer names the issuer: that
    // check comes first.
    EXPECT_EQ(describe(verify_id_token(token, *loaded_, {"other-project", now})), other_issuer);
    // An unset project has its own error, so a missing setting is not mistaken for a bad token.
    EXPECT_EQ(describe(verify_id_token(token, *loaded_, {"", now})),
              "error: no sign-in project is set to check tokens against");
    // The token expires at now + 3590, so this is exactly 60 seconds later, where the default skew
    // no longer helps. The next line allows 100 seconds and the same token passes.
    EXPECT_EQ(describe(verify_id_token(token, *loaded_, {project, now + 3650})), expired);
    EXPECT_EQ(describe(verify_id_token(token, *loaded_, {project, now + 3650, 100})), good);
    // With no keys loaded, a good token fails like one with an unknown kid.
    EXPECT_EQ(describe(verify_id_token(token, IdTokenKeys{}, {project, now})), unknown_key);
}

// ---- Key files

TEST_F(IdToken, KeyFileHoldsBothKeyForms) {
    // The count rules out extra entries, since the lookups below only prove that these two are
    // there.
    ASSERT_EQ(loaded_->by_id.size(), 2u);
    // EVP_PKEY_eq compares the public parts, so a loaded public key equals the full pair it came
    // from. It can also return negative values, so the result is compared with 1 and not taken as
    // true or false.
    EXPECT_EQ(EVP_PKEY_eq(loaded_->by_id.at("main").get(), keys_->listed.get()), 1);
    EXPECT_EQ(EVP_PKEY_eq(loaded_->by_id.at("cert").get(), keys_->certified.get()), 1);
}

TEST_F(IdToken, KeyFilesThatCannotBeUsedAreRefused) {
    const PublicKey ec = make_key("EC");
    const PublicKey small = make_key("RSA", 1024);
    const std::string pem = public_key_pem(keys_->listed.get());
    std::string broken_certificate = certificate_pem(keys_->certified.get());
    // Overwrites part of the base64 body with characters outside its alphabet. The BEGIN and END
    // lines stay, so the text is still recognised as a certificate and fails only when it is read.
    broken_certificate.replace(broken_certificate.size() / 2, 8, "!!!!!!!!");

    struct KeyFileCase {
        std::string text;
        std::string expected;
        bool prefix = false;  // the rest is the JSON library's wording
    };
    // A json value cannot hold a member twice, so the second case inserts one into the finished
    // text just after the opening brace, giving {"k":"x","k":...}. The last case shows that one
    // unusable key refuses the whole file, even beside a good one.
    const KeyFileCase cases[] = {
        {"not json", "the key file is not a JSON object: ", true},
        {json{{"k", pem}}.dump().replace(1, 0, "\"k\":\"x\","),
         "the key file is not a JSON object: repeated member `k`"},
        {R"(["a list"])", "the key file is not a JSON object"},
        {"{}", "the key file has no keys"},
        {json{{"k", 7}}.dump(), "key k in the key file is not a text"},
        {json{{"k", "hello"}}.dump(), "key k in the key file: it is neither a PEM certificate nor a PEM public key"},
        {json{{"k", broken_certificate}}.dump(), "key k in the key file: the certificate cannot be read"},
        {json{{"k", pem.substr(0, pem.size() / 2)}}.dump(), "key k in the key file: the public key cannot be read"},
        {json{{"k", public_key_pem(ec.get())}}.dump(), "key k in the key file: it is not an RSA key"},
        {json{{"k", public_key_pem(small.get())}}.dump(), "key k in the key file: it has fewer than 2048 bits"},
        {json{{"good", pem}, {"k", "hello"}}.dump(),
         "key k in the key file: it is neither a PEM certificate nor a PEM public key"},
    };
    for (const auto& c : cases) {
        const auto keys = parse_id_token_keys(c.text);
        // Must stop the test here, because error() may only be read when there is no value.
        ASSERT_FALSE(keys) << c.expected;
        EXPECT_EQ(c.prefix ? keys.error().substr(0, c.expected.size()) : keys.error(), c.expected);
    }

    // A fixed name that no test here creates; TempFile's names have another form.
    const fs::path missing = fs::temp_directory_path() / "volbrand-no-such-key-file.json";
    const auto keys = load_id_token_keys(missing);
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error(), cat("cannot read the key file ", missing.string()));

    // The parser alone gives the bare message, as in the table above. Loading from a file puts the
    // path in front, so the reader learns which file is meant.
    const TempFile bad("{}");
    const auto named = load_id_token_keys(bad.path());
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error(), cat(bad.path().string(), ": the key file has no keys"));
}

TEST(Base64url, EncodesWithoutPaddingAndDecodesOnlyCanonicalText) {
    // The lengths cover every remainder by three, so endings of two, three and four characters all
    // occur. Bytes fb ff give the values 62, 63 and 60, that is '-', '_' and '8'. The zero bytes
    // need an explicit length, or the string would stop at the first of them.
    const std::pair<std::string, std::string> pairs[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "-_8"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& [bytes, text] : pairs) {
        EXPECT_EQ(base64url_encode(bytes), text) << text;
        // Decoding "" must succeed with an empty string, which is not the same as failing.
        EXPECT_EQ(base64url_decode(text), bytes) << text;
    }
    // Padding, the other alphabet, a length no byte string has, and set unused low bits.
    for (const char* bad : {"Zg==", "Zm+v", "Zm/v", "Z", "Zh", "Zm9"}) {
        // "Zh" would give the same byte as "Zg": 'h' is 33 where 'g' is 32, and the extra bit is
        // unused. In the same way "Zm9" repeats "Zm8", with 61 for 60.
        EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace vb::server
