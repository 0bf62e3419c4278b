// Accounts made by name sign-in: one new account per name, with its session, the username
// rules, and one winner when two connections to one database take the same name at once, in
// both databases.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>

#include "server/accounts/accounts.hpp"
#include "store_location.hpp"
#include "support/temp_folder.hpp"

namespace vb::server {
namespace {

// The suite's TEST_P cases run once with Sqlite and once with Postgres; the plain TEST further
// down stands outside it and uses an in-memory database alone.
class NamedAccounts : public test::StoreTest {};
INSTANTIATE_TEST_SUITE_P(Both, NamedAccounts, ::testing::Values(test::StoreKind::Sqlite, test::StoreKind::Postgres),
                         test::store_kind_name);

TEST_P(NamedAccounts, ANameMakesANewAccountOnceInAnyCase) {
    auto store = open();
    ASSERT_TRUE(store) << store.error();
    const auto ann = store->create_named("Ann");
    ASSERT_TRUE(ann) << ann.error().text;
    EXPECT_EQ(ann->second.username, "Ann");
    const auto found = store->by_session(ann->first);
    // Two layers to check before the double dereference: the outer one fails when the look-up
    // itself fails, the inner one is empty when no account answers to the session.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, ann->second);

    // The name is held against every other way of taking it, and they against it.
    for (const char* name : {"Ann", "ann", "ANN"}) {
        const auto again = store->create_named(name);
        ASSERT_FALSE(again) << name;
        EXPECT_EQ(again.error().kind, AccountError::Kind::Refused);
        EXPECT_EQ(again.error().text, taken_username);
    }
    const auto provider = store->sign_in("google:77");
    ASSERT_TRUE(provider);
    // A rename must meet the same case-blind rule as a sign-in: "aNN" collides with "Ann". The
    // steps after it test the other direction, where a renamed account's "Bea" blocks a new "bea".
    EXPECT_FALSE(store->set_username(provider->second.id, "aNN"));
    ASSERT_TRUE(store->set_username(provider->second.id, "Bea"));
    const auto bea = store->create_named("bea");
    ASSERT_FALSE(bea);
    EXPECT_EQ(bea.error().text, taken_username);

    // Two names, two accounts; a provider's subject never reaches a named account.
    const auto cid = store->create_named("cid");
    ASSERT_TRUE(cid);
    EXPECT_NE(cid->second.id, ann->second.id);
    const auto lookalike = store->sign_in("name:" + ann->second.id);
    ASSERT_FALSE(lookalike) << "a sign-in subject must not reach a named account";
    // Failed, not Refused as for a taken name, so the kind of error is checked as well as the
    // absence of an account.
    EXPECT_EQ(lookalike.error().kind, AccountError::Kind::Failed);
}

TEST(NamedAccountForms, TheUsernameRulesHold) {
    auto store = AccountStore::open(":memory:");
    ASSERT_TRUE(store) << store.error();
    // Lengths 2 and 17 sit just outside the allowed 3 to 16, whose ends are accepted below. The
    // explicit length 4 keeps the NUL inside the string; without it the name would end at "ab" and
    // be refused for its length instead.
    const std::pair<std::string, const char*> cases[] = {
        {"ab", "a username has 3 to 16 characters"},
        {std::string(17, 'a'), "a username has 3 to 16 characters"},
        {"", "a username has 3 to 16 characters"},
        {"a-b", "a username has only letters, digits and underscores"},
        {std::string("ab\0c", 4), "a username has only letters, digits and underscores"},
    };
    for (const auto& [name, why] : cases) {
        const auto made = store->create_named(name);
        ASSERT_FALSE(made) << name;
        EXPECT_EQ(made.error().kind, AccountError::Kind::Refused);
        EXPECT_EQ(made.error().text, why);
        EXPECT_EQ(username_problem(name), why);
    }
    EXPECT_TRUE(store->create_named("abc"));
    EXPECT_TRUE(store->create_named(std::string(16, 'z')));
}

TEST_P(NamedAccounts, TwoConnectionsTakingOneNameAtOnceGiveOneWinner) {
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first && second);

    constexpr int rounds = 20;
    for (int round = 0; round < rounds; ++round) {
        const std::string name = "racer_" + std::to_string(round);
        // Holds both threads until each has arrived, so the two calls overlap as closely as
        // possible. A latch cannot be reset, hence a new one each round.
        std::latch start(2);
        std::atomic<int> won{0}, taken{0}, other{0};
        const auto take = [&](AccountStore& store, std::string spelling) {
            start.arrive_and_wait();
            const auto made = store.create_named(spelling);
            if (made)
                ++won;
            else if (made.error().text == taken_username)
                ++taken;
            else
                ++other;
        };
        // Round 0 races "racer_0" against "Racer_0", so a uniqueness check that minded case would
        // let both win.
        std::string upper = name;
        upper[0] = 'R';
        // std::thread copies its arguments, so std::ref is needed to hand each thread its own open
        // store by reference.
        std::thread a(take, std::ref(*first), name);
        std::thread b(take, std::ref(*second), upper);
        // Both joins must come before the counts are read and before the round's locals, which the
        // lambda captures by reference, go out of scope.
        a.join();
        b.join();
        EXPECT_EQ(won, 1) << name;
        EXPECT_EQ(taken, 1) << name;
        // The loser must be told the name is taken; any other error, such as one from a clash
        // between the connections, fails the round.
        EXPECT_EQ(other, 0) << name;
    }
}

}  // namespace
}  // namespace vb::server
