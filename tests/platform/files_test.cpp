/*
 * Checks the platform layer against the real system: folders, timer, address parsing and stop
 * signals. Two tests change state of the whole process, the working folder and the stop request,
 * and reset it at their end so that later tests are not affected.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/ipv4.h"
#include "platform/signals.h"
#include "platform/timer.h"
#include "support/temp_folder.h"

namespace {

TEST(Files, ProgramFolderHoldsThisProgram) {
    char folder[4096];
    ASSERT_EQ(platform_program_folder(folder, sizeof folder), 0);
    // Holds only while the test binary is named test_platform.
    EXPECT_EQ(access((std::string(folder) + "/test_platform").c_str(), X_OK), 0) << folder;
    // Too small for the path: the call must fail rather than return a cut one.
    char tiny[4];
    EXPECT_EQ(platform_program_folder(tiny, sizeof tiny), -1);
}

TEST(Files, FoldersAreTestedAndCreated) {
    TempFolder dir;
    std::string sub = dir.file("logs");
    EXPECT_FALSE(platform_folder_exists(sub.c_str()));
    EXPECT_EQ(platform_create_folder(sub.c_str()), 0);
    EXPECT_TRUE(platform_folder_exists(sub.c_str()));
    EXPECT_EQ(platform_create_folder(sub.c_str()), 0);  // already there
    dir.write("plain", "x");
    // A plain file is no folder, so creating one over it fails, unlike over an existing folder.
    EXPECT_FALSE(platform_folder_exists(dir.file("plain").c_str()));
    EXPECT_EQ(platform_create_folder(dir.file("plain").c_str()), -1);
    EXPECT_EQ(platform_create_folder(dir.file("a/b/c").c_str()), -1);  // one level only
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(platform_change_folder(sub.c_str()), 0);
    EXPECT_EQ(platform_change_folder(dir.file("none").c_str()), -1);
    ASSERT_EQ(chdir(here), 0);
}

TEST(Timer, CounterIsMonotonicAndSleepTakesAMillisecond) {
    int64_t a = platform_counter();
    platform_sleep_1ms();
    int64_t b = platform_counter();
    // Ticks per millisecond. Only a lower bound, as a sleep may run long.
    EXPECT_GE(b - a, platform_counter_frequency() / 1000);
    EXPECT_GT(platform_calendar_time(), 1600000000);
}

TEST(Ipv4, TextToNetworkOrderValue) {
    EXPECT_EQ(ipv4_from_text("1.2.3.4"), 1u + 2u * 256 + 3u * 65536 + 4u * 16777216);
    EXPECT_EQ(ipv4_from_text("203.0.113.9"), 203u + 0u * 256 + 113u * 65536 + 9u * 16777216);
    EXPECT_EQ(ipv4_from_text("not an address"), 4294967295u);
    EXPECT_EQ(ipv4_from_text(""), 4294967295u);
    EXPECT_EQ(ipv4_from_text(nullptr), 4294967295u);
}

TEST(Signals, StopRequestIsSeenAndCleared) {
    platform_install_signal_handlers();
    platform_clear_stop_request();
    EXPECT_FALSE(platform_stop_requested());
    // raise returns after the handler has run, so the flag can be checked at once. Without the
    // handlers installed, the signal would end the program.
    raise(SIGTERM);
    EXPECT_TRUE(platform_stop_requested());
    platform_clear_stop_request();
    raise(SIGINT);
    EXPECT_TRUE(platform_stop_requested());
    platform_clear_stop_request();
}

}  // namespace
