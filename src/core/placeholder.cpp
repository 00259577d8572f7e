namespace zolvak::core {}
