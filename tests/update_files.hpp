#pragma once
// Files of the update tests: reading and writing them whole, and a stand-in
// program that notes how it was started.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tiffelo::testing {

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// A shell script that writes "NAME ARGS" to "started" in its own folder
// (through a temporary file, so a reader never sees half).
inline std::string stand_in_program(const std::string& name) {
    return "#!/bin/sh\necho \"" + name + " $*\" > \"$(dirname \"$0\")/started.tmp\"\nmv \"$(dirname \"$0\")/started.tmp\" "
           "\"$(dirname \"$0\")/started\"\n";
}

}  // namespace tiffelo::testing
