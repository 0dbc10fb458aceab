/*
 * Supplies a fixed set of texts and serialises such a set into a binary file: a tag, the entry
 * count, a table indexed by id, then NUL-terminated strings.
 */
#include "support/test_language.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

std::vector<TestText> core_test_texts() {
    std::vector<TestText> t;
    for (int id : {0, 9, 11, 13, 14, 18, 19, 20, 21, 24, 32, 35, 37, 44, 46, 47, 48, 68, 69, 75, 76, 83, 92})
        t.push_back({id, 1, "T" + std::to_string(id)});
    t.push_back({73, 2, "T73 %u"});
    t.push_back({93, 1, "YyNn"});
    t.push_back({94, 2, "T94 %s"});
    t.push_back({96, 5, "T96 %s %d"});
    t.push_back({97, 4, "T97 %s"});
    t.push_back({98, 1, "T98"});
    t.push_back({99, 1, "T99"});
    return t;
}

bool write_test_language(const std::string& folder, const std::vector<TestText>& texts) {
    int count = 0;
    // Ids may have gaps, so the table reaches to the highest id; unused entries stay 0.
    for (const TestText& t : texts)
        if (t.id + 1 > count) count = t.id + 1;
    std::vector<uint32_t> table(static_cast<size_t>(count), 0);
    std::string body;
    size_t base = 8 + 4 * static_cast<size_t>(count);
    for (const TestText& t : texts) {
        // An entry packs the file offset in the low 24 bits and the kind above them. With the core
        // texts count is 100 and base is 8 + 4 * 100 = 408, so id 0 gets 0x01000198, and id 9
        // follows the three bytes of "T0" and its NUL at offset 411.
        table[static_cast<size_t>(t.id)] =
            static_cast<uint32_t>(base + body.size()) | (static_cast<uint32_t>(t.kind) << 24);
        body += t.text;
        body.push_back('\0');
    }
    std::string bytes = "STR0";
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    put32(static_cast<uint32_t>(count));
    for (uint32_t e : table) put32(e);
    bytes += body;
    std::filesystem::path dir = std::filesystem::path(folder) / "languages";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream f(dir / "VxgLang-EN.bin", std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}
