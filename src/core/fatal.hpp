#pragma once
// A broken invariant. Thrown, never caught by the code that meets it: on the
// ui thread the shell ends the process with the text, on a worker it ends only
// the task that threw (the run-time logs it).

#include <stdexcept>
#include <string>

namespace tiffelo {

struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fatal(const std::string& text) { throw FatalError(text); }

}  // namespace tiffelo
