// Stand-ins for the TinyCC adapter that its loader must refuse: built once
// per variant (ZOLVAK_FAKE_TCC_ABI absent: no ABI entry point at all).
#include <cstddef>

extern "C" {

#ifdef ZOLVAK_FAKE_TCC_ABI
__attribute__((visibility("default"))) int qorv_tcc_abi() {
    return ZOLVAK_FAKE_TCC_ABI;
}
#endif

// A compiler state that can never be made.
__attribute__((visibility("default"))) void* tcc_new() {
    return nullptr;
}

__attribute__((visibility("default"))) void tcc_delete(void*) {}

}  // extern "C"
