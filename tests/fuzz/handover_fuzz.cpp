// A message on the single-instance socket: never a crash, and what reads is
// written in a form that reads back to the same arguments and folder.
#include "shell/handover.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    auto launch = tiffelo::shell::decode_launch(message);
    if (!launch) return 0;
    const auto written = tiffelo::shell::encode_launch(*launch);
    auto again = tiffelo::shell::decode_launch(written);
    if (!again || *again != *launch) std::abort();
    if (tiffelo::shell::encode_launch(*again) != written) std::abort();
    return 0;
}
