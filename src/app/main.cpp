#include <cstdio>

int main() {
    std::puts("zolvak");
    return 0;
}
