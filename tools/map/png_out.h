#pragma once

#include <cstdint>
#include <string>

// Writes an 8-bit RGB picture (rows top to bottom, 3 bytes a pixel) as PNG.
bool write_png_rgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height, std::string& error);
