// Language files: the input is written as languages/VxgFuzz-EN.bin in a
// private folder and loaded as start-up loads a catalogue; then every text id
// is formatted with arguments of the kinds its callers pass.
//
// Rules checked after every input:
// - the file is taken exactly when it starts with "STR0" and a count that is
//   not negative; a taken image holds the file's bytes followed by zeros up
//   to its capacity (at least one, a multiple of 4);
// - the answer letters are the defaults or four typeable characters;
// - every formatted text (arguments at their extremes) is the loader's own buffer, zero-terminated inside
//   it; a non-empty one belongs to an entry inside the file whose text ends
//   inside the image; with no file every text is empty;
// - a second load and free_language release everything (LeakSanitizer).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/text_format.h"
#include "core/texts.h"

// The target's own checks need no coverage feedback: left uninstrumented
// they cost a fraction of what the code under test does.
#define NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))

namespace {

[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
    std::fprintf(stderr, "language invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

uint32_t u32_at(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct Fixture {
    std::string folder;
    std::string file;
    int home = -1;  // the folder libFuzzer runs in, to come back to
    std::string long_arg = std::string(1500, 'L') + "tab\tand\nline" + std::string(1500, 'L');
    Texts texts;

    Fixture() {
        // In memory when the machine offers it: a disk file system flushes
        // a file rewritten in place, which would cost more than the input.
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/vxg_fuzz_language_XXXXXX" : "/tmp/vxg_fuzz_language_XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
        folder = tmpl;
        if (mkdir((folder + "/languages").c_str(), 0700) != 0) fail("mkdir");
        file = folder + "/languages/VxgFuzz-EN.bin";
        home = open(".", O_RDONLY | O_DIRECTORY);
        if (home < 0) fail("open .");
    }

    ~Fixture() {
        free_language(texts);
        unlink(file.c_str());
        rmdir((folder + "/languages").c_str());
        rmdir(folder.c_str());
    }

    void write(const uint8_t* data, size_t size) {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) fail("write input");
    }

    void load() {
        if (chdir(folder.c_str()) != 0) fail("chdir");
        load_language(texts, "VxgFuzz", 0);
        if (fchdir(home) != 0) fail("fchdir");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Calls get_text with arguments of the kinds `signature` names, extremes all:
// a null string, one longer than the result buffer with control characters
// in it, INT_MIN, INT_MAX, UINT_MAX.
NO_COVERAGE const char* format_id(Fixture& f, int id, const char* signature) {
    Texts& t = f.texts;
    const int i1 = INT_MIN, i2 = INT_MAX, i3 = -1;
    const unsigned u = UINT_MAX;
    const char* s1 = nullptr;
    const char* s2 = f.long_arg.c_str();
    const char* sig = signature == nullptr ? "" : signature;
    auto is = [sig](const char* form) { return std::strcmp(sig, form) == 0; };
    if (is("")) return get_text(t, id);
    if (is("i")) return get_text(t, id, i1);
    if (is("u")) return get_text(t, id, u);
    if (is("s")) return get_text(t, id, s2);
    if (is("is")) return get_text(t, id, i1, s1);
    if (is("si")) return get_text(t, id, s2, i2);
    if (is("ii")) return get_text(t, id, i1, i2);
    if (is("ss")) return get_text(t, id, s1, s2);
    if (is("iii")) return get_text(t, id, i1, i2, i3);
    fail("a text id with a signature this target cannot call", id);
}

NO_COVERAGE void check_one(Fixture& f, int32_t count, int id) {
    const Texts& t = f.texts;
    const char* sig = text_signature(id);
    const char* out = format_id(f, id, sig);
    if (out != f.texts.buffer) fail("text not in the loader's buffer", id);
    const size_t len = strnlen(out, sizeof f.texts.buffer);
    if (len >= sizeof f.texts.buffer) fail("text not terminated", id);
    if (len == 0) return;
    if (!t.loaded) fail("text without a file", id);
    if (id < 0 || id >= count) fail("text for an id past the count", id, count);
    const size_t entry_at = 8 + 4 * static_cast<size_t>(id);
    if (entry_at + 4 > t.image_size) fail("text for an entry past the file", id);
    const uint32_t offset = u32_at(t.image + entry_at) & 0xFFFFFFu;
    if (offset >= t.image_size) fail("text offset past the file", id, offset);
    if (std::memchr(t.image + offset, 0, t.image_capacity - offset) == nullptr) fail("text runs off the image", id);
    if (sig == nullptr || sig[0] == '\0') {
        // No arguments: the text as written, cut to the buffer.
        const char* src = reinterpret_cast<const char*>(t.image + offset);
        std::string expected;
        for (const char* p = src; *p != '\0'; ++p) {
            if (p[0] == '%' && p[1] == '%') ++p;
            expected += *p;
        }
        expected.resize(std::min(expected.size(), sizeof f.texts.buffer - 1));
        if (expected != out) fail("text without arguments not as written", id);
    }
}

NO_COVERAGE void check_texts(Fixture& f, const uint8_t* data, size_t size, bool format) {
    const Texts& t = f.texts;
    const bool expect_loaded = size >= 4 && std::memcmp(data, "STR0", 4) == 0 && [&] {
        uint8_t count[4] = {0, 0, 0, 0};
        for (size_t i = 4; i < 8 && i < size; ++i) count[i - 4] = data[i];
        return static_cast<int32_t>(u32_at(count)) >= 0;
    }();
    if ((t.loaded == 1) != expect_loaded) fail("file taken or refused against the rule", t.loaded, static_cast<long>(size));
    if (t.loaded != 0 && t.loaded != 1) fail("loaded flag", t.loaded);
    if (t.loaded) {
        if (t.image == nullptr || t.image_size != size) fail("image size", t.image_size, static_cast<long>(size));
        if (t.image_capacity < size + 1 || t.image_capacity % 4 != 0) fail("image capacity", t.image_capacity);
        if (std::memcmp(t.image, data, size) != 0) fail("image differs from the file");
        for (uint32_t i = t.image_size; i < t.image_capacity; ++i)
            if (t.image[i] != 0) fail("image tail not zero", i);
    } else if (t.image != nullptr || t.image_size != 0 || t.image_capacity != 0) {
        fail("refused file left an image");
    }
    const bool default_letters = std::memcmp(t.yes_no, "YyNn", 4) == 0;
    for (int i = 0; i < 4 && !default_letters; ++i) {
        const unsigned char c = static_cast<unsigned char>(t.yes_no[i]);
        if (c <= 0x20 || c == 0x7F) fail("answer letter not typeable", i, c);
    }

    if (!format) return;
    const int32_t count = t.loaded ? static_cast<int32_t>(u32_at(t.image + 4)) : 0;
    const int ids[] = {-1, INT_MIN, kTextMaxId + 1, kTextMaxId + 50, 4096, 0x1000000, INT_MAX};
    for (int id = 0; id <= kTextMaxId; ++id) check_one(f, count, id);
    for (int id : ids) check_one(f, count, id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    f.write(data, size);
    f.load();
    check_texts(f, data, size, true);
    // A load over a loaded file frees the first; free_language frees the rest.
    f.load();
    check_texts(f, data, size, false);
    free_language(f.texts);
    if (f.texts.image != nullptr || f.texts.loaded != 0 || f.texts.image_size != 0) fail("free left an image");
    if (get_text(f.texts, 83)[0] != '\0') fail("text after free");
    return 0;
}
