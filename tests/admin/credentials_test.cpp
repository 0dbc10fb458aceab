/*
 * Takes admin credentials through add, save, load, match and remove, and counts failed logins per
 * address. A secret made in one store has to be recognised by a second store that knows only the
 * saved file, so the tests cover the file format as well as the calls. The attempt tests pass the
 * time in as a number of seconds, so minutes go by without waiting.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "admin/attempts.h"
#include "admin/credentials.h"

namespace {

std::string temp_file(const std::string& name) {
    // The process id keeps test processes that run side by side from sharing a file.
    return ::testing::TempDir() + "vxg_cred_" + std::to_string(getpid()) + "_" + name;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

}  // namespace

TEST(Credentials, AMadeSecretMatchesItsNameAfterASaveAndLoadAndNothingElseDoes) {
    const std::string path = temp_file("admins.txt");
    std::remove(path.c_str());
    CredentialStore store;
    char alice[kSecretTextSize], bob[kSecretTextSize];
    ASSERT_EQ(credential_add(store, "alice", alice), CredentialResult::Ok);
    ASSERT_EQ(credential_add(store, "bob", bob), CredentialResult::Ok);
    EXPECT_EQ(std::string(alice).size(), 32u);  // 192 bits, base64url
    EXPECT_NE(std::string(alice), std::string(bob));
    ASSERT_EQ(credentials_save(store, path.c_str()), 0);

    // The file holds names and hashes, never a secret, and only its owner may read it.
    const std::string text = read_file(path);
    EXPECT_EQ(text.find(alice), std::string::npos);
    EXPECT_EQ(text.find(bob), std::string::npos);
    EXPECT_NE(text.find("alice "), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CredentialStore loaded;
    // Starts at -1 so that the 0 expected below can only come from the load itself.
    int skipped = -1;
    ASSERT_EQ(credentials_load(loaded, path.c_str(), &skipped), 0);
    EXPECT_EQ(skipped, 0);
    ASSERT_EQ(loaded.count, 2);
    const Credential* a = credential_match(loaded, alice);
    const Credential* b = credential_match(loaded, bob);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a->name, "alice");
    EXPECT_STREQ(b->name, "bob");

    // Same length as the real secret, with only the last character changed; the choice between A
    // and B makes sure it does change. As 32 characters of 6 bits make exactly 192 bits, that
    // character has no spare bits.
    std::string near(alice);
    near.back() = near.back() == 'A' ? 'B' : 'A';
    for (const std::string& wrong : {std::string(), near, std::string(alice) + " ", std::string(alice).substr(1)})
        EXPECT_EQ(credential_match(loaded, wrong), nullptr) << wrong;

    ASSERT_EQ(credential_remove(loaded, "alice"), CredentialResult::Ok);
    EXPECT_EQ(credential_match(loaded, alice), nullptr);
    EXPECT_NE(credential_match(loaded, bob), nullptr);
    std::remove(path.c_str());
}

TEST(Credentials, NamesAreCheckedAndNotRepeated) {
    struct Case {
        const char* name;
        CredentialResult result;
    };
    // The rows share one store and run in order: the second gives Exists only because the first
    // was added. The two long names sit on either side of the limit of 31 characters.
    const Case cases[] = {
        {"ops-1.main_x", CredentialResult::Ok},
        {"ops-1.main_x", CredentialResult::Exists},
        {"", CredentialResult::BadName},
        {"two words", CredentialResult::BadName},
        {"tab\tname", CredentialResult::BadName},
        {"line\nbreak", CredentialResult::BadName},
        {"0123456789012345678901234567890", CredentialResult::Ok},   // 31 characters
        {"01234567890123456789012345678901", CredentialResult::BadName},  // 32
    };
    CredentialStore store;
    for (const Case& c : cases) {
        char secret[kSecretTextSize];
        EXPECT_EQ(credential_add(store, c.name, secret), c.result) << c.name;
    }
    EXPECT_EQ(credential_remove(store, "nobody"), CredentialResult::NotFound);
    // Two rows above were accepted, so filling starts at n2, and the growing count makes each name
    // new. The assertion leaves the test when an add fails; otherwise the count would stand still
    // and the loop would not end.
    while (store.count < kMaxCredentials) {
        char secret[kSecretTextSize];
        ASSERT_EQ(credential_add(store, "n" + std::to_string(store.count), secret), CredentialResult::Ok);
    }
    char secret[kSecretTextSize];
    EXPECT_EQ(credential_add(store, "onemore", secret), CredentialResult::Full);
}

TEST(Credentials, LoadSkipsWhatIsNoCredentialAndAMissingFileIsEmpty) {
    const std::string path = temp_file("hand.txt");
    const std::string hash(64, 'a');
    // The comment and the blank line count neither as entries nor as skipped. Bob, carol, dave,
    // the second alice and the long line make the 5 skipped; the first alice and erin stay.
    write_file(path, "# comment\n\n  alice " + hash + "\r\n" +   // leading blanks and CRLF
                         "bob " + hash.substr(1) + "\n" +           // 63 digits
                         "carol " + hash + " extra\n" +             // trailing word
                         "dave " + std::string(64, 'g') + "\n" +    // not hex
                         "alice " + std::string(64, 'b') + "\n" +   // a name twice
                         std::string(300, 'x') + "\n" +             // a very long line
                         "erin " + hash);                           // no final line break
    CredentialStore store;
    int skipped = 0;
    ASSERT_EQ(credentials_load(store, path.c_str(), &skipped), 0);
    ASSERT_EQ(store.count, 2);
    EXPECT_STREQ(store.entries[0].name, "alice");
    EXPECT_STREQ(store.entries[1].name, "erin");
    EXPECT_EQ(skipped, 5);
    std::remove(path.c_str());

    // The store still holds two entries here, so the count of 0 shows that loading replaces the
    // contents and that a file which is not there counts as success.
    ASSERT_EQ(credentials_load(store, path.c_str(), &skipped), 0);
    EXPECT_EQ(store.count, 0);
}

TEST(Credentials, SavingReplacesTheFileWhole) {
    const std::string path = temp_file("replace.txt");
    write_file(path, "old content that is much longer than what follows, and world-readable\n");
    // Saving must not take over the mode of the old file: 0644 before has to be 0600 after.
    chmod(path.c_str(), 0644);
    CredentialStore store;
    char secret[kSecretTextSize];
    ASSERT_EQ(credential_add(store, "x", secret), CredentialResult::Ok);
    ASSERT_EQ(credentials_save(store, path.c_str()), 0);
    const std::string text = read_file(path);
    EXPECT_EQ(text.find("old content"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(access((path + ".new").c_str(), F_OK), 0);
    std::remove(path.c_str());
    // A folder that does not exist: an error, nothing written.
    EXPECT_EQ(credentials_save(store, (temp_file("nofolder") + "/admins.txt").c_str()), -1);
}

TEST(FailedAttempts, TheLimitWithinAMinuteBlocksForTheGivenTimeAndAddressesAreApart) {
    FailedAttempts a;
    const uint32_t one = 0x0100007f, two = 0x0200007f;
    // The arguments after the address are the time, the limit and the length of the block.
    // Failures at seconds 1 to 4 stay below the limit of 5; the one at second 5 reaches it and
    // blocks for 60, so 64.9 is still blocked and 65.1 is not.
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(attempts_fail(a, one, i, 5, 60)) << i;
    EXPECT_FALSE(attempts_blocked(a, one, 4.5));
    EXPECT_TRUE(attempts_fail(a, one, 5, 5, 60));
    EXPECT_TRUE(attempts_blocked(a, one, 64.9));
    EXPECT_FALSE(attempts_blocked(a, one, 65.1));
    EXPECT_FALSE(attempts_blocked(a, two, 6));
    EXPECT_EQ(attempts_count(a, two, 6), 0);

    // Failures spread over more than a minute never reach the limit.
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(attempts_fail(a, two, 100 + i * 16.0, 5, 60)) << i;

    attempts_forget(a, one);
    EXPECT_EQ(attempts_count(a, one, 6), 0);
}

TEST(FailedAttempts, AFullTableMakesRoomWithTheOldestEntry) {
    FailedAttempts a;
    // Address i + 1 fails at second i, which makes address 1 the oldest and address kAttemptSlots
    // the newest. With a limit of 10, one failure each blocks nobody.
    for (uint32_t i = 0; i < kAttemptSlots; ++i) attempts_fail(a, i + 1, i, 10, 60);
    attempts_fail(a, 1000, 100, 10, 60);
    EXPECT_EQ(attempts_count(a, 1, 100), 0);  // the oldest went
    EXPECT_EQ(attempts_count(a, 1000, 100), 1);
    EXPECT_EQ(attempts_count(a, kAttemptSlots, 100), 1);
}
