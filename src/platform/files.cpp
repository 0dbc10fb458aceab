/*
 * Wraps the system's file and folder calls, reducing their failures to simple results. Apart from
 * the size query, which takes an open file, the functions work on paths, so an answer may be out
 * of date by the time a caller acts on it. The atomic write fills a temporary file first and
 * touches the target only in the final rename.
 */
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int platform_program_folder(char* out, size_t size) {
    char path[4096];
    // readlink adds no terminating zero, so one byte of the buffer is kept back for it.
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
    // EEXIST also comes back for a plain file of that name, hence the second look.
    return (errno == EEXIST && platform_folder_exists(path)) ? 0 : -1;
}

long long platform_file_size(std::FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

bool platform_file_missing(const char* path) {
    struct stat st;
    return stat(path, &st) != 0 && errno == ENOENT;
}

int platform_write_file_atomic(const char* path, const void* data, size_t size, unsigned mode) {
    char temp[4096];
    const int n = std::snprintf(temp, sizeof temp, "%s.new", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp) return -1;
    // The umask can clear bits of this mode, so the fchmod below sets them exactly.
    const int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
    if (fd < 0) return -1;
    // An existing file of that name keeps its old mode through O_CREAT.
    bool ok = fchmod(fd, mode & 0777) == 0;
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (ok && left > 0) {
        const ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else {
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    ok = ok && fsync(fd) == 0;
    // close stands first in the expression so that it runs even after an earlier failure; its own
    // error counts too.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp, path) == 0) return 0;
    unlink(temp);
    return -1;
}

unsigned platform_file_mode(const char* path, unsigned fallback) {
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : fallback;
}
