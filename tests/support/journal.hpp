#pragma once
// The headless app's journal, narrowed to the lines a test looks at.

#include "shell/headless/headless_app.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tiffelo::test {

// Journal lines that start with one of the prefixes, in order, once the ui
// thread has run what was posted to it.
inline std::vector<std::string> journal_lines(shell::headless::HeadlessApp& app,
                                              std::initializer_list<std::string_view> prefixes) {
    app.flush_ui();
    std::vector<std::string> out;
    for (auto& line : app.journal_texts())
        for (auto p : prefixes)
            if (line.starts_with(p)) {
                out.push_back(line);
                break;
            }
    return out;
}

}  // namespace tiffelo::test
