// Any file content: loading never crashes, and whatever it gives is saved in
// a form that loads back to the same record.
#include "core/settings.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tiffelo::Settings settings = tiffelo::settings_from_bytes(bytes);
    std::string file = tiffelo::write_settings(settings);
    auto again = tiffelo::read_settings(file);
    if (!again || !(*again == settings) || tiffelo::write_settings(*again) != file) std::abort();
    return 0;
}
