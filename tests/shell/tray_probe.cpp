// The real tiffelo in a tray: this probe is the StatusNotifier watcher and
// host of its own session bus, starts the program and drives its tray as a
// desktop panel does (the item's secondary activation, the exported menu's
// "opened" and "clicked" events), and watches the program's windows on the X
// display (map and unmap notifications, map state).
//
//   dbus-run-session -- tray_probe TIFFELO
//
// Prints "ok"/"FAIL" per check and "PASSED" or "FAILED" at the end.

#include <gio/gio.h>
#include <glib-unix.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Failed checks over all cases; the final verdict, the exit code and the log dump of each case
// read it.
int failures = 0;

// Prints one result line and returns ok, so a caller can branch on the check.
bool check(bool ok, const std::string& what) {
    std::cout << (ok ? "ok   " : "FAIL ") << what << std::endl;
    if (!ok) ++failures;
    return ok;
}

// ---------------------------------------------------------------- X

struct Mapping {
    ::Window window;
    std::string title;
    bool mapped;  // false: an unmap
};

// One X connection that hears maps and unmaps of every top-level window and reads its events from
// the GLib main loop; watch() picks the process whose windows are recorded, and that record is
// what the cases inspect.
class XDisplay {
public:
    // Without a display the object tests false and installs no handlers.
    XDisplay() : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        // A window of the program may be gone before its properties are read.
        XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
        // SubstructureNotifyMask on the root reports MapNotify and UnmapNotify for its children,
        // the top-level windows.
        XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
        // XSync makes the mask take effect at the server before the program is started.
        XSync(d_, False);
        // The connection's socket becomes a GLib source holding `this`; it is never removed, so
        // the object must live as long as the main loop runs.
        g_unix_fd_add(ConnectionNumber(d_), G_IO_IN, [](int, GIOCondition, gpointer self) -> gboolean {
            static_cast<XDisplay*>(self)->drain();
            return G_SOURCE_CONTINUE;
        }, this);
    }
    explicit operator bool() const { return d_ != nullptr; }

    // The maps and unmaps of the windows of process `pid`, in the order the
    // server made them.
    void watch(pid_t pid) {
        // Events recorded for an earlier program are dropped.
        pid_ = pid;
        seen_.clear();
    }
    const std::vector<Mapping>& seen() const { return seen_; }

    // Everything the server has done so far has arrived here.
    void sync() {
        XSync(d_, False);
        drain();
    }

    // A map counts when the window's _NET_WM_PID equals the watched pid; an unmap counts only for
    // a window already seen, since an unmapped window's pid is not looked up, and synthetic unmaps
    // sent by clients are skipped.
    void drain() {
        while (XPending(d_)) {
            XEvent e;
            XNextEvent(d_, &e);
            if (e.type == MapNotify && owner(e.xmap.window) == pid_)
                seen_.push_back({e.xmap.window, title(e.xmap.window), true});
            else if (e.type == UnmapNotify && !e.xunmap.send_event && known(e.xunmap.window))
                seen_.push_back({e.xunmap.window, title(e.xunmap.window), false});
        }
    }

    // A failed query, as for a window already destroyed, gives false; IsViewable also requires
    // every ancestor to be mapped.
    bool viewable(::Window w) {
        XWindowAttributes a;
        return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
    }

    // What a window manager sends when the user closes the window.
    void close(::Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        // WM_PROTOCOLS with WM_DELETE_WINDOW, as the ICCCM defines it; with no event mask the
        // event goes to the client that created the window.
        e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        // Flushed at once, since no reply follows to push it out.
        XFlush(d_);
    }

private:
    bool known(::Window w) const {
        for (const auto& m : seen_)
            if (m.window == w) return true;
        return false;
    }
    // Reads one 32-bit CARDINAL; a missing property, another type or another format gives no
    // value. Xlib hands format-32 data back as longs, hence unsigned long.
    std::optional<unsigned long> cardinal(::Window w, const char* name) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &n,
                               &after, &data) == Success && data && n == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data) XFree(data);
        return value;
    }
    // -1 for a window that has no _NET_WM_PID.
    pid_t owner(::Window w) {
        auto pid = cardinal(w, "_NET_WM_PID");
        return pid ? pid_t(*pid) : -1;
    }
    // The length is in 32-bit units, so 256 reads up to 1024 bytes of the UTF-8 title; a window
    // without one gives an empty title.
    std::string title(::Window w) {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 256, False,
                               XInternAtom(d_, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
            data)
            text.assign(reinterpret_cast<char*>(data), n);
        if (data) XFree(data);
        return text;
    }

    ::Display* d_;
    pid_t pid_ = -1;
    std::vector<Mapping> seen_;
};

// ---------------------------------------------------------------- waiting

// Runs the main loop until `done` holds; false when a minute went by first.
bool wait_until(XDisplay& x, const std::function<bool()>& done) {
    bool late = false;
    // The flag lives on this frame; on success the timer is removed, and when it fired it removed
    // itself.
    const guint timer = g_timeout_add_seconds(60, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &late);
    for (;;) {
        // Drained first because events already held in Xlib's queue do not make the connection's
        // socket readable and would not wake the loop.
        x.drain();
        if (done()) break;
        if (late) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(timer);
    return true;
}

// ---------------------------------------------------------------- watcher

const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Where a registered tray item lives: its bus name and object path.
struct Item {
    std::string bus;
    std::string path;
};

// The watcher of the session bus, with a host always registered.
class Watcher {
public:
    // Connects to the session bus, exports the watcher object and claims its well-known name; true
    // only when the reply is 1, meaning the probe became the primary owner, so the program
    // registers here and with no other watcher.
    bool start() {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) return report(error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, &error);
        if (!node) return report(error);
        // Static because GDBus keeps using the vtable pointer for as long as the object stays
        // registered.
        static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
        const guint id = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                                           &vtable, this, nullptr, &error);
        // The registration holds its own reference to the interface info, so the parsed node can
        // go.
        g_dbus_node_info_unref(node);
        if (!id) return report(error);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) return report(error);
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        return check(answer == 1, "the probe is the StatusNotifier watcher of its session bus");
    }

    GDBusConnection* bus() const { return bus_; }
    const std::vector<Item>& items() const { return items_; }
    // Called between cases so that items().front() is the item of the program just started.
    void forget() { items_.clear(); }

private:
    // Always returns false, so start() can return through it; the error is freed here.
    static bool report(GError* error) {
        check(false, std::string("StatusNotifier watcher: ") + (error ? error->message : "?"));
        g_clear_error(&error);
        return false;
    }

    // Only item registration is acted on; every call, host registration included, gets an empty
    // reply.
    static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* call, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            // Either an object path on the sender's connection, or a bus name.
            Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
            // Each registration is appended, repeats included; the announced name joins bus and
            // path directly, as in ":1.42/StatusNotifierItem".
            self->items_.push_back(item);
            g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", (item.bus + item.path).c_str()), nullptr);
        }
        g_dbus_method_invocation_return_value(call, nullptr);
    }

    // GDBus only asks for declared properties, so any name other than the two checked is
    // RegisteredStatusNotifierItems, answered from the recorded items.
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError**, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& item : self->items_) g_variant_builder_add(&list, "s", (item.bus + item.path).c_str());
        return g_variant_builder_end(&list);
    }

    GDBusConnection* bus_ = nullptr;
    std::vector<Item> items_;
};

// ---------------------------------------------------------------- the item and its menu

// A call that must be answered; null (and a failed check) when it was not.
GVariant* call(GDBusConnection* bus, const Item& item, const std::string& path, const char* interface,
               const char* method, GVariant* args, const char* reply_type) {
    // Waits up to 30 s; a null reply_type accepts any reply. The caller owns a non-null reply and
    // unrefs it.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, item.bus.c_str(), path.c_str(), interface, method, args,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
    if (!reply) {
        check(false, std::string(interface) + "." + method + ": " + error->message);
        g_error_free(error);
    }
    return reply;
}

struct MenuEntry {
    std::string label;
    // Set only when the entry carries toggle-state.
    std::optional<int> toggle_state;
};

// Walks a dbusmenu layout node, an id, a property dictionary and children wrapped in variants,
// depth first, keeping label and toggle-state by id; the root, id 0, is left out.
void collect(GVariant* node, std::map<int, MenuEntry>& out) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
    MenuEntry entry;
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
    gint32 toggle = 0;
    if (g_variant_lookup(props, "toggle-state", "i", &toggle)) entry.toggle_state = toggle;
    if (id != 0) out[id] = entry;
    GVariantIter it;
    g_variant_iter_init(&it, children);
    while (GVariant* child = g_variant_iter_next_value(&it)) {
        GVariant* inner = g_variant_get_variant(child);
        collect(inner, out);
        g_variant_unref(inner);
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
}

// Acts as a panel toward one tray item: attach() reads the item's menu path, which every menu call
// needs, then the methods drive item and menu with blocking calls that the program answers from
// its main loop.
class Tray {
public:
    Tray(GDBusConnection* bus, Item item, XDisplay& x) : bus_(bus), item_(std::move(item)), x_(x) {}

    // The item's menu path. Its answer comes from the program's main loop,
    // so the program has finished what it did before it.
    bool attach() {
        GVariant* reply = call(bus_, item_, item_.path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
        if (!reply) return false;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // A value of another type leaves the path empty, which the next check reports as a
        // failure.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) menu_path_ = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        g_variant_unref(reply);
        if (!check(!menu_path_.empty(), "the tray item names its menu: " + menu_path_)) return false;
        // The menu goes on the bus on its own, maybe after the item: a panel
        // fetches it once it is there.
        bool exported = false;
        check(wait_until(x_, [&] {
                  exported = exported || menu_exported();
                  // While the menu is missing, a 20 ms timer gives the blocking iteration
                  // something to wake for, so the layout is asked again instead of waiting out the
                  // minute.
                  if (!exported) g_timeout_add(20, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
                  return exported;
              }),
              "the tray menu is on the bus");
        return exported;
    }

    // GetLayout without a failed check: no answer here only means not yet.
    bool menu_exported() {
        const char* names[] = {nullptr};
        GVariant* reply = g_dbus_connection_call_sync(bus_, item_.bus.c_str(), menu_path_.c_str(),
                                                      "com.canonical.dbusmenu", "GetLayout",
                                                      g_variant_new("(ii^as)", 0, -1, names),
                                                      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 30000,
                                                      nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }

    // Parent 0 with depth -1 asks for the whole tree, and the empty name list for all properties;
    // child 1 of the reply is the root node, child 0 the layout revision.
    std::map<int, MenuEntry> layout() {
        std::map<int, MenuEntry> entries;
        const char* names[] = {nullptr};
        GVariant* reply = call(bus_, item_, menu_path_, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, names), "(u(ia{sv}av))");
        if (!reply) return entries;
        GVariant* root = g_variant_get_child_value(reply, 1);
        collect(root, entries);
        g_variant_unref(root);
        g_variant_unref(reply);
        return entries;
    }

    // Searches a freshly fetched layout; a missing label is a failed check and gives no id.
    std::optional<int> id_of(const std::string& label) {
        for (const auto& [id, entry] : layout())
            if (entry.label == label) return id;
        check(false, "the tray menu has an entry \"" + label + "\"");
        return std::nullopt;
    }

    // A panel opening the menu: it asks for the layout, then tells the menu.
    void open_menu() {
        if (auto r = call(bus_, item_, menu_path_, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0),
                          "(b)"))
            g_variant_unref(r);
        (void)layout();
        event(0, "opened");
    }
    void close_menu() { event(0, "closed"); }
    void click(int id) { event(id, "clicked"); }
    // A choice that may end the program before it answers.
    void click_unanswered(int id) {
        // No answer is awaited, since the program may end before sending one and call() would
        // count that as a failure.
        g_dbus_connection_call(bus_, item_.bus.c_str(), menu_path_.c_str(), "com.canonical.dbusmenu", "Event",
                               event_args(id, "clicked"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                               nullptr);
    }

    void secondary_activate() {
        if (auto r = call(bus_, item_, item_.path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                          g_variant_new("(ii)", 10, 10), nullptr))
            g_variant_unref(r);
    }

    // One more answer from the program's main loop after everything sent before.
    void round_trip() {
        // Each answer comes from the program's main loop, so the second also follows any work that
        // loop queued while handling the first.
        for (int i = 0; i < 2; ++i) (void)layout();
    }

private:
    static GVariant* event_args(int id, const char* kind) {
        // Milliseconds of the monotonic clock cut to 32 bits; the event data is an int32 0 in a
        // variant.
        const auto stamp = guint32(g_get_monotonic_time() / 1000);
        return g_variant_new("(isvu)", id, kind, g_variant_new_int32(0), stamp);
    }
    void event(int id, const char* kind) {
        if (auto r = call(bus_, item_, menu_path_, "com.canonical.dbusmenu", "Event", event_args(id, kind), nullptr))
            g_variant_unref(r);
    }

    GDBusConnection* bus_;
    Item item_;
    XDisplay& x_;
    std::string menu_path_;
};

// ---------------------------------------------------------------- the program

class Program {
public:
    // Starts the program in `home` with HOME and every XDG_ variable pointing inside it, so each
    // case has fresh settings, cache and runtime folder; output goes to home/tiffelo.log.
    Program(const std::string& executable, const fs::path& home, const std::vector<std::string>& options) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string_view v(*e);
            // Inherited HOME and XDG_ entries are dropped so none appears twice beside the ones
            // set below.
            if (v.starts_with("HOME=") || v.starts_with("XDG_")) continue;
            env_text.emplace_back(v);
        }
        env_text.push_back("HOME=" + home.string());
        env_text.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
        env_text.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
        env_text.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
        env_text.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
        std::vector<std::string> argv_text{executable};
        argv_text.insert(argv_text.end(), options.begin(), options.end());
        // The pointers point into argv_text and env_text, which outlive the spawn call.
        auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> p;
            for (auto& t : texts) p.push_back(t.data());
            p.push_back(nullptr);
            return p;
        };
        auto argv = pointers(argv_text);
        auto envp = pointers(env_text);
        log_ = home / "tiffelo.log";
        GError* error = nullptr;
        // The program ends with the probe, however the probe ends.
        const GSpawnChildSetupFunc die_with_probe = [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); };
        // DO_NOT_REAP_CHILD leaves the exit to the child watch below; the first log_fd() opens the
        // file and the second returns the same descriptor, so stdout and stderr share it.
        if (!g_spawn_async_with_fds(home.c_str(), argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, die_with_probe,
                                    nullptr, &pid_, -1, log_fd(), log_fd(), &error)) {
            check(false, std::string("tiffelo starts: ") + error->message);
            g_error_free(error);
            // A pid of 0 marks a program that never started; run_case then skips the waiting.
            pid_ = 0;
            return;
        }
        // The status is set from the main loop on exit; until then status() is empty.
        g_child_watch_add(pid_, [](GPid, gint status, gpointer self) {
            static_cast<Program*>(self)->status_ = status;
        }, this);
    }
    ~Program() {
        // Still running when the case ends: killed so nothing outlives its home folder.
        if (pid_ && !status_) ::kill(pid_, SIGKILL);
        if (fd_ >= 0) ::close(fd_);
    }

    pid_t pid() const { return pid_; }
    const std::optional<int>& status() const { return status_; }
    std::string log() const {
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    int log_fd() {
        // Opened once and truncated, so each case's log holds only its own run; owner-only mode.
        if (fd_ < 0) fd_ = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return fd_;
    }

    GPid pid_ = 0;
    int fd_ = -1;
    fs::path log_;
    std::optional<int> status_;
};

// ---------------------------------------------------------------- cases

constexpr const char* main_title = "Tiffelo";

struct Case {
    std::string name;
    std::vector<std::string> options;
    // Whether a settings file is written before start; configured runs should start without a
    // window.
    bool configured;
};

// Where the main window was mapped, from position `from` of what the display saw.
std::optional<::Window> main_mapped(const XDisplay& x, std::size_t from = 0) {
    for (std::size_t i = from; i < x.seen().size(); ++i)
        if (x.seen()[i].mapped && x.seen()[i].title == main_title) return x.seen()[i].window;
    return std::nullopt;
}

// A list for failure messages, with a leading space to follow "saw"; " nothing" when the display
// saw nothing.
std::string describe(const XDisplay& x) {
    std::string text;
    for (const auto& m : x.seen()) text += std::string(m.mapped ? " map \"" : " unmap \"") + m.title + "\"";
    return text.empty() ? " nothing" : text;
}

// One case in a fresh home: start the program, wait for its tray item, attach to the menu, check
// which windows the tray brings up (configured only), then quit from the menu; the program's log
// is printed when a check of this case failed.
void run_case(const Case& c, const std::string& executable, Watcher& watcher, XDisplay& x) {
    std::cout << "-- " << c.name << std::endl;
    char templ[] = "/tmp/tray-probe-XXXXXX";
    const fs::path home = ::mkdtemp(templ);
    fs::create_directories(home / "run");
    // Owner-only, so the program can count the runtime folder as private.
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    if (c.configured) {
        fs::create_directories(home / ".config/com.tiffelo.desktop");
        // A server that is not there: the connection keeps failing quietly.
        std::ofstream(home / ".config/com.tiffelo.desktop/settings.json")
            << R"({"server_url":"http://127.0.0.1:9","org_code":"ABC-1234","token":"t"})";
    }
    // Items of the previous program are forgotten so front() below is this one's.
    watcher.forget();
    const int failures_before = failures;
    {
        // The program lives in this block, so its destructor kills it if needed before its home is
        // removed.
        Program program(executable, home, c.options);
        x.watch(program.pid());
        // Waits for the registration or for the program to end; the second test tells which came
        // first.
        if (program.pid())
            check(wait_until(x, [&] { return !watcher.items().empty() || program.status(); }) &&
                      !watcher.items().empty(),
                  "the tray item registers with the watcher");
        if (!watcher.items().empty()) {
            Tray tray(watcher.bus(), watcher.items().front(), x);
            if (tray.attach()) {
                if (!c.configured) {
                    check(wait_until(x, [&] { return main_mapped(x).has_value(); }) && x.viewable(*main_mapped(x)),
                          "not configured: the main window is shown at start");
                } else {
                    // Everything the server did so far is on record, so a main window missing here
                    // was really not mapped yet.
                    x.sync();
                    check(!main_mapped(x), "configured: no window at start (the display saw" + describe(x) + ")");

                    tray.open_menu();
                    // Round trip and sync put any window the opened menu caused on record before
                    // the check.
                    tray.round_trip();
                    x.sync();
                    check(!main_mapped(x), "opening the menu shows no window (the display saw" + describe(x) + ")");
                    tray.close_menu();

                    // Only maps after mark count, so the checks below see windows caused by the
                    // step that follows.
                    std::size_t mark = x.seen().size();
                    tray.secondary_activate();
                    check(wait_until(x, [&] { return main_mapped(x, mark).has_value(); }) &&
                              x.viewable(*main_mapped(x, mark)),
                          "the secondary activation shows the main window");

                    const auto main = main_mapped(x, mark);
                    if (main) {
                        mark = x.seen().size();
                        x.close(*main);
                        // Hidden means the last recorded event is an unmap and the window is no
                        // longer viewable.
                        check(wait_until(x, [&] { return x.seen().size() > mark && !x.seen().back().mapped; }) &&
                                  !x.viewable(*main),
                              "closing the main window hides it");
                    }
                    mark = x.seen().size();
                    if (auto open = tray.id_of("Instellingen\u2026")) {
                        tray.open_menu();
                        tray.click(*open);
                        tray.close_menu();
                        check(wait_until(x, [&] { return main_mapped(x, mark).has_value(); }) &&
                                  x.viewable(*main_mapped(x, mark)),
                              "\"Instellingen\u2026\" shows the main window");
                    }
                    if (auto mute = tray.id_of("Geluid uit")) {
                        // The mark must be 0 before the click and become 1 in a later layout,
                        // fetched anew on each turn of the wait.
                        const auto before = tray.layout()[*mute].toggle_state;
                        tray.click(*mute);
                        check(before == 0 && wait_until(x, [&] { return tray.layout()[*mute].toggle_state == 1; }),
                              "\"Geluid uit\" gets its mark in the exported menu");
                    }
                    // Any recorded title other than the main window's counts as another window.
                    bool cup = false;
                    for (const auto& m : x.seen()) cup |= m.title != main_title;
                    check(!cup, "no other window appeared (the display saw" + describe(x) + ")");
                }
                // Run for every case, configured or not.
                if (auto quit = tray.id_of("Afsluiten")) {
                    tray.click_unanswered(*quit);
                    // g_spawn_check_wait_status is true only for a normal exit with code 0.
                    check(wait_until(x, [&] { return program.status().has_value(); }) &&
                              g_spawn_check_wait_status(*program.status(), nullptr),
                          "\"Afsluiten\" ends the program with exit code 0");
                }
            }
        }
        if (failures != failures_before) std::cout << "tiffelo's output:\n" << program.log() << std::endl;
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

}  // namespace

// Needs an X display and a session bus; exits 2 on wrong usage and 1 when the display or watcher
// fails or any check failed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tray_probe TIFFELO\n";
        return 2;
    }
    XDisplay x;
    Watcher watcher;
    // The watcher is started only when the display opened.
    if (!check(bool(x), "the X display opens") || !watcher.start()) {
        std::cout << "FAILED" << std::endl;
        return 1;
    }
    const Case cases[] = {
        {"configured, started with --autostart", {"--autostart"}, true},
        {"configured, started with --relaunch", {"--relaunch"}, true},
        {"not configured, started with --autostart", {"--autostart"}, false},
    };
    // Cases share the display and the watcher; each starts its own program.
    for (const auto& c : cases) run_case(c, argv[1], watcher, x);
    std::cout << (failures ? "FAILED" : "PASSED") << std::endl;
    return failures ? 1 : 0;
}
