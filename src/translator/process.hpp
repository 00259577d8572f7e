#pragma once
// Runs a program as a child process with an argument vector (never through a
// shell, so no argument is ever interpreted) and waits for it.
//
// Used for the system C compiler. Safe from any thread; each call owns its
// child.
#include <string>
#include <vector>

#include "common/result.hpp"

namespace zolvak::translator {

// argv[0] is the program: a path, or a name looked up on PATH. Returns whether
// the program exited with status 0; an error with the system's text when it
// could not be started.
Result<bool> run_program(const std::vector<std::string>& argv);

}  // namespace zolvak::translator
