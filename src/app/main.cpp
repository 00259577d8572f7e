// Process entry: hands the arguments, without the program name, to the
// command dispatcher and returns its status.
#include <string>
#include <vector>

#include "app/commands.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return zolvak::app::run_main(args);
}
