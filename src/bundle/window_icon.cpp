/*
 * Reads an .ico container: it checks the six-byte header (reserved 0, type 1, then an entry
 * count), reads each 16-byte directory entry, picks the entry that best suits the requested size,
 * decodes that entry through libpng's simplified API into RGBA, and box-averages the result into a
 * size x size square. Every entry is checked against the buffer before any is chosen, so the span
 * handed to decode_png stays inside the file.
 */
#include "bundle/window_icon.hpp"

#include <png.h>

#include <vector>

namespace tiffelo::bundle {
namespace {

struct DirEntry {
    // The choice rests on this width byte alone; the height byte is never read.
    std::uint32_t size;  // width; 0 in the file means 256
    std::uint32_t bytes;
    std::uint32_t offset;
};

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
// p[3] is widened before the shift by 24, so its top bit does not land in the sign bit of an int.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Result<shell::Image, IconError> decode_png(std::span<const std::uint8_t> data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        return fail(IconError{std::string("icon image: ") + image.message});
    image.format = PNG_FORMAT_RGBA;
    // The buffer is sized after the format is set to RGBA, so it holds 4 bytes a pixel; a row
    // stride of 0 in finish_read asks for packed rows of width*4.
    shell::Image out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return fail(IconError{std::string("icon image: ") + image.message});
    }
    return out;
}

// Area-average scaling; the icon sizes are small, so a plain loop serves.
shell::Image scale(const shell::Image& in, std::uint32_t size) {
    if (in.width == size && in.height == size) return in;
    shell::Image out{size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 4)};
    for (std::uint32_t y = 0; y < size; ++y) {
        // Source rows [y0, y1) feed output row y, and the max keeps at least one row when
        // upscaling. With height 48 and size 32: y=0 takes rows 0..1, y=1 takes rows 1..3. With
        // height 16 and size 32, each source row is used twice.
        const std::uint32_t y0 = y * in.height / size, y1 = std::max(y0 + 1, (y + 1) * in.height / size);
        for (std::uint32_t x = 0; x < size; ++x) {
            const std::uint32_t x0 = x * in.width / size, x1 = std::max(x0 + 1, (x + 1) * in.width / size);
            std::uint64_t sum[4] = {};
            for (std::uint32_t sy = y0; sy < y1; ++sy)
                for (std::uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += in.rgba[(std::size_t(sy) * in.width + sx) * 4 + c];
            // n is at least 1 because of both max calls; the division below truncates.
            const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
            for (int c = 0; c < 4; ++c) out.rgba[(std::size_t(y) * size + x) * 4 + c] = std::uint8_t(sum[c] / n);
        }
    }
    return out;
}

}  // namespace

Result<shell::Image, IconError> decode_ico(std::span<const std::uint8_t> ico, std::uint32_t size) {
    if (ico.size() < 6 || le16(ico.data()) != 0 || le16(ico.data() + 2) != 1)
        return fail(IconError{"not an icon file"});
    const std::uint32_t count = le16(ico.data() + 4);
    // count is widened before the multiply, so a directory of up to 65535 entries is measured
    // without overflow.
    if (count == 0 || ico.size() < 6 + 16 * std::size_t(count)) return fail(IconError{"icon file is truncated"});

    std::vector<DirEntry> entries;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = ico.data() + 6 + 16 * i;
        DirEntry d{e[0] == 0 ? 256u : e[0], le32(e + 8), le32(e + 12)};
        // The sum is done in size_t, so a large offset plus length is not wrapped to a small
        // value.
        if (std::size_t(d.offset) + d.bytes > ico.size()) return fail(IconError{"icon file is truncated"});
        entries.push_back(d);
    }
    const DirEntry* best = nullptr;
    for (const auto& d : entries) {
        // Given size 32 and entries 16, 48, 32: the first entry is taken as is, 48 then replaces
        // it because it fits and 16 does not, and 32 replaces 48 as the smaller fitting entry.
        // Given only 16 and 24, the larger 24 wins. On a tie the earlier entry stays.
        const bool fits = d.size >= size;
        if (!best) best = &d;
        else if (fits && (best->size < size || d.size < best->size)) best = &d;
        else if (!fits && best->size < size && d.size > best->size) best = &d;
    }
    // An entry stored as BMP rather than PNG fails in this call.
    auto image = decode_png(ico.subspan(best->offset, best->bytes));
    if (!image) return fail(std::move(image).error());
    return scale(*image, size);
}

}  // namespace tiffelo::bundle
