/*
 * Builds small language files, loads them with load_language and checks what get_text makes of
 * their entries. A file is a magic, a count, a table of entry words and the texts; an entry word
 * holds the text's offset and a kind. get_text hands out a text only if its entry lies within the
 * file, its kind suits the arguments and its conversions match their types; otherwise the result
 * is an empty string. The fixture keeps one Texts object, so each load in a test replaces the one
 * before.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/text_format.h"
#include "core/texts.h"
#include "text_test_util.h"

using texttest::Entry;
using texttest::make_image;
using texttest::write_file;

namespace {

// Fetches text `id` with sample arguments of the types the server passes.
const char* fetch(Texts& t, int id) {
    // The signature has one letter per argument: i for int, u for unsigned, s for a string. The
    // argument types must follow it, as the text's conversions are checked against it.
    const char* sig = text_signature(id);
    // An id without a signature becomes the empty string here and falls through to the call
    // without arguments.
    const std::string s = sig != nullptr ? sig : "";
    if (s == "i") return get_text(t, id, 7);
    // The largest unsigned value shows a mix-up of signs: printed as a signed int it would be -1.
    if (s == "u") return get_text(t, id, 4294967295u);
    if (s == "s") return get_text(t, id, "Bob");
    if (s == "is") return get_text(t, id, 3, "1.2.3.4");
    if (s == "si") return get_text(t, id, "vxl/a.vxl", 10);
    if (s == "iii") return get_text(t, id, 1, 2, 3);
    return get_text(t, id);
}

class TextsTest : public texttest::TempDirTest {
protected:
    void TearDown() override {
        // Also runs after a test that has already freed the language, so freeing twice has to
        // work.
        free_language(t_);
        TempDirTest::TearDown();
    }
    // code and number must name the same language, since the first picks the file written and the
    // second the file read; the defaults, EN and 0, belong together.
    void load(const std::string& image, const char* code = "EN", uint8_t number = 0) {
        write_file(std::string("languages/VxgLang-") + code + ".bin", image);
        load_language(t_, "VxgLang", number);
    }
    Texts t_;
};

TEST_F(TextsTest, LoaderFailures) {
    struct Case {
        const char* name;
        uint8_t number;
        std::optional<std::string> file;  // languages/VxgLang-EN.bin; none = absent
        const char* message;              // console output; nullptr = any non-empty
        int loaded;
    };
    const std::string good = make_image({{35, 1, "ok"}}, 40);
    // The four count bytes read as a signed number are -1. The length is given because other
    // images built this way contain zero bytes, at which a plain literal would end.
    const std::string negative = std::string("STR0\xff\xff\xff\xff", 8);
    const Case cases[] = {
        {"number above 5", 6, good, "", 0},
        {"number 255", 255, good, "", 0},
        {"missing file", 0, std::nullopt, "File not found.\n", 0},
        {"empty file", 0, std::string(), "", 0},
        {"shorter than the magic", 0, std::string("STR"), "", 0},
        {"wrong magic", 0, std::string("STR1\x01\0\0\0", 8), "", 0},
        {"negative count", 0, negative, "Error in string count!\n", 0},
        {"five bytes", 0, std::string("STR0\x01", 5), "", 1},
        {"good file", 0, good, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the previous case must go, or the missing file case would find one.
        std::filesystem::remove_all("languages");
        std::filesystem::create_directories("languages");
        if (c.file) write_file("languages/VxgLang-EN.bin", *c.file);
        testing::internal::CaptureStdout();
        load_language(t_, "VxgLang", c.number);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(t_.loaded, c.loaded);
        // Loaded does not mean that there are texts: the five byte file loads, but only the good
        // one has text 35.
        EXPECT_EQ(std::string(get_text(t_, 35)), c.loaded && c.file == good ? "ok" : "");
        EXPECT_EQ(std::string(t_.yes_no, 4), "YyNn");
    }
}

TEST_F(TextsTest, UnreadableFileIsNotLoaded) {
    // On Linux a folder can be opened for reading and fails only at the read, so this reaches a
    // different failure from a missing file.
    std::filesystem::create_directories("languages/VxgLang-EN.bin");  // a folder, not a file
    testing::internal::CaptureStdout();
    load_language(t_, "VxgLang", 0);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(t_.loaded, 0);
    EXPECT_STREQ(get_text(t_, 35), "");
}

TEST_F(TextsTest, FiveByteFileGetsEightByteImageAndNoTexts) {
    load(std::string("STR0\x05", 5));
    ASSERT_EQ(t_.loaded, 1);
    EXPECT_EQ(t_.image_size, 5u);
    // Room is reserved in whole words with at least one byte to spare: 5 bytes get 8, and 160
    // bytes get 164 in the test of the unterminated text.
    EXPECT_EQ(t_.image_capacity, 8u);
    // Even with the lone count byte taken as 5, the file ends before the first entry word.
    for (int id = 0; id < 5; ++id) EXPECT_STREQ(get_text(t_, id), "");
}

TEST_F(TextsTest, LanguageNumberSelectsItsFile) {
    const char* codes[] = {"EN", "DE", "FR", "BR_PT", "ES", "IT"};
    // All files exist before the first load, and each text is its own code, so a wrong choice of
    // file shows up as another code.
    for (const char* code : codes) write_file(std::string("languages/VxgLang-") + code + ".bin",
                                              make_image({{35, 1, code}}, 36));
    for (uint8_t n = 0; n < 6; ++n) {
        load_language(t_, "VxgLang", n);
        EXPECT_STREQ(get_text(t_, 35), codes[n]);
    }
}

TEST_F(TextsTest, KindDecidesWhetherATextIsUsable) {
    // Text 35 takes no arguments: any kind with an argument count serves.
    // Text 45 takes one int: only the one-argument kinds do.
    struct Case { uint32_t kind; bool plain_usable; bool int_usable; };
    // Kinds 2, 4 and 9 serve both texts; 0, 10 and 255 serve neither.
    const Case cases[] = {
        {0, false, false}, {1, true, false}, {2, true, true},   {3, true, false},
        {4, true, true},   {5, true, false}, {6, true, false},  {7, true, false},
        {8, true, false},  {9, true, true},  {10, false, false}, {255, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The count is 46 because ids start at 0 and the highest one used is 45.
        load(make_image({{35, c.kind, "plain"}, {45, c.kind, "%d to go"}}, 46));
        EXPECT_STREQ(get_text(t_, 35), c.plain_usable ? "plain" : "");
        EXPECT_STREQ(get_text(t_, 45, 4), c.int_usable ? "4 to go" : "");
    }
}

TEST_F(TextsTest, EntryOffsetAndKindComeFromTheEntryWord) {
    // Entry of text 45: kind 2 in the top byte, offset 64 in the low 24 bits.
    std::string image(80, '\0');
    image.replace(0, 4, "STR0");
    texttest::put_u32(image, 4, 46);
    // The table now ends at 8 + 184 = 192. The added bytes are zero, and so are those from 72 on,
    // which end the text placed at 64.
    image.resize(8 + 4 * 46);
    // The word at 8 + 180 = 188 becomes 0x02000040. Offset 64 falls on the words of entries 14 and
    // 15, which this test does not use.
    texttest::put_u32(image, 8 + 4 * 45, (2u << 24) | 64u);
    image.replace(64, 8, "%d votes");  // lies inside the table; the offset is all that counts
    load(image);
    EXPECT_STREQ(get_text(t_, 45, 12), "12 votes");
}

TEST_F(TextsTest, PercentSigns) {
    load(make_image({{35, 1, "100%%"}, {53, 4, "%s left."}}, 60));
    // A text without arguments is formatted too, so a doubled percent sign becomes a single one.
    EXPECT_STREQ(get_text(t_, 35), "100%");
    EXPECT_STREQ(get_text(t_, 53, "ab%sc"), "ab%sc left.");
    // Percent signs in an argument are copied as they are; only the catalogue's text is read as a
    // format.
    EXPECT_STREQ(get_text(t_, 53, "%n%n%s%d"), "%n%n%s%d left.");
}

TEST_F(TextsTest, ConversionsMustFitTheArguments) {
    struct Case { int id; const char* text; const char* expect; };  // "" = refused
    // In the refused part, %n would write to memory, a star would take a further argument for the
    // width or precision, and %05s and %#d join flags to conversions for which C defines no
    // result. %s %d has the right types for text 52 but in the wrong order.
    const Case cases[] = {
        // accepted
        {53, "%s left", "Bob left"},
        {53, "[%-5s]", "[Bob  ]"},
        {53, "[%.2s]", "[Bo]"},
        {45, "%d", "7"},
        {23, "%04x|%+d|%#o", "0001|+2|03"},
        {73, "%u", "4294967295"},
        {73, "%X", "FFFFFFFF"},
        {52, "%d at %s", "3 at 1.2.3.4"},
        {42, "to %s", "to vxl/a.vxl"},  // a trailing argument may be left out
        {23, "%d,%d,%d", "1,2,3"},
        {35, "50%% done", "50% done"},
        {1, "unused id, plain text", "unused id, plain text"},
        // refused: the text would read an argument that is not there or not of its type
        {53, "%d", ""},
        {53, "%s %s", ""},
        {53, "%n", ""},
        {53, "%*s", ""},
        {53, "%.*s", ""},
        {53, "%1$s", ""},
        {53, "%ls", ""},
        {53, "%1000s", ""},
        {53, "%05s", ""},
        {45, "%c", ""},
        {45, "%f", ""},
        {45, "%s", ""},
        {45, "%p", ""},
        {45, "%ld", ""},
        {45, "%5%", ""},
        {45, "%#d", ""},
        {73, "%d", ""},
        {52, "%s %d", ""},
        {35, "%d", ""},
        {35, "50%", ""},
        {1, "%s", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.text);
        const char* sig = text_signature(c.id);
        // The kind is made to fit the signature, so that a refusal can come only from the
        // conversions. Ids without a signature get kind 1, which serves texts without arguments.
        const uint32_t kind = sig ? static_cast<uint32_t>(text_kind_for_signature(sig)) : 1u;
        load(make_image({{c.id, kind, c.text}}, 96));
        EXPECT_STREQ(fetch(t_, c.id), c.expect);
    }
}

TEST_F(TextsTest, ControlCharactersInArgumentsAreReplaced) {
    // Each control character becomes one question mark, so the length stays the same: escape, line
    // break, carriage return and 0x7f give four.
    load(make_image({{53, 4, "[%s]\tleft\n"}}, 60));
    // The catalogue's own tab and line break stay; the name's do not.
    EXPECT_STREQ(get_text(t_, 53, "a\x1b[31mb\nc\r\x7f"), "[a?[31mb?c??]\tleft\n");
    // A null string prints as nothing. The cast gives the argument the string type that text 53
    // expects.
    EXPECT_STREQ(get_text(t_, 53, static_cast<const char*>(nullptr)), "[]\tleft\n");
}

TEST_F(TextsTest, UnterminatedLastTextEndsAtTheFileEnd) {
    // 8 + 4 * 36 = 152 bytes of table, then "ok\0" (3) and "abcde" (5): 160
    // bytes, a multiple of 4, and the last text has no zero byte.
    const std::string image = make_image({{35, 1, "ok"}, {9, 1, "abcde"}}, 36, false);
    // At a multiple of 4, rounding the size up would add nothing and leave no room for a closing
    // zero byte, so the check below wants four bytes more.
    ASSERT_EQ(image.size() % 4, 0u);
    load(image);
    EXPECT_EQ(t_.image_capacity, image.size() + 4);
    EXPECT_STREQ(get_text(t_, 9), "abcde");
}

TEST_F(TextsTest, EntriesAndOffsetsOutsideTheFileGiveEmptyTexts) {
    std::string image = make_image({{35, 1, "ok"}}, 40);
    // The file has 8 + 160 + 3 = 171 bytes. The entry word of id 50 would be at 208, past the end
    // although below the claimed count; id 35 must still work.
    texttest::put_u32(image, 4, 100000);  // the table claims more entries than the file holds
    texttest::put_u32(image, 8 + 4 * 9, (1u << 24) | static_cast<uint32_t>(image.size()));  // offset at the end
    load(image);
    EXPECT_STREQ(get_text(t_, 35), "ok");
    EXPECT_STREQ(get_text(t_, 9), "");
    EXPECT_STREQ(get_text(t_, 50), "");
    EXPECT_STREQ(get_text(t_, 99999), "");
    EXPECT_STREQ(get_text(t_, -1), "");
}

TEST_F(TextsTest, AnswerLettersFromText93) {
    struct Case { std::optional<std::string> text; const char* letters; };
    const Case cases[] = {
        {"JjNn", "JjNn"},
        {"SsNn and the rest", "SsNn"},
        {"Jj", "YyNn"},    // too short
        {"J jN", "YyNn"},  // a space is no answer letter
        {std::nullopt, "YyNn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        if (c.text)
            load(make_image({{93, 1, *c.text}}, 94));
        else
            load(make_image({{35, 1, "no 93"}}, 36));
        EXPECT_EQ(std::string(t_.yes_no, 4), c.letters);
    }
    // Other letters are loaded first, so that going back to the defaults can be seen.
    load(make_image({{93, 1, "JjNn"}}, 94));
    std::filesystem::remove_all("languages");
    testing::internal::CaptureStdout();
    load_language(t_, "VxgLang", 0);  // a failed load goes back to the defaults
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(t_.yes_no, 4), "YyNn");
}

TEST_F(TextsTest, LongResultIsCutToTheBuffer) {
    load(make_image({{53, 4, "%s left"}}, 60));
    const std::string name(5000, 'n');
    const char* text = get_text(t_, 53, name.c_str());
    // One byte is left for the closing zero; the name alone fills the rest, and " left" is lost.
    EXPECT_EQ(std::strlen(text), sizeof t_.buffer - 1);
    EXPECT_EQ(std::string(text), std::string(sizeof t_.buffer - 1, 'n'));
}

TEST_F(TextsTest, ArgumentMayBeThePreviousResult) {
    load(make_image({{35, 1, "plain"}, {53, 4, "%s!"}}, 60));
    const char* first = get_text(t_, 35);
    // first may point into the buffer that this call fills, so the argument has to be read before
    // the buffer is overwritten.
    EXPECT_STREQ(get_text(t_, 53, first), "plain!");
}

TEST_F(TextsTest, NothingLoadedOrFreedMeansEmptyTexts) {
    EXPECT_STREQ(get_text(t_, 35), "");
    load(make_image({{35, 1, "plain"}}, 36));
    EXPECT_STREQ(get_text(t_, 35), "plain");
    free_language(t_);
    EXPECT_EQ(t_.loaded, 0);
    // The pointer is cleared as well, so later calls find no image instead of freed memory.
    EXPECT_EQ(t_.image, nullptr);
    EXPECT_STREQ(get_text(t_, 35), "");
}

}  // namespace
