// clean_org_code on arbitrary bytes: never crashes, and whatever it accepts is
// 3 to 16 characters of A-Z, 0-9 and "-" that clean to themselves.
#include "core/org_code.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto code = tiffelo::clean_org_code(text);
    if (!code) return 0;
    if (code->size() < 3 || code->size() > 16) std::abort();
    for (char c : *code)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) std::abort();
    if (tiffelo::clean_org_code(*code) != code) std::abort();
    return 0;
}
