// A message posted by a page: never a crash; a plug-in command is allowed
// only to a local page of the main or cup window and only when granted by
// its exact name, and its split gives back the command.
#include "bundle/permissions.hpp"
#include "shell/bridge_message.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto permissions = tiffelo::bundle::make_page_permissions();
    std::string_view message(reinterpret_cast<const char*>(data), size);
    auto read = tiffelo::shell::read_bridge_message(message);
    if (!read || std::holds_alternative<tiffelo::shell::PageReady>(*read)) return 0;
    const auto* call = &std::get<tiffelo::shell::BridgeCall>(*read);
    const auto split = tiffelo::bundle::split_plugin_command(call->command);
    if (split) {
        std::string whole = "plugin:" + std::string(split->plugin);
        if (call->command.find('|') != std::string::npos) whole += "|" + std::string(split->command);
        if (whole != call->command) std::abort();
    }
    for (std::string_view window : {"main", "cup", "other", ""}) {
        for (bool local : {true, false}) {
            const tiffelo::bundle::Caller caller{window, window, local, "https://example.com/"};
            const auto access = tiffelo::bundle::check_command(permissions, call->command, caller);
            if (!access.allowed) continue;
            if (!local) std::abort();
            if (split && ((window != "main" && window != "cup") ||
                          !permissions.command_permissions.contains(call->command)))
                std::abort();
        }
    }
    return 0;
}
