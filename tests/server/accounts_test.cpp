// The account store: sign-in and sessions, what the database keeps across a restart and the
// username rules, the same for both databases (an SQLite file and PostgreSQL); then what only
// one of them shows: what the SQLite file holds, files that cannot be used, and a PostgreSQL
// server that is not there or goes away.
#include "server/accounts/accounts.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "core/text.hpp"
#include "server/net/api.hpp"
#include "store_location.hpp"
#include "support/temp_folder.hpp"

namespace vb::server {
namespace {

namespace fs = std::filesystem;

std::string describe(const AccountError& error) {
    return cat(error.kind == AccountError::Kind::Refused ? "refused: " : "failed: ", error.text);
}
std::string describe(const AccountResult<Account>& result) {
    if (!result) return describe(result.error());
    return cat("account named ", result->username.value_or("(none)"));
}

bool is_lower_hex(const std::string& text, std::size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Every byte of every file in `folder`: the database and any journal beside it.
std::string all_bytes(const fs::path& folder) {
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
}

// The contract every database keeps, each test on a fresh location of its kind.
class StoreContract : public test::StoreTest {};
INSTANTIATE_TEST_SUITE_P(Both, StoreContract, ::testing::Values(test::StoreKind::Sqlite, test::StoreKind::Postgres),
                         test::store_kind_name);

TEST_P(StoreContract, SigningInAgainFindsTheSameAccountWithANewSession) {
    auto store = open();
    ASSERT_TRUE(store) << store.error();

    const auto first = store->sign_in("google:1234");
    const auto second = store->sign_in("google:1234");
    const auto stranger = store->sign_in("dev:alice");
    ASSERT_TRUE(first && second && stranger);

    EXPECT_TRUE(is_lower_hex(first->first, 32)) << "a token carries 128 random bits";
    EXPECT_TRUE(is_lower_hex(first->second.id, 32));
    EXPECT_EQ(first->second.username, std::nullopt);
    EXPECT_EQ(second->second, first->second);
    EXPECT_NE(second->first, first->first);
    EXPECT_NE(stranger->second.id, first->second.id);

    for (const auto* signed_in : {&*first, &*second, &*stranger}) {
        const auto found = store->by_session(signed_in->first);
        ASSERT_TRUE(found) << describe(found.error());
        EXPECT_EQ(*found, signed_in->second);
    }
}

TEST_P(StoreContract, TokensThatWereNeverIssuedFindNoAccount) {
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    const auto signed_in = store->sign_in("dev:alice");
    ASSERT_TRUE(signed_in);
    const std::string token = signed_in->first;

    std::string last_digit_changed = token;
    last_digit_changed.back() = token.back() == '0' ? '1' : '0';
    std::string upper_case = token;
    for (char& c : upper_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not hex", "not a token"},
        {"well-formed but unknown", std::string(32, '0')},
        {"last digit changed", last_digit_changed},
        {"upper case", upper_case},
        {"trailing space", token + " "},
        {"first half", token.substr(0, 16)},
    };
    for (const auto& [name, text] : cases) {
        const auto found = store->by_session(text);
        ASSERT_TRUE(found) << name << ": " << describe(found.error());
        EXPECT_EQ(*found, std::nullopt) << name;
    }
    EXPECT_TRUE(store->by_session(token).value().has_value()) << "the real token still works";
}

TEST_P(StoreContract, SigningOutEndsOnlyThatSession) {
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    const auto laptop = store->sign_in("dev:alice");
    const auto phone = store->sign_in("dev:alice");
    ASSERT_TRUE(laptop && phone);

    ASSERT_TRUE(store->sign_out(laptop->first));
    EXPECT_EQ(store->by_session(laptop->first).value(), std::nullopt);
    EXPECT_EQ(store->by_session(phone->first).value(), phone->second);
    EXPECT_TRUE(store->sign_out(laptop->first)) << "a second sign-out is no error";
    EXPECT_TRUE(store->sign_out("")) << "nor is an empty token";
}

TEST(AccountStore, TheFileHoldsNoSessionToken) {
    test::TempFolder folder{"volbrand-accounts"};
    const std::string subject = "dev:subject-written-to-the-file";
    std::vector<std::string> tokens;
    {
        auto store = AccountStore::open(folder.path() / "accounts.db");
        ASSERT_TRUE(store) << store.error();
        for (int i = 0; i < 3; ++i) {
            const auto signed_in = store->sign_in(subject);
            ASSERT_TRUE(signed_in);
            tokens.push_back(signed_in->first);
        }
        ASSERT_TRUE(store->set_username(store->by_session(tokens[0]).value()->id, "FileCheck"));

        // While open, the latest writes may still sit in the journal beside the file.
        const std::string open_bytes = all_bytes(folder.path());
        ASSERT_NE(open_bytes.find(subject), std::string::npos) << "the search sees the data";
        for (const auto& token : tokens) {
            EXPECT_EQ(open_bytes.find(token), std::string::npos) << "a token is in the files";
        }
    }
    const std::string closed_bytes = all_bytes(folder.path());
    ASSERT_NE(closed_bytes.find(subject), std::string::npos) << "the search sees the data";
    ASSERT_NE(closed_bytes.find("FileCheck"), std::string::npos);
    for (const auto& token : tokens) {
        EXPECT_EQ(closed_bytes.find(token), std::string::npos) << "a token is in the files";
    }
}

TEST_P(StoreContract, AccountsNamesAndSessionsSurviveReopening) {
    std::string token;
    Account account;
    {
        auto store = open();
        ASSERT_TRUE(store) << store.error();
        const auto signed_in = store->sign_in("google:42");
        ASSERT_TRUE(signed_in);
        token = signed_in->first;
        const auto named = store->set_username(signed_in->second.id, "Survivor");
        ASSERT_TRUE(named) << describe(named);
        account = *named;
    }

    auto store = open();
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(store->by_session(token).value(), account);

    const auto again = store->sign_in("google:42");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->second, account);

    const auto newcomer = store->sign_in("google:43");
    ASSERT_TRUE(newcomer);
    EXPECT_EQ(describe(store->set_username(newcomer->second.id, "SURVIVOR")), "refused: that username is taken");
}

enum class Who { Holder, Other };

struct NameCase {
    const char* name;
    Who who;
    std::string_view username;
    std::string expected;  // `describe` of the result
};

// One store, the cases in order: "Taken_Name" belongs to the holder from the start, and each
// case's effect (or lack of one) is checked through the account's session afterwards.
TEST_P(StoreContract, UsernameRules) {
    const std::string letters = "a username has only letters, digits and underscores";
    const std::string length = "a username has 3 to 16 characters";
    const NameCase cases[] = {
        {"two characters", Who::Other, "ab", "refused: " + length},
        {"empty", Who::Other, "", "refused: " + length},
        {"seventeen characters", Who::Other, "abcdefghijklmnopq", "refused: " + length},
        {"a space", Who::Other, "has space", "refused: " + letters},
        {"a dash", Who::Other, "ab-cd", "refused: " + letters},
        {"a letter outside ASCII", Who::Other, "h\xC3\xA9llo", "refused: " + letters},
        {"a NUL byte", Who::Other, std::string_view("abc\0def", 7), "refused: " + letters},
        {"SQL", Who::Other, "'; DROP TABLE accounts; --", "refused: " + letters},
        {"taken, in lower case", Who::Other, "taken_name", "refused: that username is taken"},
        {"taken, in upper case", Who::Other, "TAKEN_NAME", "refused: that username is taken"},
        {"three characters", Who::Other, "a_1", "account named a_1"},
        {"sixteen characters", Who::Other, "Abcdefghijklmn_9", "account named Abcdefghijklmn_9"},
        {"own name again", Who::Holder, "Taken_Name", "account named Taken_Name"},
        {"own name in another case", Who::Holder, "tAKEN_nAME", "account named tAKEN_nAME"},
        {"the other's name", Who::Holder, "abcdefghijklmn_9", "refused: that username is taken"},
    };

    auto store = open();
    ASSERT_TRUE(store) << store.error();
    const auto holder = store->sign_in("dev:holder");
    const auto other = store->sign_in("dev:other");
    ASSERT_TRUE(holder && other);
    ASSERT_TRUE(store->set_username(holder->second.id, "Taken_Name"));
    std::map<Who, std::optional<std::string>> names = {{Who::Holder, "Taken_Name"}, {Who::Other, std::nullopt}};

    for (const auto& c : cases) {
        const auto& account = c.who == Who::Holder ? *holder : *other;
        const auto result = store->set_username(account.second.id, c.username);
        EXPECT_EQ(describe(result), c.expected) << c.name;
        if (result) names[c.who] = std::string(c.username);

        const auto stored = store->by_session(account.first);
        ASSERT_TRUE(stored && *stored) << c.name;
        EXPECT_EQ((*stored)->username, names[c.who]) << c.name << ": what the store kept";
    }
}

TEST_P(StoreContract, AGivenUpNameIsFreeAgain) {
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    const auto first = store->sign_in("dev:first");
    const auto second = store->sign_in("dev:second");
    ASSERT_TRUE(first && second);

    EXPECT_EQ(describe(store->set_username(first->second.id, "Ace")), "account named Ace");
    EXPECT_EQ(describe(store->set_username(second->second.id, "ace")), "refused: that username is taken");
    EXPECT_EQ(describe(store->set_username(first->second.id, "Bolt")), "account named Bolt");
    EXPECT_EQ(describe(store->set_username(second->second.id, "ace")), "account named ace");
}

TEST_P(StoreContract, CallsNoPlayerCouldMakeAreFailures) {
    auto store = open();
    ASSERT_TRUE(store) << store.error();

    const auto nameless = store->sign_in("");
    ASSERT_FALSE(nameless);
    EXPECT_EQ(nameless.error().kind, AccountError::Kind::Failed);

    EXPECT_EQ(describe(store->set_username("0123456789abcdef0123456789abcdef", "Ghost")),
              "failed: no account has the id 0123456789abcdef0123456789abcdef");
}

// A database whose layout a newer server wrote.
void write_newer_database(const fs::path& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(AccountStore, FilesThatCannotBeUsedGiveAClearError) {
    test::TempFolder folder{"volbrand-accounts"};
    const fs::path missing = folder.path() / "no" / "such" / "folder" / "accounts.db";
    const fs::path garbage = folder.path() / "garbage.db";
    std::ofstream(garbage) << std::string(4096, 'x');
    const fs::path newer = folder.path() / "newer.db";
    write_newer_database(newer);

    const std::pair<fs::path, std::string> cases[] = {
        {missing, cat("cannot open the account database ", missing.string(), ": the folder ",
                      missing.parent_path().string(), " does not exist")},
        {garbage, cat("cannot use the account database ", garbage.string(), ": file is not a database")},
        {newer, cat("cannot use the account database ", newer.string(),
                    ": it was written by a newer server (layout 99, this server knows 2)")},
    };
    for (const auto& [file, expected] : cases) {
        const auto store = AccountStore::open(file);
        ASSERT_FALSE(store) << file;
        EXPECT_EQ(store.error(), expected);
    }
    EXPECT_FALSE(fs::exists(missing.parent_path())) << "no folder is made on the way";
}

// ---- PostgreSQL alone ----------------------------------------------------------------------

TEST(PostgresStore, AServerThatIsNotThereIsAClearErrorThatShowsNoPassword) {
    // Nothing listens on port 1, and no socket is in a folder that does not exist.
    for (const std::string address : {"postgresql://volbrand:s3cret@127.0.0.1:1/accounts?connect_timeout=2",
                                      "postgres:///accounts?host=/no/such/folder&password=s3cret"}) {
        const auto store = AccountStore::open(address);
        ASSERT_FALSE(store) << address;
        EXPECT_TRUE(store.error().starts_with("cannot use the account database postgres")) << store.error();
        EXPECT_EQ(store.error().find("s3cret"), std::string::npos) << store.error();
        EXPECT_NE(store.error().find("***"), std::string::npos) << store.error();
    }
    EXPECT_TRUE(is_database_address("postgresql://h/db"));
    EXPECT_TRUE(is_database_address("postgres://h/db"));
    EXPECT_FALSE(is_database_address("accounts.db"));
    EXPECT_FALSE(is_database_address("/var/lib/postgresql/accounts.db"));
}

class PostgresStore : public test::StoreTest {};
INSTANTIATE_TEST_SUITE_P(Server, PostgresStore, ::testing::Values(test::StoreKind::Postgres), test::store_kind_name);

// A database that goes away fails the call that finds it gone, with a reason, and the store
// connects again by itself on the next call.
TEST_P(PostgresStore, ACutConnectionFailsOneCallAndTheStoreRecovers) {
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    const auto ann = store->sign_in("dev:ann");
    ASSERT_TRUE(ann) << describe(ann.error());
    ASSERT_TRUE(location_->cut_connections());

    const auto during = store->by_session(ann->first);
    ASSERT_FALSE(during) << "the cut went unnoticed";
    EXPECT_EQ(during.error().kind, AccountError::Kind::Failed);
    EXPECT_TRUE(during.error().text.starts_with("the account database postgresql://")) << during.error().text;
    const auto after = store->by_session(ann->first);
    ASSERT_TRUE(after) << describe(after.error());
    EXPECT_EQ(*after, ann->second);
    const auto named = store->set_username(ann->second.id, "Ann");
    EXPECT_EQ(describe(named), "account named Ann");
}

// The same through the API: a sign-in while the database is away is answered 503 with a
// reason; the next one signs in.
TEST_P(PostgresStore, SignInsWhileTheDatabaseIsAwayAre503AndThenWorkAgain) {
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    Api api(*store, check_dev_token);
    const auto sign_in = [&] { return api.handle({"POST", "/api/auth/google", "", R"({"id_token":"dev:ann"})"}); };
    EXPECT_EQ(sign_in().status, 200u);
    ASSERT_TRUE(location_->cut_connections());
    const ApiResponse away = sign_in();
    EXPECT_EQ(away.status, 503u);
    EXPECT_EQ(away.body, R"({"error":"the server could not reach its accounts; try again later"})");
    EXPECT_EQ(sign_in().status, 200u) << "the store connected again by itself";
}

TEST_P(PostgresStore, TheLayoutIsRecordedAndANewerOneIsLeftAlone) {
    ASSERT_TRUE(open());
    ASSERT_TRUE(open()) << "opening again finds the tables made";
    ASSERT_TRUE(location_->run("UPDATE volbrand_layout SET version = 99"));
    const auto newer = open();
    ASSERT_FALSE(newer);
    EXPECT_NE(newer.error().find("written by a newer server (layout 99, this server knows 2)"), std::string::npos)
        << newer.error();
}

}  // namespace
}  // namespace vb::server
