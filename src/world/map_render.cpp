/*
 * Turns per-column top colours and heights into a shaded RGB picture, and any such RGB buffer into
 * a PNG through libpng's simplified API. Both PNG writers start from the same zeroed image header
 * and report failure through `error`. They keep no state between calls.
 */
#include "world/map_render.h"

#include <png.h>

#include <cstring>

// Channel 200 gives 200 * 128 / 254 = 100 at top 63 and 200 at top 0.
uint8_t map_shade(uint32_t channel, int top) {
    const uint32_t v = channel * (128u + 2u * static_cast<uint32_t>(63 - top)) / 254u;
    return static_cast<uint8_t>(v > 255u ? 255u : v);
}

void map_picture_rgb(const uint32_t* colour, const uint8_t* top, uint8_t* rgb) {
    for (uint32_t i = 0; i < kMapColumns; ++i) {
        // Without this clamp, tops from 128 up would wrap the unsigned brightness factor below
        // zero.
        const int t = top[i] > 63 ? 63 : top[i];
        rgb[3 * i + 0] = map_shade((colour[i] >> 16) & 0xff, t);
        rgb[3 * i + 1] = map_shade((colour[i] >> 8) & 0xff, t);
        rgb[3 * i + 2] = map_shade(colour[i] & 0xff, t);
    }
}

namespace {

png_image rgb_image(uint32_t width, uint32_t height) {
    png_image image;
    // libpng needs the unset fields, its `opaque` pointer among them, to be zero.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    return image;
}

}  // namespace

bool write_png_rgb(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height, std::string& error) {
    png_image image = rgb_image(width, height);
    if (png_image_write_to_file(&image, path, 0, rgb, static_cast<png_int_32>(width * 3), nullptr) == 0) {
        error = std::string("cannot write ") + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

bool encode_png_rgb(const uint8_t* rgb, uint32_t width, uint32_t height, std::vector<uint8_t>& out,
                    std::string& error) {
    png_image image = rgb_image(width, height);
    const png_int_32 stride = static_cast<png_int_32>(width * 3);
    png_alloc_size_t size = 0;
    // First pass measures, second writes.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb, stride, nullptr) == 0) {
        error = std::string("cannot encode the picture: ") + image.message;
        png_image_free(&image);
        return false;
    }
    // `size` goes in as the buffer's capacity and comes back as the bytes written, hence the
    // second resize.
    out.resize(size);
    if (png_image_write_to_memory(&image, out.data(), &size, 0, rgb, stride, nullptr) == 0) {
        error = std::string("cannot encode the picture: ") + image.message;
        png_image_free(&image);
        out.clear();
        return false;
    }
    out.resize(size);
    return true;
}
