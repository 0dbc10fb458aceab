/*
 * Creates a uniquely named folder, reads and writes files under it by relative name, and deletes
 * it on destruction. enter() remembers the old working directory the first time, and the
 * destructor changes back there before deleting.
 */
#include "support/temp_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

TempFolder::TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vxg-test-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable, NUL-terminated buffer; on
    // failure path_ stays empty and enter() returns false.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempFolder::~TempFolder() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::abort();
    if (!path_.empty() && std::getenv("VXG_KEEP_TEST_FOLDERS") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

bool TempFolder::write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path p = std::filesystem::path(path_) / name;
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream f(p, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

std::string TempFolder::read(const std::string& name) const {
    std::ifstream f(std::filesystem::path(path_) / name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool TempFolder::enter() {
    if (path_.empty()) return false;
    // A second call must not overwrite the saved directory, since by then the working directory
    // may be this folder itself.
    if (previous_.empty()) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) return false;
        previous_ = cwd;
    }
    return chdir(path_.c_str()) == 0;
}
