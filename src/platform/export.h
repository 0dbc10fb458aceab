#pragma once

// Marks the entry points that the shared library exports.
#if defined(_WIN32)
#define VXG_EXPORT __declspec(dllexport)
#else
#define VXG_EXPORT __attribute__((visibility("default")))
#endif
