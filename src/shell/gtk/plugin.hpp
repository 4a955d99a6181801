#pragma once
// A plug-in of the gtk shell: initialised in registration order while the app
// is built, and answering the page commands "plugin:<name>|<command>".

#include "bundle/permissions.hpp"
#include "shell/shell.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <string_view>

namespace tiffelo::shell::gtk {

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // `config` is the plug-in's entry of the configuration, when it has one.
    virtual Result<void> initialize(App& app, const boost::json::value* config) {
        (void)app;
        (void)config;
        return {};
    }
    // Answers one page command; false when the plug-in has no such command.
    // `scope` is the plug-in's scope from the page permissions, when it has one.
    virtual bool handle(App& app, std::string_view command, Invoke& call, const bundle::PluginScope* scope) {
        (void)app;
        (void)command;
        (void)call;
        (void)scope;
        return false;
    }
};

}  // namespace tiffelo::shell::gtk
