#pragma once

#include <string>
#include <vector>

// A small language file for tests: each text names its id, so a test can
// see which texts were shown ("T92" for text 92; "T94 %s" where the text
// takes arguments). Written as <folder>/languages/VxgLang-EN.bin.
struct TestText {
    int id;
    int kind;
    std::string text;
};

// The start-up, loop and console texts with their argument kinds.
std::vector<TestText> core_test_texts();
bool write_test_language(const std::string& folder, const std::vector<TestText>& texts);
