// The compiled language files and the text compiler that makes them.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text_format.h"
#include "core/texts.h"
#include "text_test_util.h"

namespace {

// Picks sample arguments whose types match the id's signature, since a variadic call with other
// types would be undefined. The id must have a signature: building the string from a null pointer
// is undefined too. A signature not listed here is fetched without arguments.
const char* fetch(Texts& t, int id) {
    const std::string s = text_signature(id);
    if (s == "i") return get_text(t, id, 7);
    if (s == "u") return get_text(t, id, 16777343u);
    if (s == "s") return get_text(t, id, "Bob");
    if (s == "is") return get_text(t, id, 3, "1.2.3.4");
    if (s == "si") return get_text(t, id, "vxl/a.vxl", 10);
    if (s == "iii") return get_text(t, id, 1, 2, 3);
    if (s == "ii") return get_text(t, id, 1, 2);
    if (s == "ss") return get_text(t, id, "12", "3.4");
    return get_text(t, id);
}

// Reads an id's table entry as a little-endian number: the table starts at byte 8 with four bytes
// per id, so id 53 is at byte 220. The last byte is widened to unsigned before the shift so that
// it cannot reach the sign bit of an int.
uint32_t entry_of(const Texts& t, int id) {
    const uint8_t* p = t.image + 8 + 4 * id;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

TEST(CompiledLanguages, EveryTextIsPresentAndFitsItsArguments) {
    // The letters are the two forms of yes followed by the two forms of no, so letters[1] is the
    // lower-case yes.
    struct Language { uint8_t number; const char* code; const char* letters; };
    const Language languages[] = {
        {0, "EN", "YyNn"}, {1, "DE", "JjNn"}, {2, "FR", "OoNn"},
        {3, "BR_PT", "SsNn"}, {4, "ES", "SsNn"}, {5, "IT", "SsNn"},
    };
    const auto old_dir = std::filesystem::current_path();
    // The language files are looked up from the current folder, so the test moves to the build
    // folder and goes back at the end.
    std::filesystem::current_path(VXG_BINARY_DIR);
    for (const Language& l : languages) {
        SCOPED_TRACE(l.code);
        auto t = std::make_unique<Texts>();
        load_language(*t, "VxgLang", l.number);
        ASSERT_EQ(t->loaded, 1);
        EXPECT_EQ(std::string(t->yes_no, 4), l.letters);
        for (int id = 0; id <= kTextMaxId; ++id) {
            const char* sig = text_signature(id);
            // Ids without a text are gaps in the table and must be skipped before fetch is called.
            if (sig == nullptr) continue;
            SCOPED_TRACE(id);
            EXPECT_STRNE(fetch(*t, id), "");
            // The top byte of the entry is the kind of its arguments, which has to agree with what
            // the server passes for this id.
            EXPECT_EQ(entry_of(*t, id) >> 24, static_cast<uint32_t>(text_kind_for_signature(sig)));
        }
        // The vote announcement names this language's own yes letter.
        EXPECT_NE(std::string(get_text(*t, 90, "Bob")).find(std::string("/") + l.letters[1]), std::string::npos);
        // Prompts are printed as they stand: they must not run into the answer.
        for (int id : {0, 32, 44, 75}) {
            const std::string prompt = get_text(*t, id);
            EXPECT_TRUE(prompt.back() == ' ' || prompt.back() == '\n') << id;
        }
        free_language(*t);
    }
    std::filesystem::current_path(old_dir);
}

// Runs the built compiler as a separate process on a catalogue in the temporary folder, so exit
// status, messages and output file are checked as a user would meet them.
class LangcTest : public texttest::TempDirTest {
protected:
    // Runs the compiler; returns its exit status and keeps its error output.
    int compile(const std::string& catalogue_text) {
        texttest::write_file(dir_ / "test.lang", catalogue_text);
        // Each path is in single quotes so that spaces in a folder name survive the shell.
        const std::string cmd = std::string("'") + VXG_BINARY_DIR + "/tools/langc/vxg-langc' '" +
                                (dir_ / "test.lang").string() + "' '" + (dir_ / "out.bin").string() + "' 2> '" +
                                (dir_ / "err.txt").string() + "'";
        const int status = std::system(cmd.c_str());
        errors_ = texttest::read_file(dir_ / "err.txt");
        // A compiler ended by a signal gives -1, which matches neither success (0) nor refusal
        // (1).
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Keeps blank and comment lines as well, so that index + 1 is the line number the compiler
    // reports.
    static std::vector<std::string> english_lines() {
        std::istringstream in(texttest::read_file(std::string(VXG_SOURCE_DIR) + "/lang/EN.lang"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string errors_;
};

TEST_F(LangcTest, GoodCatalogueCompilesToTheBuiltFile) {
    std::string text;
    for (const std::string& line : english_lines()) text += line + "\n";
    EXPECT_EQ(compile(text), 0) << errors_;
    // Compared byte for byte, so the same catalogue must give the same file wherever it is
    // compiled.
    EXPECT_EQ(texttest::read_file(dir_ / "out.bin"),
              texttest::read_file(std::string(VXG_BINARY_DIR) + "/languages/VxgLang-EN.bin"));
}

TEST_F(LangcTest, BadCataloguesAreRefusedWithFileLineAndId) {
    struct Case {
        const char* name;
        const char* replaced_id;  // the line of this id is replaced ("" = append)
        const char* line;         // new line ("" = drop the replaced line)
        const char* expect;       // in the error output
    };
    const Case cases[] = {
        {"conversion of the wrong type", "38", "38  s  \"%d is now an admin.\"", ":LINE: id 38: at text byte 0"},
        {"more conversions than arguments", "53", "53  s  \"%s left %s\"", ":LINE: id 53:"},
        {"argument not used", "42", "42  si \"Changing the map to %s.\"", ":LINE: id 42: at text byte"},
        {"forbidden %n", "45", "45  i  \"%d%n\"", ":LINE: id 45:"},
        {"arguments unlike the server's", "53", "53  i  \"Player %d left.\"", ":LINE: id 53: arguments 'i' given"},
        {"duplicate id", "", "35  -  \"Again.\"", ":LINE: id 35: duplicate id"},
        {"unknown id", "", "1   -  \"Nobody shows this.\"", ":LINE: id 1: unknown text id"},
        {"id beyond the table", "", "400 -  \"Nobody shows this.\"", ":LINE: id 400: unknown text id"},
        {"missing id", "95", "", "missing id(s) 95"},
        {"no closing quote", "35", "35  -  \"Unknown command.", ":LINE: id 35: the text has no closing quote"},
        {"unknown escape", "35", "35  -  \"Unknown\\a\"", ":LINE: id 35: unknown escape"},
        {"no id", "", "hello", ":LINE: a line must start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = english_lines();
        size_t at = lines.size();
        // The space after the id makes this match the whole number: "35 " does not match a line
        // starting with "350".
        for (size_t i = 0; i < lines.size(); ++i)
            if (c.replaced_id[0] != '\0' && lines[i].rfind(std::string(c.replaced_id) + " ", 0) == 0) at = i;
        // No match leaves the index at the end, so the line is appended and its number is still
        // index + 1. A dropped line is replaced by an empty one, which keeps the numbers of the
        // lines after it.
        if (at == lines.size())
            lines.push_back(c.line);
        else
            lines[at] = c.line;
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        // Clears the output of an earlier case, so the check for no file at the end speaks for
        // this run alone.
        std::filesystem::remove(dir_ / "out.bin");

        EXPECT_EQ(compile(text), 1);
        std::string expect = c.expect;
        // LINE stands for the number of the changed line. The message about missing ids concerns
        // the whole catalogue and has no line number, so it is joined to the file name with a
        // colon and a space instead.
        if (const size_t p = expect.find("LINE"); p != std::string::npos)
            expect.replace(p, 4, std::to_string(at + 1));
        EXPECT_NE(errors_.find((dir_ / "test.lang").string() + (expect[0] == ':' ? "" : ": ") + expect),
                  std::string::npos)
            << errors_;
        EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin"));
    }
}

}  // namespace
