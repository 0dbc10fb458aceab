#pragma once

#include <cstddef>
#include <cstdio>

// The folder that holds the running program file, without a trailing
// separator. Returns 0, or -1 when the path cannot be had or does not fit.
int platform_program_folder(char* out, size_t size);
int platform_change_folder(const char* path);
bool platform_folder_exists(const char* path);
// Creates one folder level; 0 when it exists afterwards.
int platform_create_folder(const char* path);
// Size in bytes of an open regular file; -1 for anything else (a folder, a
// device) or when it cannot be told.
long long platform_file_size(std::FILE* file);

// True when nothing exists at the path (as opposed to a file that cannot be read).
bool platform_file_missing(const char* path);
// Replaces the file at path with data as a whole: written to a new file
// beside it with the given permission bits, flushed to disk, then renamed
// over the old one, so a crash leaves either the old or the new file. 0 or -1.
int platform_write_file_atomic(const char* path, const void* data, size_t size, unsigned mode);
// The permission bits of an existing file, or fallback.
unsigned platform_file_mode(const char* path, unsigned fallback);

constexpr char kFolderSeparator = '/';
