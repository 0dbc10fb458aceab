/*
 * Checks the address lists kept in text files by writing exact bytes, calling the list functions
 * and comparing the answers or the bytes left behind. An entry is added from a player's address
 * and name, found by the first word of its line and removed by address. The tests of adding and
 * removing ask the reader as well, since all three have to agree on what counts as a line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "admin/lists.h"
#include "game/player.h"
#include "net/net_test_support.h"

using nettest::ipv4;

namespace {

// Tests run in parallel, each in a process of its own: names carry the pid.
std::string temp_file(const std::string& name) {
    return ::testing::TempDir() + "vxg_lists_" + std::to_string(getpid()) + "_" + name;
}

void write_file(const std::string& path, const std::string& content) {
    // Binary mode keeps the CRLF line ends of the cases as they are written.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST(Lists, ContainsMatchesTheFirstWordExactly) {
    struct Case {
        const char* name;
        std::string content;
        bool listed;  // is 10.0.0.7 listed?
    } cases[] = {
        {"empty", "", false},
        {"comments only", "# nobody\n   # still nobody\n\n", false},
        {"address with comment", "10.0.0.7\t# someone\n", true},
        {"longer address", "10.0.0.70\n", false},
        {"prefix of the address", "10.0.0.\n", false},
        {"leading blanks", "   \t10.0.0.7 trailing words\n", true},
        {"crlf line ends", "1.2.3.4\r\n10.0.0.7\r\n", true},
        {"no final line break", "\n1.2.3.4\t# a\n10.0.0.7\t# b", true},
        {"commented out", "#10.0.0.7\n", false},
        {"leading zeros", "10.0.0.07\n", false},
        {"long line continues as its own line", std::string(63, 'x') + "10.0.0.7\n", true},
        {"long word", std::string(62, 'x') + "10.0.0.7\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_file("contains.txt");
        write_file(path, c.content);
        EXPECT_EQ(list_contains_address(path.c_str(), ipv4(10, 0, 0, 7)), c.listed);
        std::remove(path.c_str());
    }
}

TEST(Lists, MissingFileListsNobody) {
    EXPECT_FALSE(list_contains_address("/nonexistent/folder/banlist.txt", ipv4(10, 0, 0, 7)));
}

TEST(Lists, AddAppendsOneEntryPerPlayerAndIsReadBack) {
    const std::string path = temp_file("add.txt");
    std::remove(path.c_str());
    auto peer_a = nettest::fake_peer(ipv4(10, 0, 0, 7));
    auto peer_b = nettest::fake_peer(ipv4(192, 168, 1, 20));
    Player a;
    a.peer = peer_a.get();
    std::strcpy(a.name, "Alice");
    Player b;
    b.peer = peer_b.get();
    std::strcpy(b.name, "Bob");
    list_add_player(path.c_str(), a);
    list_add_player(path.c_str(), b);
    // Each entry begins with its line break instead of ending with one, so an entry added after a
    // last line without a break still gets a line of its own.
    EXPECT_EQ(read_file(path), "\n10.0.0.7\t# Alice\n192.168.1.20\t# Bob");
    EXPECT_TRUE(list_contains_address(path.c_str(), ipv4(10, 0, 0, 7)));
    EXPECT_TRUE(list_contains_address(path.c_str(), ipv4(192, 168, 1, 20)));
    EXPECT_FALSE(list_contains_address(path.c_str(), ipv4(10, 0, 0, 70)));
    std::remove(path.c_str());
}

// A name is a comment: its line breaks must not start a new entry.
TEST(Lists, ControlCharactersOfNamesCannotAddAnAddress) {
    const std::string path = temp_file("inject.txt");
    std::remove(path.c_str());
    auto peer = nettest::fake_peer(ipv4(10, 0, 0, 7));
    Player p;
    p.peer = peer.get();
    // Copies 13 bytes: twelve characters and the terminating null.
    std::memcpy(p.name, "x\n1.2.3.4\r\t\x1b", 13);
    list_add_player(path.c_str(), p);
    // Each control character becomes one question mark, so the break after the x is gone and the
    // address in the name stays inside the comment.
    EXPECT_EQ(read_file(path), "\n10.0.0.7\t# x?1.2.3.4???");
    EXPECT_FALSE(list_contains_address(path.c_str(), ipv4(1, 2, 3, 4)));
    EXPECT_EQ(std::string(p.name), "x\n1.2.3.4\r\t\x1b");  // the player keeps his name
    std::remove(path.c_str());
}

TEST(Lists, RemoveTakesOutEveryLineOfTheAddressAndKeepsTheRestByteForByte) {
    // Removing the last entry also takes the line break before it, so the file ends without one,
    // just as after an add. The long line counts as one removal and its x's go too, although the
    // reader sees the address as a piece of its own.
    struct Case {
        const char* name;
        std::string before;
        int removed;
        std::string after;
    } cases[] = {
        {"written by the server", "\n10.0.0.7\t# Alice\n192.168.1.20\t# Bob", 1, "\n192.168.1.20\t# Bob"},
        {"last entry", "\n192.168.1.20\t# Bob\n10.0.0.7\t# Alice", 1, "\n192.168.1.20\t# Bob"},
        {"twice, crlf, leading blanks", "10.0.0.7\r\n# keep me\r\n  10.0.0.7 again\r\n1.2.3.4\r\n", 2,
         "# keep me\r\n1.2.3.4\r\n"},
        {"similar addresses stay", "10.0.0.70\n10.0.0.\n#10.0.0.7\n", 0, "10.0.0.70\n10.0.0.\n#10.0.0.7\n"},
        {"as the reader takes a long line", std::string(63, 'x') + "10.0.0.7\n1.2.3.4\n", 1, "1.2.3.4\n"},
        {"empty", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_file("remove.txt");
        write_file(path, c.before);
        EXPECT_EQ(list_remove_address(path.c_str(), ipv4(10, 0, 0, 7)), c.removed);
        EXPECT_EQ(read_file(path), c.after);
        EXPECT_FALSE(list_contains_address(path.c_str(), ipv4(10, 0, 0, 7)));
        std::remove(path.c_str());
    }
    // A missing file counts as nothing removed, not as an error.
    EXPECT_EQ(list_remove_address("/nonexistent/folder/banlist.txt", ipv4(10, 0, 0, 7)), 0);
}
