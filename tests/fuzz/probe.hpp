#pragma once
// What json_probe prints for a kind of record and a text; the fuzz targets
// run the same readers and writers.

#include <optional>
#include <string>
#include <string_view>

namespace tiffelo::probe {

// "ok " and the record written again, or "err " and the error text; for
// "settings" the file save_settings would write for that text. None for a
// kind it does not know.
std::optional<std::string> run(std::string_view kind, std::string_view text);

}  // namespace tiffelo::probe
