#include "common/switches.hpp"

#include "common/env.hpp"

namespace zolvak {
namespace {

const env::OnceSwitch g_trace_fallback("ZOLVAK_TRACE_FALLBACK", env::Rule::Set);

}  // namespace

bool trace_fallback_enabled() {
    return g_trace_fallback.on();
}

}  // namespace zolvak
