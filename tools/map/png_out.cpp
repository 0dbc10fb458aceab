/*
 * Writes an RGB buffer to a PNG file through libpng's simplified API, turning a failure into an
 * error sentence.
 */
#include "png_out.h"

#include <png.h>

#include <cstring>

bool write_png_rgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    // The stride is in bytes, 1536 for width 512; being positive, it means the top row comes
    // first.
    if (png_image_write_to_file(&image, path, 0, rgb, static_cast<png_int_32>(width * 3), nullptr) == 0) {
        error = std::string("cannot write ") + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}
