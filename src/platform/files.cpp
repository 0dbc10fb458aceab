#include "platform/files.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

int platform_program_folder(char* out, size_t size) {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return -1;
    path[n] = 0;
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return -1;
    if (slash == path) slash[1] = 0;  // the program lives in "/"
    else *slash = 0;
    size_t len = std::strlen(path);
    if (len + 1 > size) return -1;
    std::memcpy(out, path, len + 1);
    return 0;
}

int platform_change_folder(const char* path) { return chdir(path) == 0 ? 0 : -1; }

bool platform_folder_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int platform_create_folder(const char* path) {
    if (mkdir(path, 0755) == 0) return 0;
    return (errno == EEXIST && platform_folder_exists(path)) ? 0 : -1;
}

long long platform_file_size(std::FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}
