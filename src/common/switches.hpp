#pragma once
// Diagnostic switches that the translator's dispatch loop and the headless
// commands both read, kept once per process by `env::OnceSwitch` (tests
// re-read them with `env::reread_for_tests()`). Any thread may ask.

namespace zolvak {

// ZOLVAK_TRACE_FALLBACK present with any value, even empty or "0": entries
// into interpreted code are noted for the end-of-run fallback census.
bool trace_fallback_enabled();

}  // namespace zolvak
