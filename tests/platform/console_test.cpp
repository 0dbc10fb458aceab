/*
 * Feeds the console layer from a pipe, where input can end, and from a pseudo-terminal, where keys
 * are typed one at a time. Either way the descriptor is set, console_open is called, and
 * console_key_waiting is asked before each console_read_key, so an empty input cannot hang a test.
 * The pipe tests cover line ends, end of input and the scan functions; the terminal tests cover
 * key codes, echo and the restoring of terminal settings.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/deadline.h"

namespace {

// A console reading from a pipe that holds `bytes`; closed unless keep_open.
struct PipeInput {
    // -1 marks an end that is not open.
    int fds[2] = {-1, -1};
    Console c;
    PipeInput(const std::string& bytes, bool keep_open = false) {
        if (pipe(fds) != 0) return;
        if (!bytes.empty()) {
            // Nobody reads yet, so the bytes must fit in the pipe's buffer or this write would
            // block.
            EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        if (!keep_open) {
            // With the last write end closed, the reader meets end of input after the bytes
            // instead of waiting for more.
            close(fds[1]);
            fds[1] = -1;
        }
        c.fd = fds[0];
        console_open(c);
    }
    ~PipeInput() {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    std::vector<int> keys() {
        std::vector<int> k;
        while (console_key_waiting(c)) k.push_back(console_read_key(c));
        return k;
    }
};

TEST(PipeConsole, DeliversLinesAsKeysWithEnterAtEachEnd) {
    struct Case {
        std::string bytes;
        std::vector<int> keys;
    };
    // A \r\n pair gives one 13, not two. End of input adds a 13 only after an unfinished line:
    // "last line" gets one, "\n" stays at a single 13 and "" gives none.
    const Case cases[] = {
        {"ab\ncd\n", {'a', 'b', 13, 'c', 'd', 13}},
        {"ab\r\n", {'a', 'b', 13}},
        {"last line", {'l', 'a', 's', 't', ' ', 'l', 'i', 'n', 'e', 13}},  // no line break at the end
        {"\n", {13}},
        {"x\by", {'x', 8, 'y', 13}},
        {"", {}},
    };
    for (const Case& k : cases) {
        PipeInput in(k.bytes);
        EXPECT_EQ(in.keys(), k.keys) << k.bytes;
        EXPECT_FALSE(console_key_waiting(in.c));  // after the end: never again
        EXPECT_EQ(in.c.eof, 1);
    }
}

TEST(PipeConsole, OpenInputWithNothingTypedHasNoKeyWaiting) {
    // Empty but open must differ from ended: eof stays 0, so the q written later still arrives.
    PipeInput in("", true);
    EXPECT_FALSE(console_key_waiting(in.c));
    EXPECT_EQ(in.c.eof, 0);
    ASSERT_EQ(write(in.fds[1], "q", 1), 1);
    EXPECT_TRUE(console_key_waiting(in.c));
    EXPECT_EQ(console_read_key(in.c), 'q');
    EXPECT_FALSE(console_key_waiting(in.c));
}

// The second call checks that end of input does not turn into a key on a later look.
TEST(PipeConsole, DevNullEndsAtOnce) {
    Console c;
    c.fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(c.fd, 0);
    console_open(c);
    EXPECT_FALSE(console_key_waiting(c));
    EXPECT_FALSE(console_key_waiting(c));
    close(c.fd);
}

bool digit_or_letter(int ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z'); }

TEST(PipeConsole, ScansSkipWhiteSpaceAndLeaveTheRest) {
    // The scans return 1 for an item read, 0 when the next character does not fit, which then
    // stays unread, and -1 at end of input.
    PipeInput in("  \n\n abc-def\n  42x\n-7\n toolongword\n");
    // Seven characters and the terminator fill this exactly, so 7 is the largest limit to pass.
    char out[8];
    EXPECT_EQ(console_scan_set(in.c, out, 7, digit_or_letter), 1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(console_scan_set(in.c, out, 7, digit_or_letter), 0);  // '-' stays
    // Drops "-def" and its line end, so the next scan starts at "  42x".
    console_discard_line(in.c);
    uint32_t n = 0;
    // Stops at the x, which the word scan below then returns.
    EXPECT_EQ(console_scan_unsigned(in.c, n), 1);
    EXPECT_EQ(n, 42u);
    EXPECT_EQ(console_scan_word(in.c, out, 7), 1);
    EXPECT_STREQ(out, "x");
    EXPECT_EQ(console_scan_unsigned(in.c, n), 0);  // no number: "-7" stays
    EXPECT_EQ(console_scan_word(in.c, out, 7), 1);
    EXPECT_STREQ(out, "-7");
    EXPECT_EQ(console_scan_word(in.c, out, 7), 1);
    EXPECT_STREQ(out, "toolong");  // the rest of the word is the next read
    EXPECT_EQ(console_scan_word(in.c, out, 7), 1);
    EXPECT_STREQ(out, "word");
    // Only the last line break is left; skipping it reaches the end, hence -1 and not 0.
    EXPECT_EQ(console_scan_word(in.c, out, 7), -1);
    EXPECT_EQ(console_scan_unsigned(in.c, n), -1);
}

TEST(PipeConsole, HugeNumbersSaturate) {
    // Twenty digits overflow even 64 bits, so a wider accumulator alone would not give the right
    // answer.
    PipeInput in("99999999999999999999\n");
    uint32_t n = 0;
    EXPECT_EQ(console_scan_unsigned(in.c, n), 1);
    EXPECT_EQ(n, 0xffffffffu);
}

TEST(PipeConsole, KeyWaitDoesNotBlockWithoutATerminal) {
    PipeInput in("", true);  // open and empty: a blocking read would hang here
    testing::internal::CaptureStdout();
    console_wait_key(in.c);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Press any key"), std::string::npos);
}

// A pseudo-terminal stands in for the operator's terminal.
class TerminalConsole : public ::testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test program's controlling
        // terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        c.fd = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(c.fd, 0);
        // Taken before console_open, so the later comparison is with untouched settings.
        ASSERT_EQ(tcgetattr(c.fd, &before), 0);
        console_open(c);
    }
    void TearDown() override {
        // Also runs after a test that has already ended key mode, so a second call must do no
        // harm.
        console_keys_end(c);
        close(c.fd);
        close(master);
    }
    // Writing to the master side acts as typing. On a timeout this just returns, and the caller's
    // key comparison fails.
    void press(const std::string& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Let the line discipline pass the bytes on.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
        while (!console_key_waiting(c) && std::chrono::steady_clock::now() < deadline) usleep(1000);
    }
    int master = -1;
    Console c;
    termios before{};
};

TEST_F(TerminalConsole, KeysArriveUnbufferedWithEnterAndBackspaceCodes) {
    EXPECT_EQ(c.is_tty, 1);
    console_keys_begin(c);
    struct Case {
        std::string bytes;
        std::vector<int> keys;
    };
    // Both codes a Backspace key may send become 8. An escape sequence must be swallowed whole, or
    // its letters would show up as typed keys.
    const Case cases[] = {
        {"a", {'a'}},  // no Enter needed: unbuffered
        {"\r", {13}},
        {"\n", {13}},
        {"\x7f", {8}},
        {"\b", {8}},
        {"\x1b[A", {0}},  // an arrow key is one ignored key
        {"\x1bOP", {0}},  // so is a function key
    };
    testing::internal::CaptureStdout();
    for (const Case& k : cases) {
        press(k.bytes);
        std::vector<int> got;
        while (console_key_waiting(c)) got.push_back(console_read_key(c));
        EXPECT_EQ(got, k.keys) << k.bytes;
    }
    std::string echoed = testing::internal::GetCapturedStdout();
    // One a, a \r for each of the two Enters and a \b for each of the two Backspaces; the escape
    // sequences echo nothing.
    EXPECT_EQ(echoed, "a\r\r\b\b");
}

TEST_F(TerminalConsole, TerminalIsRestoredAfterKeys) {
    console_keys_begin(c);
    termios during{};
    ASSERT_EQ(tcgetattr(c.fd, &during), 0);
    // ICANON off delivers keys without Enter; ECHO off keeps the terminal from repeating what the
    // console echoes itself.
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    console_keys_end(c);
    termios after{};
    ASSERT_EQ(tcgetattr(c.fd, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

}  // namespace
