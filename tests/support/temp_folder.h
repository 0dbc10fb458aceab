#pragma once

#include <string>

// A temporary folder, removed with everything in it at the end (unless
// VXG_KEEP_TEST_FOLDERS is set). enter() makes it the working directory
// until the folder object goes away.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool enter();

private:
    std::string path_;
    std::string previous_;
};
