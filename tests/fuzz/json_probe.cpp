// json_probe KIND: reads standard input as one text and prints what the
// reader of KIND makes of it (see probe.hpp). Exit code 0 either way.
#include "probe.hpp"

#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: json_probe server_msg|org_info|user_info|round_started|settings < text\n";
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string_view kind = argv[1];
    auto result = tiffelo::probe::run(kind, text);
    if (!result) {
        std::cerr << "json_probe: unknown kind " << kind << "\n";
        return 2;
    }
    std::cout << *result;
    if (kind != "settings") std::cout << '\n';
    return 0;
}
