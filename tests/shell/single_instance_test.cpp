// The single-instance socket: its private folder, the hand-over with its
// time-out and peer check, and a first instance that a slow peer cannot stall.

#include "shell/gtk/plugins/single_instance.hpp"

#include <gmock/gmock.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

using namespace tiffelo::shell;
using namespace tiffelo::shell::gtk;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The test's own user id; someone_else is just a different id, used to make ownership and peer
// checks fail.
const uid_t me = ::getuid();
const uid_t someone_else = me + 1;

// A fresh folder under /tmp from mkdtemp, removed with its contents when the object is destroyed;
// removal errors are ignored.
class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/single-instance-test-XXXXXX";
        path_ = ::mkdtemp(templ);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// lstat does not follow symlinks, so a link reports its own bits; when lstat fails, st stays
// zeroed and the result is 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Runs the main loop until `done` holds; fails the test after 30 s.
void pump_until(const std::function<bool()>& done) {
    bool late = false;
    // `late` lives on this frame: the timer is removed before returning, unless it already fired
    // and removed itself by returning G_SOURCE_REMOVE.
    const guint timer = g_timeout_add_seconds(30, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &late);
    while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(timer);
    ASSERT_FALSE(late) << "the awaited event did not come";
}

// Runs `fn` on a thread of its own while the main loop turns.
template <class F>
auto on_thread_pumping(F fn) {
    // The thread captures promise and fn by reference; the join before returning keeps both alive
    // while it runs.
    std::promise<decltype(fn())> promise;
    auto result = promise.get_future();
    std::thread thread([&] {
        promise.set_value(fn());
        // Wakes the blocking iteration in pump_until, which would otherwise sleep until some other
        // event or the 30 s timer.
        g_main_context_wakeup(nullptr);
    });
    pump_until([&] { return result.wait_for(0s) == std::future_status::ready; });
    thread.join();
    return result.get();
}

// A unix socket bound (`bind`) or connected to `path`.
int socket_at(const fs::path& path, int (*how)(int, const sockaddr*, socklen_t)) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most sizeof sun_path - 1 bytes, keeping room for the terminating NUL; a longer
    // path is cut.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // An EXPECT, not an ASSERT, since this helper returns a value; on failure the descriptor is
    // still returned.
    EXPECT_EQ(how(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    return s;
}
int bound_socket(const fs::path& path) { return socket_at(path, ::bind); }
int connected_socket(const fs::path& path) { return socket_at(path, ::connect); }

// Arguments with a URL, an embedded space and non-ASCII bytes, so the round trip must keep each
// byte and each argument boundary as is.
const Launch launch{{"/usr/bin/tiffelo", "tiffelo://join/ABC-1234", "with space", "\xE2\x98\x95"}, "/home/anna"};

// ---------------------------------------------------------------- folder

TEST(PrivateFolder, OnlyAFolderOfThisUserServes) {
    TempDir tmp;
    const fs::path mine = tmp.path() / "mine";
    ASSERT_TRUE(make_private_folder(mine, me)) << "a missing folder is created";
    EXPECT_EQ(mode_of(mine), 0700u);

    const fs::path loose = tmp.path() / "loose";
    fs::create_directory(loose);
    // A folder of our own open to everyone must be narrowed to 0700 rather than refused.
    fs::permissions(loose, fs::perms::all, fs::perm_options::replace);
    ASSERT_TRUE(make_private_folder(loose, me)) << "a folder of ours is tightened";
    EXPECT_EQ(mode_of(loose), 0700u);

    const fs::path link = tmp.path() / "link";
    // A symlink to a good private folder is refused like a plain file, and a folder checked
    // against another uid is refused even though it exists.
    fs::create_directory_symlink(mine, link);
    const fs::path file = tmp.path() / "file";
    std::ofstream(file) << "planted";
    const struct {
        fs::path path;
        uid_t uid;
        const char* says;
    } refused[] = {
        {link, me, "is not a folder"},
        {file, me, "is not a folder"},
        {mine, someone_else, "belongs to another user"},
    };
    for (const auto& c : refused) {
        auto made = make_private_folder(c.path, c.uid);
        ASSERT_FALSE(made) << c.path;
        EXPECT_THAT(made.error().message, testing::HasSubstr(c.says)) << c.path;
    }
    EXPECT_EQ(mode_of(mine), 0700u);
}

// Saves XDG_RUNTIME_DIR and XDG_CACHE_HOME, clears the first and points the second into the
// temporary folder, restoring both in TearDown; in_tmp, the /tmp fallback named from identifier
// and uid, lies outside TempDir and is removed there too.
class SocketPath : public testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"})
            if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
        unsetenv("XDG_RUNTIME_DIR");
        setenv("XDG_CACHE_HOME", (tmp.path() / "cache").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("XDG_CACHE_HOME");
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(in_tmp, ignored);
    }
    TempDir tmp;
    const std::string identifier = "com.tiffelo.test." + std::to_string(::getpid());
    const fs::path in_tmp = fs::path("/tmp") / (identifier + "-" + std::to_string(me));
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(SocketPath, TheRuntimeFolderWhenItIsPrivate) {
    const fs::path runtime = tmp.path() / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // A runtime folder with owner-only permissions holds the socket directly, named identifier
    // plus "-sim".
    EXPECT_EQ(private_socket_path(identifier, me).value(), runtime / (identifier + "-sim"));

    fs::permissions(runtime, fs::perms::all, fs::perm_options::replace);  // anybody may write there
    // The open runtime folder is passed over for a private folder in /tmp, which is created
    // owner-only.
    EXPECT_EQ(private_socket_path(identifier, me).value(), in_tmp / "sim");
    EXPECT_EQ(mode_of(in_tmp), 0700u);
}

TEST_F(SocketPath, WithoutARuntimeFolderAPrivateFolderInTmpElseInTheCache) {
    EXPECT_EQ(private_socket_path(identifier, me).value(), in_tmp / "sim");
    EXPECT_EQ(mode_of(in_tmp), 0700u);

    // Planted by somebody: the cache folder serves instead.
    fs::remove_all(in_tmp);
    // A plain file at the /tmp name makes that choice fail, so the socket goes to a private folder
    // in the cache.
    std::ofstream(in_tmp) << "planted";
    EXPECT_EQ(private_socket_path(identifier, me).value(), tmp.path() / "cache" / identifier / "sim");
    EXPECT_EQ(mode_of(tmp.path() / "cache" / identifier), 0700u);
}

// ---------------------------------------------------------------- hand-over

class HandOverTest : public testing::Test {
protected:
    // A first instance at `socket` for `uid`, counting what it receives. The
    // program's own time-out: a loaded machine answers well within it, where a
    // short one drops a launch that was only slow to be read.
    std::unique_ptr<LaunchListener> listen(uid_t uid = me) {
        // The callback appends to `received`, which the tests read after turning the main loop.
        auto l = LaunchListener::start(socket, uid, [this](Launch l) { received.push_back(std::move(l)); },
                                       handover_timeout);
        // On failure the message is reported and a null listener returned, so the test goes on and
        // fails at its checks.
        EXPECT_TRUE(l) << (l ? "" : l.error().message);
        return l ? std::move(*l) : nullptr;
    }
    // A second launch through the whole decision; true when it was handed over.
    bool second_launch() {
        // hand_over_or_listen blocks while it connects and waits for an answer, so it runs on
        // another thread while this one turns the main loop in which the first instance answers.
        auto [error, listener] = on_thread_pumping([this] {
            auto r = hand_over_or_listen(socket, launch, me, [this](Launch l) { taken_over.push_back(std::move(l)); },
                                         handover_timeout);
            return r ? std::pair(std::string(), std::move(*r)) : std::pair(r.error().message, std::unique_ptr<LaunchListener>());
        });
        EXPECT_EQ(error, "");
        // No listener and no error means the launch was handed over; a listener means this launch
        // became the first instance and is kept in `second`.
        if (!listener) return error.empty();
        second = std::move(listener);
        return false;
    }

    TempDir tmp;
    fs::path socket = tmp.path() / "sim";
    std::vector<Launch> received;
    std::vector<Launch> taken_over;
    std::unique_ptr<LaunchListener> second;
};

TEST_F(HandOverTest, TheFirstInstanceGetsTheArgumentsAndFolderAndTheSecondEnds) {
    auto first = listen();
    EXPECT_TRUE(second_launch());
    EXPECT_EQ(received, std::vector<Launch>{launch});
    EXPECT_EQ(mode_of(socket) & 077, 0u) << "only the owner may connect";
}

// Whatever sits at the path without answering, the second launch becomes the
// first instance, and a third launch reaches it.
TEST_F(HandOverTest, WithoutAnAnswerTheSecondLaunchTakesOver) {
    const std::function<int()> left_behind[] = {
        [] { return -1; },                                    // nothing
        [this] { return bound_socket(socket); },              // a socket of an ended process
        [this] {  // a file
            std::ofstream(socket) << "x";
            return -1;
        },
        [this] {                                              // a first instance that hangs
            int s = bound_socket(socket);
            ::listen(s, 4);
            return s;
        },
    };
    for (std::size_t i = 0; i < std::size(left_behind); ++i) {
        SCOPED_TRACE(i);
        ::unlink(socket.c_str());
        // The descriptor to close when the case ends, or -1 when nothing stays open.
        const int kept = left_behind[i]();
        EXPECT_FALSE(second_launch()) << "not handed over";
        ASSERT_TRUE(second);
        EXPECT_TRUE(second_launch()) << "the next launch reaches the new first instance";
        EXPECT_EQ(taken_over, std::vector<Launch>{launch});
        taken_over.clear();
        second.reset();
        if (kept >= 0) ::close(kept);
    }
}

TEST_F(HandOverTest, ALaunchGoesToNoListenerOfAnotherUser) {
    // The listener's credentials are ours; the launching side expects someone else's.
    int s = bound_socket(socket);
    ::listen(s, 4);
    // A bare listener accepts one connection and reads until the launcher hangs up; recv returns 0
    // when no byte came before that.
    auto peer = std::async(std::launch::async, [s] {
        int c = ::accept(s, nullptr, nullptr);
        char buffer[64];
        const auto n = ::recv(c, buffer, sizeof buffer, 0);  // until the launcher hangs up
        ::close(c);
        return n;
    });
    // The launcher expects the peer to be someone_else but finds our own credentials, so it sends
    // nothing and reports NoAnswer within 300 ms.
    EXPECT_EQ(hand_over(socket, launch, someone_else, 300ms), HandOver::NoAnswer);
    EXPECT_EQ(peer.get(), 0) << "the listener received no byte";
    ::close(s);
}

TEST_F(HandOverTest, TheFirstInstanceHearsNoLaunchOfAnotherUser) {
    // This listener takes launches only from someone_else, so ours goes unanswered even with 5 s
    // allowed.
    auto first = listen(someone_else);
    EXPECT_EQ(on_thread_pumping([this] { return hand_over(socket, launch, me, 5s); }), HandOver::NoAnswer);
    EXPECT_TRUE(received.empty());
}

TEST_F(HandOverTest, SilentAndSlowPeersDoNotStallTheFirstInstance) {
    auto first = listen();
    // One peer sends nothing and the other only the first 10 bytes of an encoded launch; both hold
    // their connections open while a real launch comes through.
    const int silent = connected_socket(socket);
    const int slow = connected_socket(socket);
    const std::string half = encode_launch(launch).substr(0, 10);
    // MSG_NOSIGNAL turns a closed connection into an error return instead of SIGPIPE.
    ASSERT_EQ(::send(slow, half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));

    EXPECT_TRUE(second_launch()) << "a launch while both wait is handed over";
    EXPECT_EQ(received, std::vector<Launch>{launch});

    // Both are dropped after the time-out: each sees the connection end.
    for (int fd : {silent, slow}) {
        bool ended = false;
        // Fires on data or hang-up; recv returning 0 means the first instance closed its side and
        // ends the wait, anything else keeps the source.
        g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP), [](int fd, GIOCondition, gpointer flag) -> gboolean {
            char c;
            *static_cast<bool*>(flag) = ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
            return *static_cast<bool*>(flag) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        }, &ended);
        pump_until([&] { return ended; });
        ::close(fd);
    }
    EXPECT_EQ(received.size(), 1u) << "nothing arrived from the dropped peers";
}

TEST(LaunchMessage, RoundTripsAndRefusesWhatIsNotALaunch) {
    EXPECT_EQ(decode_launch(encode_launch(launch)), launch);
    // Each is refused: empty text, broken JSON, a non-object, either key missing, args not an
    // array, a non-string argument, or cwd not a string.
    for (const char* bad : {"", "{", "[]", R"({"args":["a"]})", R"({"cwd":"/"})", R"({"args":"a","cwd":"/"})",
                            R"({"args":[1],"cwd":"/"})", R"({"args":[],"cwd":1})"})
        EXPECT_FALSE(decode_launch(bad)) << bad;
}

}  // namespace
