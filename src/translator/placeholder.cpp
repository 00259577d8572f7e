namespace zolvak::translator {}
