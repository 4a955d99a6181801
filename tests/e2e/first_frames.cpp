// Captures the first frames of a window from its map on, as the screen shows
// them.
//
//   first_frames WINDOW DIR MS
//
// WINDOW is the X id of a top-level window that is not mapped yet. Prints
// "ready" once it watches the window; when the window maps, prints "map" (or
// "map composited" when a compositing manager owns the screen) and writes the
// window's area of the screen as it was right before the map to
// DIR/before.ppm. Then, for MS milliseconds, grabs the window's area of the
// screen after every drawing into the window (DAMAGE) and, under a
// compositing manager, after every painting of the screen within that area
// (DAMAGE of the root window), since only that puts the window on the screen.
// Each grab goes to DIR/NNN.ppm and prints a line "frame NNN US", US counted
// from the map. Ends with "done".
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

// The whole screen, taken only while WINDOW is still unmapped; null once it
// is mapped.
XImage* grab_screen_before_map(Display* d, Window w) {
    XGrabServer(d);
    XWindowAttributes a;
    XImage* image = nullptr;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsUnmapped) {
        Screen* s = DefaultScreenOfDisplay(d);
        image = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(WidthOfScreen(s)), unsigned(HeightOfScreen(s)),
                          AllPlanes, ZPixmap);
    }
    XUngrabServer(d);
    XSync(d, False);
    return image;
}

// Writes the area (x, y, w, h) of IMAGE; parts outside it come out black.
bool save_ppm(XImage* image, const std::string& file, int x, int y, unsigned w, unsigned h) {
    std::vector<unsigned char> rgb;
    rgb.reserve(std::size_t(w) * h * 3);
    for (unsigned j = 0; j < h; ++j)
        for (unsigned i = 0; i < w; ++i) {
            const int px = x + int(i), py = y + int(j);
            unsigned long p = 0;
            if (px >= 0 && py >= 0 && px < image->width && py < image->height) p = XGetPixel(image, px, py);
            rgb.push_back(static_cast<unsigned char>((p & image->red_mask) >> 16));
            rgb.push_back(static_cast<unsigned char>((p & image->green_mask) >> 8));
            rgb.push_back(static_cast<unsigned char>(p & image->blue_mask));
        }
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return std::fclose(f) == 0 && ok;
}

bool write_ppm(Display* d, const std::string& file, int x, int y, unsigned w, unsigned h) {
    // The server holds still while the picture is taken.
    XGrabServer(d);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
    XUngrabServer(d);
    if (!image) return false;
    const bool ok = save_ppm(image, file, 0, 0, w, h);
    XDestroyImage(image);
    return ok;
}

bool compositor_owns_screen(Display* d) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
}

bool overlaps(const XRectangle& r, int x, int y, unsigned w, unsigned h) {
    return r.x < x + int(w) && x < r.x + int(r.width) && r.y < y + int(h) && y < r.y + int(r.height);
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
    const bool composited = compositor_owns_screen(d);
    XSelectInput(d, w, StructureNotifyMask);
    const Damage damage = XDamageCreate(d, w, XDamageReportNonEmpty);
    // The compositing manager's painting of the screen, rectangle by
    // rectangle.
    const Damage screen_damage = composited ? XDamageCreate(d, DefaultRootWindow(d), XDamageReportRawRectangles) : 0;
    XSync(d, False);
    XImage* before = grab_screen_before_map(d, w);
    if (!before) {
        std::fprintf(stderr, "first_frames: the window is mapped already\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    long long mapped = -1;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    int count = 0;
    bool screen_changed = false;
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
        bool grab = false;
        if (e.type == MapNotify && mapped < 0) {
            mapped = now_us();
            XWindowAttributes a;
            XGetWindowAttributes(d, w, &a);
            Window child;
            XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
            width = unsigned(a.width);
            height = unsigned(a.height);
            if (!save_ppm(before, dir + "/before.ppm", x, y, width, height)) {
                std::fprintf(stderr, "first_frames: cannot write the screen before the map\n");
                return 1;
            }
            XDestroyImage(before);
            before = nullptr;
            std::printf(composited ? "map composited\n" : "map\n");
            std::fflush(stdout);
        } else if (e.type == damage_base + XDamageNotify) {
            const auto& n = reinterpret_cast<const XDamageNotifyEvent&>(e);
            if (n.damage == damage) {
                XDamageSubtract(d, damage, None, None);
                grab = mapped >= 0;  // drawn while hidden: nothing shows
            } else if (n.damage == screen_damage) {
                if (mapped < 0) {
                    // The screen as it is up to the map.
                    if (XImage* now = grab_screen_before_map(d, w)) {
                        XDestroyImage(before);
                        before = now;
                    }
                    continue;
                }
                // The rectangles of one painting come together; the last says
                // it has no more behind it.
                screen_changed = screen_changed || overlaps(n.area, x, y, width, height);
                grab = screen_changed && !n.more;
            }
        }
        if (!grab) continue;
        screen_changed = false;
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
    XDamageDestroy(d, damage);
    if (screen_damage) XDamageDestroy(d, screen_damage);
    std::printf("done\n");
    return 0;
}
