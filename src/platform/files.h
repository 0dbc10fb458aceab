#pragma once

#include <cstddef>

// The folder that holds the running program file, without a trailing
// separator. Returns 0, or -1 when the path cannot be had or does not fit.
int platform_program_folder(char* out, size_t size);
int platform_change_folder(const char* path);
bool platform_folder_exists(const char* path);
// Creates one folder level; 0 when it exists afterwards.
int platform_create_folder(const char* path);
// Regular file size in bytes, or -1 when the open file is no regular file.
long long platform_file_size(int fd);

constexpr char kFolderSeparator = '/';
