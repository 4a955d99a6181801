// Captures the first frames of a window from its map on, as the screen shows
// them.
//
//   first_frames WINDOW DIR MS
//
// WINDOW is the X id of a top-level window that is not mapped yet. Prints
// "ready" once it watches the window; when the window maps, prints "map",
// then grabs the window's area of the screen after every drawing into it
// (DAMAGE) for MS milliseconds. Each grab goes to DIR/NNN.ppm and prints a
// line "frame NNN US", US counted from the map. Ends with "done".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

long long now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool write_ppm(Display* d, const std::string& file, int x, int y, unsigned w, unsigned h) {
    // The server holds still while the picture is taken.
    XGrabServer(d);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
    XUngrabServer(d);
    if (!image) return false;
    std::vector<unsigned char> rgb;
    rgb.reserve(std::size_t(w) * h * 3);
    for (unsigned j = 0; j < h; ++j)
        for (unsigned i = 0; i < w; ++i) {
            const unsigned long p = XGetPixel(image, int(i), int(j));
            rgb.push_back(static_cast<unsigned char>((p & image->red_mask) >> 16));
            rgb.push_back(static_cast<unsigned char>((p & image->green_mask) >> 8));
            rgb.push_back(static_cast<unsigned char>(p & image->blue_mask));
        }
    XDestroyImage(image);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: first_frames WINDOW DIR MS\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "first_frames: cannot open the display\n");
        return 1;
    }
    const Window w = Window(std::strtoul(argv[1], nullptr, 0));
    const std::string dir = argv[2];
    const long long span_us = std::atoll(argv[3]) * 1000;
    int damage_base = 0, error_base = 0;
    if (!XDamageQueryExtension(d, &damage_base, &error_base)) {
        std::fprintf(stderr, "first_frames: the display has no DAMAGE extension\n");
        return 1;
    }
    XSelectInput(d, w, StructureNotifyMask);
    const Damage damage = XDamageCreate(d, w, XDamageReportNonEmpty);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);

    long long mapped = -1;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    int count = 0;
    const int fd = ConnectionNumber(d);
    for (;;) {
        if (mapped >= 0 && now_us() - mapped > span_us) break;
        if (!XPending(d)) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(fd, &fds);
            timeval tv{0, 10000};
            select(fd + 1, &fds, nullptr, nullptr, &tv);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify && mapped < 0) {
            mapped = now_us();
            XWindowAttributes a;
            XGetWindowAttributes(d, w, &a);
            Window child;
            XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
            width = unsigned(a.width);
            height = unsigned(a.height);
            std::printf("map\n");
            std::fflush(stdout);
        } else if (e.type == damage_base + XDamageNotify) {
            XDamageSubtract(d, damage, None, None);
            if (mapped < 0) continue;  // drawn while hidden: nothing shows
            char name[32];
            std::snprintf(name, sizeof name, "/%03d.ppm", count);
            if (!write_ppm(d, dir + name, x, y, width, height)) {
                std::fprintf(stderr, "first_frames: cannot grab the window\n");
                return 1;
            }
            std::printf("frame %03d %lld\n", count, now_us() - mapped);
            std::fflush(stdout);
            ++count;
        }
    }
    XDamageDestroy(d, damage);
    std::printf("done\n");
    return 0;
}
