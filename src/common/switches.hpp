#pragma once
// Diagnostic switches that the translator's dispatch loop and the headless
// commands both read, kept once per process by `env::OnceSwitch` (tests
// re-read them with `env::reread_for_tests()`). Any thread may ask.

namespace zolvak {

// ZOLVAK_TRACE_FALLBACK present with any value, even empty or "0": entries
// into interpreted code are noted for the end-of-run fallback census.
bool trace_fallback_enabled();

// QORV_UI_LAYER: the picture unit draws the interface layer unless the
// variable is exactly "0". Read anew at every call: a command asks once,
// before it boots its machine.
bool interface_layer_switch();

}  // namespace zolvak
