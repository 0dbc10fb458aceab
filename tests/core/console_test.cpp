// The operator's command line: editing keys and the stop words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/server.h"
#include "support/temp_folder.h"
#include "support/test_language.h"

namespace {

class ConsoleLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.enter());
        ASSERT_TRUE(write_test_language(dir.path(), core_test_texts()));
        load_language(s->texts, "VxgLang", 0);
        ASSERT_EQ(pipe(fds), 0);
        s->console.fd = fds[0];
        console_open(s->console);
    }
    void TearDown() override {
        free_language(s->texts);
        close(fds[0]);
        close(fds[1]);
    }

    // Types the bytes and hands every waiting key to the handler. Returns -1
    // as soon as the handler does, and the console output in `out`.
    int type(const std::string& bytes, std::string* out = nullptr) {
        EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        testing::internal::CaptureStdout();
        int r = 0;
        while (r == 0 && console_key_waiting(s->console)) r = console_handle_key(*s);
        std::string o = testing::internal::GetCapturedStdout();
        if (out) *out = o;
        return r;
    }

    TempFolder dir;
    std::unique_ptr<Server> s = std::make_unique<Server>();
    int fds[2] = {-1, -1};
};

TEST_F(ConsoleLine, QuitAndExitStopExactly) {
    struct Case {
        const char* typed;
        int result;
        bool unrecognised;
    };
    const Case cases[] = {
        {"quit\n", -1, false},    {"exit\n", -1, false},  {"quit \n", 0, true}, {"QUIT\n", 0, true},
        {"quitx\b\n", -1, false}, {"qu\bxit\n", 0, true}, {"\n\n", 0, false},   {"hello\n", 0, true},
    };
    for (const Case& c : cases) {
        s->admin.command_line[0] = 0;
        std::string out;
        EXPECT_EQ(type(c.typed, &out), c.result) << c.typed;
        EXPECT_EQ(out.find("\nT35\n") != std::string::npos, c.unrecognised) << c.typed;
        if (c.result == 0) {
            EXPECT_STREQ(s->admin.command_line, "") << c.typed;
        }
    }
}

TEST_F(ConsoleLine, EditingKeys) {
    std::string out;
    type("abc\b", &out);
    EXPECT_STREQ(s->admin.command_line, "ab");
    EXPECT_EQ(out, "\nab");  // the rest of the line, on a line of its own
    type("\b\b\b\b", &out);  // backspace on an empty line changes nothing
    EXPECT_STREQ(s->admin.command_line, "");
    EXPECT_EQ(out, "\na\n");
    type(std::string(70, 'k'));
    EXPECT_EQ(std::strlen(s->admin.command_line), 63u);  // the rest is dropped
    type(std::string("\0", 1));  // a zero key is ignored
    EXPECT_EQ(std::strlen(s->admin.command_line), 63u);
}

}  // namespace
