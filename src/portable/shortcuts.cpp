/*
 * Builds desktop-entry text and writes it, or a PNG icon, so that no reader sees a partial file.
 * Each writer first creates the parent folders. It then hands a body callback to replace_file,
 * which fills a ".tmp" sibling, sets its mode and renames it over the target. The desktop entry
 * gets mode 0755 and the icon 0644.
 */
#include "portable/shortcuts.hpp"

#include "shell/desktop_entry.hpp"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace tiffelo::portable {
namespace {

// Writes `file` through a temporary beside it, so a reader never sees half.
Result<void, std::string> replace_file(const std::filesystem::path& file, const std::function<bool(std::FILE*)>& body,
                                       mode_t mode) {
    // The temporary is the full name plus ".tmp", so "Tiffelo.desktop" becomes
    // "Tiffelo.desktop.tmp" in the same folder, where one rename can replace the target.
    const auto temp = file.string() + ".tmp";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return fail(std::string(std::strerror(errno)));
    const bool ok = body(out);
    // errno is saved before fclose can overwrite it; if the body failed, its error is reported,
    // otherwise the one fclose set.
    const int saved = errno;
    if (std::fclose(out) != 0 || !ok) {
        std::remove(temp.c_str());
        return fail(std::string(std::strerror(ok ? errno : saved)));
    }
    // chmod comes before rename so the target never appears with fopen's umask-based mode.
    if (::chmod(temp.c_str(), mode) != 0 || std::rename(temp.c_str(), file.c_str()) != 0) {
        const std::string text = std::strerror(errno);
        std::remove(temp.c_str());
        return fail(text);
    }
    return {};
}

}  // namespace

std::string shortcut_entry(const std::filesystem::path& executable, const std::filesystem::path& icon,
                           std::string_view name) {
    return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + shell::desktop_string_value(name) +
           "\nExec=" + shell::desktop_exec_line({executable.string()}) +
           "\nPath=" + shell::desktop_string_value(executable.parent_path().string()) +
           "\nIcon=" + shell::desktop_string_value(icon.string()) + "\nTerminal=false\n";
}

Result<void, std::string> write_shortcut(const std::filesystem::path& file, const std::string& entry) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(ec.message());
    // Runnable: desktops start only such entries from the Desktop folder.
    return replace_file(
        file, [&](std::FILE* out) { return std::fwrite(entry.data(), 1, entry.size(), out) == entry.size(); }, 0755);
}

Result<void, std::string> write_png(const std::filesystem::path& file, const shell::Image& image) {
    // The buffer must hold exactly four bytes per pixel: a 2 by 3 image needs 2*3*4 = 24 bytes,
    // and a 0-wide image is refused.
    if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4)
        return fail(std::string("the icon has no pixels"));
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(ec.message());
    return replace_file(
        file,
        [&](std::FILE* out) {
            png_image png{};
            png.version = PNG_IMAGE_VERSION;
            png.width = image.width;
            png.height = image.height;
            png.format = PNG_FORMAT_RGBA;
            // A row stride of 0 lets libpng derive it from width and format; a nonzero return
            // means the image was written.
            return png_image_write_to_stdio(&png, out, 0, image.rgba.data(), 0, nullptr) != 0;
        },
        0644);
}

}  // namespace tiffelo::portable
