// Prints the definition a translated library carries of the generated code's
// interface, so that a hand-written library of the tests loads as one of
// this build's.
#include <fmt/format.h>

#include "translator/c_interface.hpp"

int main() {
    fmt::print("const unsigned long long zcg_interface = 0x{:016x}ull;\n",
               zolvak::translator::interface_stamp());
    return 0;
}
