/*
 * Escapes values for desktop entry keys. Plain strings get backslash, line feed, tab and carriage
 * return escaped. Exec lines first quote each argument, then get the same escaping, with "%"
 * doubled as well.
 */
#include "shell/desktop_entry.hpp"

namespace tiffelo::shell {
namespace {

// Quotes one argument for Exec= (the desktop entry's own quoting rules).
std::string quote_arg(const std::string& arg) {
    // An argument with none of the reserved characters stays bare; an empty argument is still
    // quoted, as "", so it stays an argument.
    if (!arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=") == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string escape(std::string_view text, bool exec) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == '%' && exec) out += "%%";  // no field code
        else out += c;
    }
    return out;
}

}  // namespace

std::string desktop_string_value(std::string_view text) { return escape(text, false); }

std::string desktop_exec_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty()) line += ' ';
        line += quote_arg(a);
    }
    // Escaping runs after quoting, so a backslash added by quote_arg is doubled again: the
    // argument a"b becomes "a\"b" and then "a\\"b".
    return escape(line, true);
}

}  // namespace tiffelo::shell
