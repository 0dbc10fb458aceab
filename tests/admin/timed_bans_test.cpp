/*
 * Checks temporary address bans from the text an admin types to the file they are kept in.
 * Durations, address ranges and UTC times are parsed first, then bans are added, looked up,
 * expired and removed in memory, and finally saved and loaded again. Times are passed in as plain
 * seconds, so no test waits or depends on the clock. The file tests write to a temporary directory
 * and remove their files at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "admin/timed_bans.h"
#include "platform/ipv4.h"

namespace {

// The process id in the name keeps two test runs on one machine from overwriting each other's
// files.
std::string temp_file(const std::string& name) {
    return ::testing::TempDir() + "vxg_tbans_" + std::to_string(getpid()) + "_" + name;
}

// Binary mode keeps line breaks as they are, so the expected file content can be compared byte for
// byte.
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

// Uses EXPECT because GoogleTest's fatal assertions need a function that returns void. A mistyped
// range is therefore reported, but the calling test goes on.
AddressRange range(const char* text) {
    AddressRange r;
    EXPECT_TRUE(parse_address_range(text, &r)) << text;
    return r;
}

}  // namespace

// A number must be followed by exactly one known unit. There is an upper limit as well: 3650 days,
// or 315360000 seconds, passes while 1000000000 seconds does not. The longest number is 2 to the
// power 64, which would wrap to 0 in 64 bits and has to be caught while the digits are read.
TEST(TimedBans, Durations) {
    struct Case {
        const char* text;
        bool ok;
        int64_t seconds;
    };
    const Case cases[] = {
        {"10s", true, 10},         {"30m", true, 1800},        {"2h", true, 7200},
        {"7d", true, 604800},      {"2w", true, 1209600},      {"3650d", true, 3650 * 86400LL},
        {"0m", false, 0},          {"", false, 0},             {"m", false, 0},
        {"5", false, 0},           {"5x", false, 0},           {"5mm", false, 0},
        {"-5m", false, 0},         {"5 m", false, 0},          {"1000000000s", false, 0},
        {"99999999d", false, 0},   {"18446744073709551616s", false, 0},
    };
    for (const Case& c : cases) {
        int64_t s = -1;
        EXPECT_EQ(parse_duration(c.text, &s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
    }
}

TEST(TimedBans, AddressesAndRanges) {
    struct Case {
        const char* text;
        bool ok;
        const char* canonical;
    };
    const Case cases[] = {
        {"203.0.113.7", true, "203.0.113.7"},
        {"203.0.113.0/24", true, "203.0.113.0/24"},
        {"203.0.113.77/24", true, "203.0.113.0/24"},  // host bits cleared
        {"10.1.2.3/8", true, "10.0.0.0/8"},
        {"1.2.3.4/32", true, "1.2.3.4"},
        {"0.0.0.0/0", true, "0.0.0.0/0"},
        {"256.1.1.1", false, ""},
        {"1.2.3", false, ""},
        {"1.2.3.4.5", false, ""},
        {"01.2.3.4", false, ""},
        {"1.2.3.4/33", false, ""},
        {"1.2.3.4/", false, ""},
        {"1.2.3.4/-1", false, ""},
        {" 1.2.3.4", false, ""},
        {"host.example", false, ""},
    };
    for (const Case& c : cases) {
        AddressRange r;
        EXPECT_EQ(parse_address_range(c.text, &r), c.ok) << c.text;
        if (!c.ok) continue;
        char text[20];
        address_range_text(r, text);
        EXPECT_STREQ(text, c.canonical) << c.text;
    }
    const AddressRange net = range("203.0.113.0/24");
    EXPECT_TRUE(address_in_range(ipv4_from_text("203.0.113.0"), net));
    EXPECT_TRUE(address_in_range(ipv4_from_text("203.0.113.255"), net));
    EXPECT_FALSE(address_in_range(ipv4_from_text("203.0.114.1"), net));
    EXPECT_FALSE(address_in_range(ipv4_from_text("113.0.203.1"), net));  // byte order matters
    // Prefix 0 matches every address. It is an edge case because a mask made by shifting a 32-bit
    // value by 32 is undefined in C++.
    EXPECT_TRUE(address_in_range(ipv4_from_text("8.8.8.8"), range("0.0.0.0/0")));
    EXPECT_TRUE(address_in_range(ipv4_from_text("1.2.3.4"), range("1.2.3.4")));
    EXPECT_FALSE(address_in_range(ipv4_from_text("1.2.3.5"), range("1.2.3.4")));
}

TEST(TimedBans, UtcTextRoundTripsAndRefusesNonsense) {
    // Besides the epoch itself, the values cover a leap day in a century year that does have one,
    // and 4102444799, the last second of 2099.
    for (int64_t t : {int64_t{0}, int64_t{951782400} /* 2000-02-29 */, int64_t{1797465600}, int64_t{4102444799}}) {
        char text[24];
        utc_text(t, text);
        int64_t back = -1;
        EXPECT_TRUE(parse_utc_text(text, &back)) << text;
        EXPECT_EQ(back, t) << text;
    }
    char text[24];
    utc_text(951782400, text);
    EXPECT_STREQ(text, "2000-02-29T00:00:00Z");
    int64_t s;
    // The refused texts are a day the month lacks, 29 February in a common year, hour 24, a blank
    // for the T, a missing Z, a trailing blank and nothing at all. A parser that normalised such
    // dates would move the end of a ban without telling anyone.
    for (const char* bad : {"2026-11-31T00:00:00Z", "2026-02-29T00:00:00Z", "2026-12-18T24:00:00Z",
                            "2026-12-18 10:00:00Z", "2026-12-18T10:00:00", "2026-12-18T10:00:00Z ", ""})
        EXPECT_FALSE(parse_utc_text(bad, &s)) << bad;
}

TEST(TimedBans, ABanHoldsUntilItsEndThenExpires) {
    TimedBans bans;
    const uint32_t player = ipv4_from_text("203.0.113.7");
    ASSERT_TRUE(timed_ban_add(bans, range("203.0.113.7"), 1010, "console", "spam"));
    ASSERT_TRUE(timed_ban_add(bans, range("198.51.100.0/24"), 2000, "alice", "a range"));
    // The end is exclusive: a ban until 1010 still holds at 1009 and no longer at 1010.
    EXPECT_NE(timed_ban_find(bans, player, 1000), nullptr);
    EXPECT_NE(timed_ban_find(bans, player, 1009), nullptr);
    EXPECT_EQ(timed_ban_find(bans, player, 1010), nullptr);
    EXPECT_NE(timed_ban_find(bans, ipv4_from_text("198.51.100.200"), 1500), nullptr);

    // The same range again gets the new end, not a second line.
    ASSERT_TRUE(timed_ban_add(bans, range("203.0.113.7"), 5000, "console", "longer"));
    EXPECT_EQ(bans.count, 2);
    EXPECT_STREQ(timed_ban_find(bans, player, 3000)->reason, "longer");

    // At 2500 the range that ended at 2000 goes, and the address renewed until 5000 stays. The
    // result is the number of bans removed.
    EXPECT_EQ(timed_bans_expire(bans, 2500), 1);
    EXPECT_EQ(bans.count, 1);
    // Asks about 1500, a time before that ban's end, so a null shows that the entry is really gone
    // and not merely over.
    EXPECT_EQ(timed_ban_find(bans, ipv4_from_text("198.51.100.200"), 1500), nullptr);
    EXPECT_TRUE(timed_ban_remove(bans, range("203.0.113.7")));
    // Removing the same range twice reports false the second time and leaves the list alone.
    EXPECT_FALSE(timed_ban_remove(bans, range("203.0.113.7")));
    EXPECT_EQ(bans.count, 0);
}

// Tabs separate fields and line breaks separate bans, so both become question marks when they
// occur in a reason. Otherwise a reason could forge a further field or a whole ban. An empty
// reason still gets its tab, which keeps the number of fields constant.
TEST(TimedBans, TheFileRoundTripsAndAReasonCannotAddALineOrField) {
    const std::string path = temp_file("timedbans.txt");
    TimedBans bans;
    ASSERT_TRUE(timed_ban_add(bans, range("203.0.113.0/24"), 1797465600, "alice", "team\tkilling\nand more"));
    ASSERT_TRUE(timed_ban_add(bans, range("1.2.3.4"), 1797465660, "console", ""));
    ASSERT_EQ(timed_bans_save(bans, path.c_str()), 0);
    EXPECT_EQ(read_file(path),
              "# range\tends (UTC)\tby\treason\n"
              "203.0.113.0/24\t2026-12-17T00:00:00Z\talice\tteam?killing?and more\n"
              "1.2.3.4\t2026-12-17T00:01:00Z\tconsole\t\n");
    TimedBans loaded;
    int skipped = -1;
    ASSERT_EQ(timed_bans_load(loaded, path.c_str(), &skipped), 0);
    EXPECT_EQ(skipped, 0);
    ASSERT_EQ(loaded.count, 2);
    EXPECT_EQ(loaded.entries[0].until, 1797465600);
    EXPECT_STREQ(loaded.entries[0].reason, "team?killing?and more");
    // The bare address in the file comes back as a full 32-bit range.
    EXPECT_EQ(loaded.entries[1].range.bits, 32);
    std::remove(path.c_str());
}

TEST(TimedBans, LoadSkipsBrokenLinesAcceptsCrlfAndAMissingFileBansNobody) {
    const std::string path = temp_file("hand.txt");
    // Two lines are good: the first, with a CRLF ending, and the last, without any line break.
    // Four are broken: a date without a time, blanks instead of tabs, an impossible address and a
    // line of 400 characters. The comment and the blank line are not counted as skipped.
    write_file(path,
               "# comment\r\n"
               "\r\n"
               "10.0.0.0/8\t2030-01-01T00:00:00Z\top\thand edited\r\n"
               "10.0.0.1\t2030-01-01\top\tno time\n"
               "10.0.0.1 2030-01-01T00:00:00Z op spaces\n"
               "300.0.0.1\t2030-01-01T00:00:00Z\top\tbad address\n" +
                   std::string(400, 'x') + "\n" + "1.1.1.1\t2030-01-01T00:00:00Z\top\tlast, no line break");
    TimedBans bans;
    int skipped = 0;
    ASSERT_EQ(timed_bans_load(bans, path.c_str(), &skipped), 0);
    ASSERT_EQ(bans.count, 2);
    // The carriage return must not end up in the reason, the last field on the line.
    EXPECT_STREQ(bans.entries[0].reason, "hand edited");
    EXPECT_STREQ(bans.entries[1].reason, "last, no line break");
    EXPECT_EQ(skipped, 4);
    std::remove(path.c_str());
    // Loading into the same list shows that a missing file is no error and that the two bans from
    // before are dropped, not kept.
    ASSERT_EQ(timed_bans_load(bans, path.c_str(), &skipped), 0);
    EXPECT_EQ(bans.count, 0);
}
