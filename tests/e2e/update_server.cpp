// The organisation's server for the end-to-end update test, over https with a
// test CA: it offers version 99.0.0 of the portable program (the given file,
// with the given minisign signature file) and accepts the live session.
//
//   update_server PKI_OUT PROGRAM SIGNATURE
//
// Prints "port N" and "ca PATH" (the CA to trust), then serves until standard
// input closes.

#include "test_server.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sodium.h>

using namespace tiffelo::testing;

namespace {

std::string read(const char* file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: update_server PKI_OUT PROGRAM SIGNATURE\n";
        return 2;
    }
    auto pki = TestPki::make();
    std::filesystem::copy_file(pki.ca_cert, argv[1], std::filesystem::copy_options::overwrite_existing);
    TestServer server(&pki);
    const std::string manifest = R"({"version":"99.0.0","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
                                 server.base_url() + R"(/files/tiffelo","signature":")" + base64(read(argv[3])) + R"("}}})";
    server.script_path("/updates/latest-portable.json", Reply{200, {{"Content-Type", "application/json"}}, manifest});
    server.script_path("/files/tiffelo", Reply{200, {{"Content-Type", "application/octet-stream"}}, read(argv[2])});
    std::cout << "port " << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "requests") {
            for (const auto& r : server.requests()) std::cout << r.method << " " << r.target << "\n";
            std::cout << "ok" << std::endl;
        }
    }
    return 0;
}
