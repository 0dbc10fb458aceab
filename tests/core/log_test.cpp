/*
 * Writes lines through the log and compares the whole file with the exact text expected. The
 * fixture gives each test its own folder and one log, and reading the result closes that log, so a
 * test that goes on writing must open it again. The cases cover length limits, tags, appending, a
 * log that is not open, and texts holding percent signs or control characters.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/texts.h"
#include "text_test_util.h"

using texttest::read_file;

namespace {

class LogTest : public texttest::TempDirTest {
protected:
    // The log is closed before the base class clears up the folder that holds its file.
    void TearDown() override {
        log_close(log_);
        TempDirTest::TearDown();
    }
    // Closing first puts any buffered lines into the file before it is read.
    std::string logged() {
        log_close(log_);
        return read_file(dir_ / "server.log");
    }
    Log log_;
};

TEST_F(LogTest, LongLinesAreCutTo1022Characters) {
    struct Case { size_t text_length; size_t kept; };
    // The tag and its space take 7 of the 1022 characters, which leaves 1015 for the text; 1015
    // and 1016 lie on either side of the cut.
    const Case cases[] = {{10, 10}, {1014, 1014}, {1015, 1015}, {1016, 1015}, {1500, 1015}, {5000, 1015}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text_length);
        std::filesystem::remove(dir_ / "server.log");
        ASSERT_TRUE(log_open(log_, "server.log"));
        const std::string text(c.text_length, 'x');
        log_info(log_, "%s", text.c_str());
        EXPECT_EQ(logged(), "[INFO] " + std::string(c.kept, 'x') + "\n");
    }
}

TEST_F(LogTest, OverlongFormatsAreDroppedOrCut) {
    struct Case { std::string tag; std::string format; std::string expect; };
    const std::string a1015(1015, 'a');
    // The limit counts tag plus format without the space between them: 6 + 1019 = 1025 is dropped
    // and 6 + 1018 = 1024 is written. The last case also totals 1024, and its first 1022
    // characters end just before the percent sign.
    const Case cases[] = {
        // tag + format > 1024: dropped
        {"[INFO]", std::string(1019, 'a'), ""},
        // a tag of 1024 characters: dropped
        {std::string(1024, 'T'), "", ""},
        // exactly 1024: written, cut like any long line
        {"[INFO]", std::string(1018, 'a'), "[INFO] " + a1015 + "\n"},
        // the cut falls inside a conversion: the conversion goes, nothing is read for it
        {"T", std::string(1020, 'a') + "%n" + "b", "T " + std::string(1020, 'a') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.size());
        std::filesystem::remove(dir_ / "server.log");
        ASSERT_TRUE(log_open(log_, "server.log"));
        // The 0 is a spare argument that no case should read.
        log_write(log_, c.tag.c_str(), c.format.c_str(), 0);
        EXPECT_EQ(logged(), c.expect);
    }
}

TEST_F(LogTest, EachLevelHasItsTag) {
    ASSERT_TRUE(log_open(log_, "server.log"));
    log_debug(log_, "a %d", 1);
    log_info(log_, "b %s", "x");
    log_warn(log_, "c");
    log_error(log_, "d");
    log_fatal(log_, "e");
    EXPECT_EQ(logged(), "[DEBUG] a 1\n[INFO] b x\n[WARN] c\n[ERROR] d\n[FATAL] e\n");
}

TEST_F(LogTest, OpensAppendAcrossRuns) {
    texttest::write_file(dir_ / "server.log", "[INFO] earlier\n");
    for (const char* line : {"first", "second"}) {
        ASSERT_TRUE(log_open(log_, "server.log"));
        EXPECT_TRUE(log_open(log_, "server.log"));  // already open: nothing changes
        log_info(log_, "%s", line);
        log_close(log_);
    }
    // Each line appears once, so the second open added no second writer, and the line from before
    // the test is still first.
    EXPECT_EQ(read_file(dir_ / "server.log"), "[INFO] earlier\n[INFO] first\n[INFO] second\n");
}

TEST_F(LogTest, NothingIsWrittenUnlessOpen) {
    // Logging off: the log is never opened, and no file appears.
    log_info(log_, "%s", "lost");
    log_close(log_);
    EXPECT_EQ(log_.state, 0);  // still never opened
    // A file that cannot be opened: the server runs on without a log.
    EXPECT_FALSE(log_open(log_, "no-such-folder/server.log"));
    log_info(log_, "%s", "lost");
    log_close(log_);
    // After closing, writes go nowhere.
    log_info(log_, "%s", "lost");
    // An empty folder also shows that the failed open did not create the missing subfolder.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(LogTest, ConsoleTextsAreLoggedUnchanged) {
    ASSERT_TRUE(log_open(log_, "server.log"));
    testing::internal::CaptureStdout();
    // The text must be handed on as data: used as a format, its %s would read an argument that was
    // never passed.
    console_print(log_, "ab%sc left the game. 100%");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nab%sc left the game. 100%\n");
    EXPECT_EQ(logged(), "[INFO] ab%sc left the game. 100%\n");
}

TEST_F(LogTest, NameCannotForgeALogLineOrDriveTheTerminal) {
    // A language file holding just the one text the test needs, so the result does not depend on
    // the real translations.
    texttest::write_file(dir_ / "languages/VxgLang-EN.bin",
                         texttest::make_image({{53, 4, "%s left the game."}}, 60));
    auto texts = std::make_unique<Texts>();
    load_language(*texts, "VxgLang", 0);
    ASSERT_TRUE(log_open(log_, "server.log"));
    testing::internal::CaptureStdout();
    // The newline, escape and carriage return in the name each become a question mark, so the
    // output stays one line. Printable characters such as the brackets are left as they are.
    console_print(log_, get_text(*texts, 53, "Bob\n[INFO] Alice was given admin rights\x1b[2J\r"));
    free_language(*texts);
    const std::string expect = "Bob?[INFO] Alice was given admin rights?[2J? left the game.";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n" + expect + "\n");
    EXPECT_EQ(logged(), "[INFO] " + expect + "\n");
}

}  // namespace
