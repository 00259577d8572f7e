namespace zolvak::arm {}
