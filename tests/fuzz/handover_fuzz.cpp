// A message on the single-instance socket: never a crash, and what reads is
// written in a form that reads back to the same arguments and folder.
#include "shell/handover.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    auto handover = tiffelo::shell::read_handover(message);
    if (!handover) return 0;
    const auto written = tiffelo::shell::write_handover(*handover);
    auto again = tiffelo::shell::read_handover(written);
    if (!again || again->args != handover->args || again->cwd != handover->cwd) std::abort();
    if (tiffelo::shell::write_handover(*again) != written) std::abort();
    return 0;
}
