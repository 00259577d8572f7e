// Writes the runtime's copy of the prelude's shared helpers (a C file) for
// the build to compile into zolvak.
#include <cstdio>
#include <fstream>
#include <string>

#include "translator/c_interface.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hosted_helpers_gen OUT.c\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << zolvak::translator::hosted_helpers_source();
        if (!out.flush()) {
            std::fprintf(stderr, "hosted_helpers_gen: cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "hosted_helpers_gen: cannot rename %s\n", temp.c_str());
        return 1;
    }
    return 0;
}
