namespace zolvak::app {}
