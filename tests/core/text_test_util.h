#pragma once
// Helpers for the text and log tests: a temporary working folder and
// hand-made language file images.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace texttest {

// Makes a fresh folder, changes into it, and goes back and removes it at the end.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_dir_ = std::filesystem::current_path();
        char name[] = "/tmp/vxg-texts-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_dir_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::filesystem::path dir_;
    std::filesystem::path old_dir_;
};

struct Entry {
    int id;
    uint32_t kind;
    std::string text;
};

inline void put_u32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// "STR0", count, the entry table, then each text with its zero byte (the
// last one's zero can be left out).
inline std::string make_image(const std::vector<Entry>& entries, uint32_t count, bool terminate_last = true) {
    std::string s(8 + 4 * static_cast<size_t>(count), '\0');
    s.replace(0, 4, "STR0");
    put_u32(s, 4, count);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.id >= 0 && static_cast<uint32_t>(e.id) < count)
            put_u32(s, 8 + 4 * static_cast<size_t>(e.id), static_cast<uint32_t>(s.size()) | e.kind << 24);
        s += e.text;
        if (terminate_last || i + 1 < entries.size()) s.push_back('\0');
    }
    return s;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace texttest
