/*
 * Answers the page commands exit and restart by passing them to the App; exit takes an optional
 * numeric "code", 0 when absent.
 */
#include "shell/gtk/plugins/plugins.hpp"

#include "shell/args.hpp"

namespace tiffelo::shell::gtk {
namespace {

class Process final : public Plugin {
public:
    std::string_view name() const override { return "process"; }
    bool handle(App& app, std::string_view command, Invoke& call, const bundle::PluginScope*) override {
        if (command == "exit") {
            auto code = call.args.contains("code") ? arg_number(call, "code") : ArgResult<double>(0.0);
            if (!code) return call.responder->reject(code.error().text()), true;
            // The int conversion truncates toward zero, so a code of 2.7 exits with 2.
            app.exit(int(*code));
            return true;
        }
        if (command == "restart") {
            app.restart();
            return true;
        }
        return false;
    }
};

}  // namespace

std::unique_ptr<Plugin> process() { return std::make_unique<Process>(); }

}  // namespace tiffelo::shell::gtk
