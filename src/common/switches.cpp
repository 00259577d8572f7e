/*
 * Reads the two diagnostic environment switches: one kept once per process, the other read anew at
 * every call.
 */
#include "common/switches.hpp"

#include "common/env.hpp"

namespace zolvak {
namespace {

const env::OnceSwitch g_trace_fallback("ZOLVAK_TRACE_FALLBACK", env::Rule::Set);

}  // namespace

bool trace_fallback_enabled() {
    return g_trace_fallback.on();
}

bool interface_layer_switch() {
    const auto value = env::get("QORV_UI_LAYER");
    // An empty value counts as on, because only the exact text "0" turns the layer off.
    return !(value && *value == "0");
}

}  // namespace zolvak
