// X side of the desktop benchmark: when a window maps and when it first shows
// painted content, in wall-clock microseconds.
//
//   xwatch launch TITLE -- CMD...   starts CMD; prints "pid P", then
//                                   "map US paint US" of the window TITLE,
//                                   both counted from the exec; CMD writes
//                                   to standard error only
//   xwatch map TITLE                prints "ready", then the wall-clock time
//                                   (us since the epoch) when TITLE maps
//   xwatch unfocus                  takes the keyboard focus from every window
//   xwatch close WINDOW             asks the window to close, as a window
//                                   manager's close button does
//   xwatch frames WINDOW SECONDS    prints how many times the window (an X id)
//                                   was drawn to during SECONDS
//
// Painted content: a pixel of the window's area that differs from what the
// screen showed there when the window mapped.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

long long now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string name_of(Display* d, Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(d, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
}

struct Mapped {
    Window window;
    long long at_us;  // when the map event arrived, before the name was asked for
};

// Waits for the next map of a top-level window named `title`.
Mapped wait_map(Display* d, const std::string& title) {
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MapNotify) continue;
        const long long at = now_us();
        if (name_of(d, e.xmap.window) == title) return {e.xmap.window, at};
    }
}

std::vector<unsigned long> grab(Display* d, int x, int y, unsigned w, unsigned h) {
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.reserve(std::size_t(w) * h);
    for (unsigned j = 0; j < h; ++j)
        for (unsigned i = 0; i < w; ++i) pixels.push_back(XGetPixel(image, int(i), int(j)));
    XDestroyImage(image);
    return pixels;
}

int launch(Display* d, const std::string& title, char** cmd) {
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    const long long start = now_us();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(2, 1);  // our standard output carries the figures alone
        execvp(cmd[0], cmd);
        _exit(127);
    }
    std::printf("pid %d\n", int(pid));
    std::fflush(stdout);
    const auto [w, mapped] = wait_map(d, title);
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    const auto before = grab(d, x, y, unsigned(a.width), unsigned(a.height));
    for (;;) {
        if (grab(d, x, y, unsigned(a.width), unsigned(a.height)) != before) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const long long painted = now_us();
    std::printf("map %lld paint %lld\n", mapped - start, painted - start);
    return 0;
}

// Each drawing into the window after the last one was taken counts as a frame.
int frames(Display* d, Window w, double seconds) {
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(d, &event_base, &error_base)) {
        std::fprintf(stderr, "xwatch: the display has no DAMAGE extension\n");
        return 1;
    }
    const Damage damage = XDamageCreate(d, w, XDamageReportNonEmpty);
    XSync(d, False);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long count = 0;
    const int fd = ConnectionNumber(d);
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == event_base + XDamageNotify) {
                ++count;
                XDamageSubtract(d, damage, None, None);
            }
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval tv{0, 20000};
        select(fd + 1, &fds, nullptr, nullptr, &tv);
    }
    XDamageDestroy(d, damage);
    std::printf("%ld\n", count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xwatch: cannot open the display\n");
        return 1;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "launch" && argc > 4 && std::strcmp(argv[3], "--") == 0) return launch(d, argv[2], argv + 4);
    if (mode == "map" && argc == 3) {
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        XSync(d, False);
        std::printf("ready\n");
        std::fflush(stdout);
        std::printf("%lld\n", wait_map(d, argv[2]).at_us);
        return 0;
    }
    if (mode == "close" && argc == 3) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = Window(std::strtoul(argv[2], nullptr, 0));
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
        XSync(d, False);
        return 0;
    }
    if (mode == "unfocus") {
        XSetInputFocus(d, None, RevertToNone, CurrentTime);
        XSync(d, False);
        return 0;
    }
    if (mode == "frames" && argc == 4) return frames(d, Window(std::stoul(argv[2], nullptr, 0)), std::stod(argv[3]));
    std::fprintf(stderr, "usage: xwatch launch TITLE -- CMD... | map TITLE | unfocus | close WINDOW | frames WINDOW SECONDS\n");
    return 2;
}
