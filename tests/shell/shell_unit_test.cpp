/*
 * Unit tests for helpers of the GTK shell: finding a render node among device files, typed command
 * arguments and their error texts, quoting of a desktop-entry Exec line, a log sink that restarts
 * its file past a size limit, XDG autostart entries changed by the program and by hand, script
 * hash sources of the embedded assets, the autoplay browser switch, and origin matching of URIs.
 * Tests that touch the file system use folders under the temporary directory named with the
 * process id and remove them afterwards.
 */
#include "shell/args.hpp"
#include "shell/gtk/app.hpp"
#include "shell/gtk/builder.hpp"
#include "shell/gtk/plugins/plugins.hpp"
#include "shell/gtk/window.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>

using namespace tiffelo::shell;

namespace {

// Every Invoke built here names the command `vote`, which is why each expected error text below
// quotes that command.
Invoke call_with(boost::json::object args) { return Invoke{"vote", std::move(args), "cup", nullptr}; }

TEST(RenderNode, OnlyARenderNodeCounts) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("render-node-" + std::to_string(::getpid()));
    // Only a name like renderD128 counts: a card node or a by-path entry alone gives false, and so
    // does an empty folder.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"card0", "renderD128"}, true},
        {{"card0", "by-path"}, false},
        {{}, false},
    };
    for (const auto& [files, gpu] : cases) {
        // Recreated per case so files of an earlier case cannot affect the next.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& f : files) std::ofstream(dir / f).put('x');
        EXPECT_EQ(gtk::has_render_node(dir), gpu) << files.size() << " files";
    }
    fs::remove_all(dir);
    // A folder that does not exist must give false rather than an error.
    EXPECT_FALSE(gtk::has_render_node(dir)) << "a missing folder";
}

TEST(ArgReaders, ReadTheirTypeAndNameCommandAndKeyOnFailure) {
    const auto call = call_with({{"roundId", "r1"}, {"yes", true}, {"volume", 0.5}, {"n", 3}, {"preference", nullptr}});
    EXPECT_EQ(arg_string(call, "roundId").value(), "r1");
    EXPECT_EQ(arg_bool(call, "yes").value(), true);
    EXPECT_EQ(arg_number(call, "volume").value(), 0.5);
    // An integer JSON value is read as a number as well: 3 comes back as 3.0.
    EXPECT_EQ(arg_number(call, "n").value(), 3.0);
    // An explicit null and an absent key give the same empty optional, not an error.
    EXPECT_EQ(arg_optional_string(call, "preference").value(), std::nullopt);
    EXPECT_EQ(arg_optional_string(call, "absent").value(), std::nullopt);

    // A missing key and a value of the wrong type give different texts; both name the key and the
    // command.
    const std::pair<ArgError, std::string> failures[] = {
        {arg_string(call, "missing").error(), "invalid args `missing` for command `vote`: command vote missing required key missing"},
        {arg_string(call, "yes").error(), "invalid args `yes` for command `vote`: expected a string"},
        {arg_bool(call, "roundId").error(), "invalid args `roundId` for command `vote`: expected a boolean"},
        {arg_number(call, "yes").error(), "invalid args `yes` for command `vote`: expected a number"},
        {arg_optional_string(call, "n").error(), "invalid args `n` for command `vote`: expected a string or null"},
    };
    for (const auto& [error, text] : failures) EXPECT_EQ(error.text(), text);
}

TEST(DesktopExecLine, QuotesWhatTheEntryFormatWouldReadOtherwise) {
    EXPECT_EQ(gtk::desktop_exec_line({"/opt/tiffelo/tiffelo", "--autostart"}), "/opt/tiffelo/tiffelo --autostart");
    EXPECT_EQ(gtk::desktop_exec_line({"/home/a b/tiffelo", "--autostart"}), "\"/home/a b/tiffelo\" --autostart");
    // Inside the quotes, $, backtick and double quote each get two backslashes in the output (four
    // in this C++ literal), since the desktop-entry format unescapes string values once before the
    // Exec line is split.
    EXPECT_EQ(gtk::desktop_exec_line({"/x/$HOME`id`\"q\"", "--autostart"}), "\"/x/\\\\$HOME\\\\`id\\\\`\\\\\"q\\\\\"\" --autostart");
    // A percent sign is doubled, as Exec field codes start with %, and needs no quotes.
    EXPECT_EQ(gtk::desktop_exec_line({"/x/100%"}), "/x/100%%");
}

TEST(RestartingFileSink, StartsTheFileAfreshOncePastTheLimit) {
    const auto dir = std::filesystem::temp_directory_path() / ("sink-test-" + std::to_string(::getpid()));
    const auto file = dir / "logs" / "Tiffelo.log";
    std::filesystem::remove_all(dir);
    auto logger = std::make_shared<spdlog::logger>("sink-test", gtk::restarting_file_sink(file, 100));
    logger->set_pattern("%v");
    for (int i = 0; i < 4; ++i) logger->info("line {} {}", i, std::string(40, 'x'));  // 48 bytes each
    logger->flush();
    // 48, 96, 144 (past 100), then the fourth line starts the file afresh.
    EXPECT_EQ(std::filesystem::file_size(file), 48u);
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.substr(0, 6), "line 3");
    std::filesystem::remove_all(dir);
}

TEST(XdgAutostart, EnableDisableAndHiddenEntries) {
    const auto home = std::filesystem::temp_directory_path() / ("autostart-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    std::vector<std::unique_ptr<gtk::Plugin>> plugins;
    plugins.push_back(gtk::autostart({"--autostart"}));
    // The app carries only the autostart plugin; initialize_plugins runs before autostart() is
    // asked for.
    gtk::GtkApp app(tiffelo::bundle::build_context(tiffelo::bundle::embedded_assets()), std::move(plugins), {}, {});
    ASSERT_TRUE(app.initialize_plugins());
    auto& autostart = app.autostart();
    const auto entry = home / "autostart" / (app.info().identifier + ".desktop");

    EXPECT_FALSE(autostart.is_enabled().value());
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(autostart.is_enabled().value());
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    const auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // The Exec line must be the running test binary as /proc/self/exe resolves it, quoted by
    // desktop_exec_line, followed by the --autostart option given to the plugin.
    EXPECT_NE(text.str().find("\nExec=" + gtk::desktop_exec_line({exe, "--autostart"}) + "\n"), std::string::npos) << text.str();
    in.close();

    // Switched off outside the program (session settings, GNOME's start-up
    // tool), and lines that do not switch it off; enable() switches it on for both.
    const struct {
        const char* appended;
        bool on;
    } edits[] = {
        {"Hidden=true\n", false},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"X-GNOME-Autostart-enabled = false\n", false},
        {"Hidden=false\n", true},
        {"X-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Action x]\nHidden=true\nX-GNOME-Autostart-enabled=false\n", true},
    };
    // Each edit is appended to the entry enable() last wrote: spaces around = still switch it off,
    // while keys after a [Desktop Action x] header belong to that group and leave it on.
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.appended);
        std::ofstream(entry, std::ios::app) << edit.appended;
        EXPECT_EQ(autostart.is_enabled().value(), edit.on);
        ASSERT_TRUE(autostart.enable());
        EXPECT_TRUE(autostart.is_enabled().value());
    }

    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(autostart.is_enabled().value());
    // Disabling an entry that is already gone still succeeds.
    EXPECT_TRUE(autostart.disable());
    std::filesystem::remove_all(home);
}

TEST(EmbeddedAssets, ScriptHashSourcesAreTheDigestsOfTheScripts) {
    const auto ui = std::filesystem::path(__FILE__).parent_path() / "../../ui";
    std::vector<std::string> expected;  // in key order
    std::vector<std::filesystem::path> scripts;
    for (const auto& e : std::filesystem::directory_iterator(ui))
        if (e.path().extension() == ".js") scripts.push_back(e.path());
    // directory_iterator gives no fixed order, so the paths are sorted.
    std::sort(scripts.begin(), scripts.end());
    for (const auto& path : scripts) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
        unsigned char b64[64];
        // A 32-byte digest encodes to 44 base64 characters (11 groups of 4) plus the NUL that
        // EVP_EncodeBlock writes, well within 64 bytes.
        EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
        // The CSP hash-source form, single quotes included.
        expected.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'");
    }
    std::vector<std::string> got;
    for (const auto& h : tiffelo::bundle::embedded_assets().hash_sources("/index.html")) got.push_back(h.text);
    EXPECT_EQ(got, expected);
}

TEST(BrowserArguments, AutoplayOnlyWithTheSwitch) {
    // Only the exact switch --autoplay-policy=no-user-gesture-required allows autoplay; another
    // policy value, other switches or no arguments at all do not.
    EXPECT_TRUE(gtk::allows_autoplay("--disable-features=msWebOOUI --autoplay-policy=no-user-gesture-required"));
    EXPECT_FALSE(gtk::allows_autoplay("--disable-features=msWebOOUI"));
    EXPECT_FALSE(gtk::allows_autoplay("--autoplay-policy=user-gesture-required"));
    EXPECT_FALSE(gtk::allows_autoplay(std::nullopt));
}

}  // namespace

namespace {

TEST(AtOrigin, SameSchemeHostAndPortWithoutUserPart) {
    using tiffelo::shell::gtk::at_origin;
    constexpr const char* origin = "tiffelo://localhost";
    // Scheme and host compare without regard to case, and path, query and fragment are ignored; a
    // port, a user part, a longer host, a host moved into the path, another scheme and a single
    // slash after the scheme all fail.
    const std::pair<const char*, bool> cases[] = {
        {"tiffelo://localhost/index.html", true},
        {"tiffelo://localhost", true},
        {"TIFFELO://LocalHost/cup.html?x=1#y", true},
        {"tiffelo://localhost:8080/index.html", false},
        {"tiffelo://user@localhost/index.html", false},
        {"tiffelo://localhost.evil/index.html", false},
        {"tiffelo://evil/localhost/index.html", false},
        {"https://localhost/index.html", false},
        {"elsewhere://host/page.html", false},
        {"file:///work/index.html", false},
        {"about:blank", false},
        {"data:text/html,<p>x</p>", false},
        {"javascript:alert(1)", false},
        {"tiffelo:/localhost/index.html", false},
        {"", false},
    };
    for (const auto& [uri, expected] : cases) EXPECT_EQ(at_origin(uri, origin), expected) << uri;
}

}  // namespace
