#pragma once
// Key pairs and signatures made by the minisign tool, so that the updater's
// check meets signatures of an independent implementation.

#include "update_files.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tiffelo::testing {

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

inline void run_minisign(const std::string& arguments) {
    const std::string command = "minisign " + arguments + " </dev/null >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign failed (is it installed?): " + command);
}

// A key pair in its own folder (not encrypted).
class MinisignKey {
public:
    explicit MinisignKey(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        run_minisign("-G -f -W -p " + (dir_ / "key.pub").string() + " -s " + (dir_ / "key.sec").string());
    }

    // The Base64 of the public-key file: the updater's pubkey.
    std::string pubkey() const { return base64(read_file(dir_ / "key.pub")); }

    // The Base64 of the signature file of `data`, as a manifest carries it.
    std::string sign(std::string_view data, bool legacy = false,
                     const std::string& trusted_comment = "timestamp:1 file:update") const {
        const auto file = dir_ / "signed";
        write_file(file, data);
        run_minisign("-S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / "key.sec").string() + " -m " +
                     file.string() + " -t '" + trusted_comment + "'");
        return base64(read_file(dir_ / "signed.minisig"));
    }

    // The signature file's text (not Base64), for tests that change it.
    static std::string decode(std::string_view b64) {
        std::string out(b64.size(), '\0');
        std::size_t length = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
        out.resize(length);
        return out;
    }

    // A Base64 signature file with line `index` changed.
    static std::string with_line(const std::string& signature, std::size_t index,
                                 const std::function<std::string(const std::string&)>& change) {
        auto text = decode(signature);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
            lines.push_back(text.substr(start, end - start));
        lines.at(index) = change(lines.at(index));
        std::string out;
        for (auto& l : lines) out += l + "\n";
        return base64(out);
    }

    // Line 1 (the signature line) with its key id changed.
    static std::string with_other_key_id(const std::string& signature) {
        return with_line(signature, 1, [](const std::string& line) {
            auto raw = decode(line);
            raw[2] = static_cast<char>(raw[2] ^ 0x01);
            return base64(raw);
        });
    }

private:
    std::filesystem::path dir_;
};

}  // namespace tiffelo::testing
