#include "translator/c_interface.hpp"

#include <cstddef>

#include <fmt/format.h>

#include "common/digest.hpp"
#include "translator/emit_text.hpp"

#include "core/cpu.hpp"
#include "core/machine.hpp"

namespace zolvak::translator {

namespace {

// The helpers below spell the CPSR as c[16].
static_assert(core::kCpsrWord == 16);
static_assert(offsetof(core::Cpu, cpsr) == core::kCpsrWord * sizeof(u32));
// A call's entry word carries the caller's budget.
static_assert(core::NativeGate::kNativeCallDepth <= kMostCallBudget);

// A shared helper that first charges the cycles owed before its work
// (`due`), and its twin for the rare charge that makes an event due, which
// runs the events and then does the same work. The usual path then calls
// nothing but a tail call, so the system compiler gives it no stack frame:
// with the tick inline, each access saved and restored three registers.
// `params` and `args` follow `a` and `m`; `body` returns the result.
std::string charged_helper(std::string_view result, std::string_view name, std::string_view params,
                           std::string_view args, std::string_view body) {
    const std::string slow = fmt::format("{}_due(a, m, {})", name, args);
    return fmt::format(
        "static ZCG_COLD __attribute__((unused)) {0} {1}_due(const RtApi* a, void* m, {2}) {{\n"
        "    a->tick(m, 0u);\n{3}}}\n"
        "ZCG_SHARED __attribute__((unused, noinline)) {0} {1}(const RtApi* a, void* m, "
        "uint32_t due, {2}) {{\n"
        "    if (ZCG_DUE(due)) {4}\n{3}}}\n",
        result, name, params, body,
        result == "void" ? fmt::format("{{ {}; return; }}", slow)
                         : fmt::format("return {};", slow));
}

// Under TinyCC, which keeps every value in memory and inlines nothing, the
// shared helpers run several times the instructions of the system
// compiler's copy, and call-heavy code spends most of its time in them. Its
// code reaches the runtime's copy of the same text instead, compiled with the
// rest of zolvak, through the callback table; the system compiler keeps its
// own copy, which it can place and inline next to the callers.
std::string hosted(std::string_view name, const std::string& definition) {
    return fmt::format(
        "#ifdef __TINYC__\n#define {0}(a, m, ...) ((a)->{0}((a), (m), __VA_ARGS__))\n#else\n{1}"
        "#endif\n",
        name, definition);
}

// The clock and the gate are macros rather than functions: TinyCC inlines
// nothing, and they run at every clock charge and chaining point.
// The clock, the gate and work RAM are read at this build's machine offsets;
// a cached translation from another layout is never loaded (the cache folder
// carries the format). Address arguments are plain expressions without side
// effects.
// A memory access is a call, under every compiler, to one copy per unit of
// the inline form, which first charges the cycles owed before the access
// (`due`, often 0). Inline at each site an access costs about 60 bytes of
// machine code under the system compiler and 150 under TinyCC; a large
// program's code then no longer fits the host's caches, and call-heavy code
// runs a third slower, while the shared copy stays in them.
// An access in a loop of its group function (`_LOOP`) is inline all the
// same, as the loops of a small program are where its time goes and they
// are few: it charges the cycles owed and, when no event is then due and the
// address is in work RAM (for a store, with plain stores on), reaches it in
// place by the shared copy's own text; else it calls the shared copy, with
// nothing more to charge, which then does all the rest as it would have.
std::string memory_access_forms() {
    std::string out;
    for (const int bits : {8, 16, 32}) {
        const std::string read = fmt::format("zcg_r{}", bits);
        const std::string write = fmt::format("zcg_w{}", bits);
        out += hosted(read, charged_helper("uint32_t", read, "uint32_t x", "x",
                                           fmt::format("    return ZCG_R{}_IN(x);\n", bits)));
        out += hosted(write, charged_helper("void", write, "uint32_t x, uint32_t v", "x, v",
                                            fmt::format("    ZCG_W{}_IN(x, v);\n", bits)));
        out += fmt::format(
            "#define ZCG_R{0}(n, x) zcg_r{0}(a, m, (n), (x))\n"
            "#define ZCG_W{0}(n, x, v) zcg_w{0}(a, m, (n), (x), (v))\n"
            "#define ZCG_R{0}_AGAIN(x) zcg_r{0}(a, m, 0u, (x))\n"
            "#define ZCG_W{0}_AGAIN(x, v) zcg_w{0}(a, m, 0u, (x), (v))\n"
            "#define ZCG_R{0}_LOOP(n, x) (ZCG_UNLIKELY(ZCG_DUE(n)) ? ZCG_R{0}_AGAIN(x) "
            ": ZCG_R{0}_AT(x, ZCG_R{0}_AGAIN))\n"
            "#define ZCG_W{0}_LOOP(n, x, v) do {{ if (ZCG_UNLIKELY(ZCG_DUE(n))) "
            "ZCG_W{0}_AGAIN(x, v); else ZCG_W{0}_AT(x, v, ZCG_W{0}_AGAIN); }} while (0)\n",
            bits);
    }
    out += "#ifdef __TINYC__\n";
    out += "static int zcg_open(void* m) { return ZCG_OPEN_IN; }\n#define ZCG_OPEN zcg_open(m)\n";
    out += "#else\n#define ZCG_OPEN ZCG_OPEN_IN\n#endif\n";
    return out;
}

// A charge-and-ask form `pass(n)`: the usual test, else the one that runs
// the due events and asks again; and `pass_TO(n, label)`, which goes on at
// `label` when `pass(n)` lets it, the back edge of every loop. TinyCC makes
// `if (a || b) goto label;` two taken jumps on the usual way, a jump out of
// the `||` and then the goto, and a loop of a few guest instructions spends
// a fifth of its time on them; a test per half with a goto each is one. The
// system compiler gets the plain test.
std::string pass_forms(std::string_view pass, std::string_view usual, std::string_view again) {
    return fmt::format(
        "#define {0}(n) ({1} || {2})\n"
        "#ifdef __TINYC__\n"
        "#define {0}_TO(n, label) do {{ if ({1}) goto label; if ({2}) goto label; }} while (0)\n"
        "#else\n"
        "#define {0}_TO(n, label) do {{ if ({0}(n)) goto label; }} while (0)\n"
        "#endif\n",
        pass, usual, again);
}

// A group function that keeps the clock in a local: `zl` holds the cycles
// left before the gate, so a charge at a chaining point is a subtract and a
// sign test in registers. The gate is never more than a scanline ahead of
// the clock, so the difference always fits, and the clock is the gate less
// `zl` exactly. The machine's clock is brought up to date (`ZCG_SYNC`)
// before anything else can read or charge it (a memory access, a call, an
// exit, the interpreter, a hook) and `zl` read again after (`ZCG_LEFT`).
// `ZCG_LPASS` and `ZCG_LTICK` charge as `ZCG_PASS` and `ZCG_TICK` do: below
// the gate no event is due either; at or past it `zcg_lcharge` writes the
// clock back and runs the due events. `ZCG_LOPEN` is `ZCG_OPEN`, and leaves
// the clock written back when the gate is closed, as the gate path reads it.
std::string countdown_forms() {
    return "#define ZCG_LEFT ((int64_t)(ZCG_GATE - ZCG_CYCLES))\n"
           "#define ZCG_SYNC (ZCG_CYCLES = ZCG_GATE - (uint64_t)zl)\n"
           "static ZCG_COLD __attribute__((unused)) int64_t zcg_lcharge(const RtApi* a, void* m, "
           "int64_t zl) {\n"
           "    ZCG_SYNC;\n"
           "    if (ZCG_CYCLES >= ZCG_EVENTS) a->tick(m, 0u);\n"
           "    return ZCG_LEFT;\n"
           "}\n" +
           pass_forms("ZCG_LPASS", "(zl -= (n)) > 0", "(zl = zcg_lcharge(a, m, zl)) > 0") +
           "#define ZCG_LTICK(n) do { if ((zl -= (n)) <= 0) zl = zcg_lcharge(a, m, zl); } "
           "while (0)\n"
           "#define ZCG_LOPEN (zl > 0 || (ZCG_SYNC, 0))\n";
}

// A function's return in one call: one or two increasing loads with
// write-back through one base (the pops of a function's saved registers),
// then the jump to the return address, and the leave. Each load run charges
// the cycles owed before it, as its own instruction would: `due` before the
// first, the low half of `costs` before the second; the high half is charged
// at the leave. `lists` holds the first run's registers in its low half and
// the second's in its high half (none: one run). `how` names the base (bits
// 0-3) and the register holding the target (bits 4-7); with bit 8 the jump
// is a BX, which may change state, else the target was loaded into r15 and
// the state stays (bit 9: Thumb); bits 16-23 hold the bytes both runs load.
// The loads go straight to the machine's registers, so no site builds an
// array or stores words it loaded.
// The runs are one stretch of words from the base, so when no event falls
// due before either and the stretch lies in one copy of a work RAM, the
// usual path loads it in place and leaves through the leave's own usual
// path, inline (`zcg_leave_in`), so a return below the gate calls nothing;
// the general path charges and loads run by run.
std::string return_helper() {
    return fmt::format(
               "static inline __attribute__((unused, always_inline)) uint32_t zcg_ret_pc(void* "
               "m, uint32_t how) {{\n"
               "    uint32_t* c = (uint32_t*)m;\n"
               "    uint32_t t = c[(how >> 4) & 15u];\n"
               "    if (how & 0x{:x}u) {{\n"
               "        if (t & 1u) {{ c[16] |= 0x20u; c[15] = t & ~1u; }}\n"
               "        else {{ c[16] &= ~0x20u; t &= ~3u; c[15] = t; }}\n"
               "    }} else if (how & 0x{:x}u) {{\n"
               "        c[15] = t & ~1u; t = c[15] | 1u;\n"
               "    }} else {{\n"
               "        t &= ~3u; c[15] = t;\n"
               "    }}\n"
               "    return t;\n"
               "}}\n",
               kReturnBx, kReturnThumbPc) +
           "static ZCG_COLD __attribute__((unused)) uint32_t zcg_ret_runs(const RtApi* a, "
           "void* m, uint32_t due, uint32_t costs, uint32_t lists, uint32_t how) {\n"
           "    uint32_t* c = (uint32_t*)m;\n"
           "    uint32_t b = how & 15u;\n"
           "    for (;;) {\n"
           "        uint32_t x = c[b] & ~3u;\n"
           "        uint32_t k = 0u;\n"
           "        if (ZCG_DUE(due)) a->tick(m, 0u);\n"
           "        for (uint32_t l = lists & 0xFFFFu; l != 0u; l &= l - 1u) {\n"
           "            c[__builtin_ctz(l)] = ZCG_R32_IN(x + k);\n"
           "            k += 4u;\n"
           "        }\n"
           "        c[b] += k;\n"
           "        lists >>= 16;\n"
           "        if (lists == 0u) break;\n"
           "        due = costs & 0xFFFFu;\n"
           "    }\n"
           "    return zcg_leave(a, m, costs >> 16, zcg_ret_pc(m, how));\n"
           "}\n"
           "static inline __attribute__((unused, always_inline)) uint32_t zcg_ret_in(const "
           "RtApi* a, void* m, uint32_t due, uint32_t costs, uint32_t lists, uint32_t how) {\n"
           "    uint32_t* c = (uint32_t*)m;\n"
           "    uint32_t b = how & 15u;\n"
           "    uint32_t n = (how >> 16) & 0xFFu;\n"
           "    uint32_t x = c[b] & ~3u;\n"
           "    const uint32_t* w = (const uint32_t*)ZCG_RUN_IN(x, n);\n"
           "    uint64_t at = ZCG_CYCLES + due + (costs & 0xFFFFu);\n"
           "    if (!w || at >= ZCG_EVENTS) return zcg_ret_runs(a, m, due, costs, lists, how);\n"
           "    for (uint32_t l = lists; l != 0u; l &= l - 1u) c[__builtin_ctz(l) & 15u] = *w++;\n"
           "    c[b] += n;\n"
           "    ZCG_CYCLES = at;\n"
           "    return zcg_leave_in(a, m, costs >> 16, zcg_ret_pc(m, how));\n"
           "}\n"
           "ZCG_SHARED __attribute__((noinline, unused)) uint32_t zcg_ret(const RtApi* a, "
           "void* m, uint32_t due, uint32_t costs, uint32_t lists, uint32_t how) {\n"
           "    return zcg_ret_in(a, m, due, costs, lists, how);\n"
           "}\n";
}

// The usual Thumb returns as copies of `zcg_ret` of their own, with the
// form known: under TinyCC the runtime's copy of `zcg_ret` decides the form
// at every return, which takes about twice the instructions of a copy made
// for it. `zcg_pop_pc` is POP {..., pc} alone; `zcg_pop_bx` is the
// interworking return, POP {...}; POP {rt}; BX rt, through r13.
std::string pop_return_helpers() {
    return fmt::format(
        "ZCG_SHARED __attribute__((noinline, unused)) uint32_t zcg_pop_pc(const RtApi* a, "
        "void* m, uint32_t due, uint32_t tail, uint32_t lists) {{\n"
        "    return zcg_ret_in(a, m, due, tail << 16, lists, 0x{:x}u | "
        "(zcg_count(lists) << 18));\n"
        "}}\n"
        "ZCG_SHARED __attribute__((noinline, unused)) uint32_t zcg_pop_bx(const RtApi* a, "
        "void* m, uint32_t due, uint32_t costs, uint32_t lists) {{\n"
        "    uint32_t t = (uint32_t)__builtin_ctz(lists >> 16) & 15u;\n"
        "    return zcg_ret_in(a, m, due, costs, lists, 0x{:x}u | (t << 4) | "
        "(zcg_count(lists) << 18));\n"
        "}}\n",
        kPopPcHow, kPopBxHow);
}

// The text every chaining exit and return shares, out of line so that each
// site stays a few instructions: the code size of a large program decides
// how much of it stays in the host's caches.
// `ZCG_PASS(n)` charges an exit's cycles and answers whether the gate lets
// it chain on: the usual answer costs one compare (the gate's limit never
// exceeds the event limit, so below it no event is due either); at or past
// it, `zcg_reopen` runs the due events and asks the gate again.
// A function's answer is the entry key where the machine goes on (r15 says
// it too), or 0 when the gate closed on the way out: a native caller goes
// on at its continuation when the answer is its return address, without
// asking the gate again, so every answer that may be an address comes
// through `zcg_leave`, which charges the last cycles and answers the
// address only while the gate is open or lets the chain pass there. The
// dispatcher ignores the answer.
// `zcg_bx` is a BX's change of state and its exit. Under TinyCC, which
// keeps every value in memory, a plain clock charge is a call to one copy
// too (a twelfth of a large program's code); the gate test stays inline, as
// every loop's back edge takes it.
// A call between translated functions is opened by the callee, once per
// function rather than at each of its call sites (a large program has
// thousands of them): the caller hands over, in the entry word, its cycles
// owed, its budget `zd` and the member's number (`ZCG_CALL`, its constants
// grouped, which TinyCC then folds into one), and the
// callee's head (`ZCG_CALLED`) charges the cycles, asks the gate and the
// budget and keeps one less as its own. A shut gate is asked as a jump's
// gate path asks it (`chain_gate`, with r15 the callee's, which the caller
// set): a hook that watches every chaining point but none here lets the
// call go on, rather than send it through the dispatcher to run the same
// code. A call the callee does not take answers as the caller's plain exit
// would have (`zcg_leave` of the entry key in r15 and the T bit, which the
// caller set): the address while the gate is open, else 0. The dispatcher's
// entries carry no mark and take the machine's budget. `ZCG_ENTER(n)` asks:
// under TinyCC it is the runtime's copy, which runs call-heavy code faster
// there than the inline form or TinyCC's own copy, and keeps the shut
// gate's question out of every function's head; the system compiler keeps
// it inline.
// A jump between the members of a group function, `ZCG_JUMP(n, k, label)`:
// charge the n cycles owed (none: only ask), go on at the member `label`
// (number k) while the gate stays open, else take the function's gate path
// with k. Under TinyCC the test in place is about a hundred bytes of code and
// a large program makes hundreds of thousands of such jumps, so each hands
// the charge and the number in one word to the function's one copy of it
// (`ZCG_PASS_PATH`), which finds the member by its number; the system
// compiler keeps the test in place, where it costs a few bytes. Both charge
// and ask exactly as the test in place does: with nothing to charge, a closed
// gate goes straight to the gate path (`ZCG_OPEN`), else the due events run
// first and the gate is asked again (`ZCG_PASS`).
std::string jump_forms() {
    constexpr u32 kMemberMask = (1u << kJumpMemberBits) - 1u;
    return fmt::format(
               "#ifdef __TINYC__\n"
               "#define ZCG_JUMP(n, k, label) do {{ entry = ((uint32_t)(n) << {0}) | (k); goto "
               "Z_pass; }} while (0)\n"
               "#define ZCG_PASS_PATH Z_pass:; \\\n"
               "    if ((ZCG_CYCLES += entry >> {0}) < ZCG_GATE) goto *zt[entry & 0x{1:X}u]; "
               "\\\n"
               "    if ((entry >> {0}) != 0u && zcg_reopen(a, m)) goto *zt[entry & 0x{1:X}u]; "
               "\\\n"
               "    entry &= 0x{1:X}u; goto Z_gate;\n",
               kJumpMemberBits, kMemberMask) +
           "#else\n"
           "#define ZCG_JUMP(n, k, label) do { if (ZCG_LIKELY((n) ? ZCG_PASS(n) : ZCG_OPEN)) "
           "goto label; entry = (k); goto Z_gate; } while (0)\n"
           "#define ZCG_PASS_PATH\n"
           "#endif\n";
}

// The leave: charge the exit's last cycles and answer `t` while the gate is
// open, else 0. Below the gate no event falls due either (the gate never
// passes the event limit), so the usual answer takes one compare; a shut
// gate with no event due (a hook that sees every chaining point keeps it
// so) is asked in place too, as every exit meets it then: r15 holds `t`,
// and where `chain_gate` lets the chain pass, a native caller goes on at its
// continuation as a jump's gate path would, rather than through the
// dispatcher. Only a due event takes the general path, which charges as a
// clock charge does, running the events, and asks the gate again.
// `zcg_bx`, which leaves at every guest function's BX LR, takes these paths
// inline.
std::string leave_helper() {
    return "static ZCG_COLD __attribute__((unused)) uint32_t zcg_leave_due(const RtApi* a, "
           "void* m, uint32_t due, uint32_t t) {\n"
           "    ZCG_TICK_IN(due);\n"
           "    return ZCG_OPEN_IN || !a->chain_gate(m) ? t : 0u;\n"
           "}\n"
           "static inline __attribute__((unused, always_inline)) uint32_t zcg_leave_in(const "
           "RtApi* a, void* m, uint32_t due, uint32_t t) {\n"
           "    uint64_t at = ZCG_CYCLES + due;\n"
           "    if (ZCG_LIKELY(at < ZCG_GATE)) {\n"
           "        ZCG_CYCLES = at;\n"
           "        return t;\n"
           "    }\n"
           "    if (at < ZCG_EVENTS) {\n"
           "        ZCG_CYCLES = at;\n"
           "        return a->chain_gate(m) ? 0u : t;\n"
           "    }\n"
           "    return zcg_leave_due(a, m, due, t);\n"
           "}\n"
           "ZCG_SHARED __attribute__((noinline, unused)) uint32_t zcg_leave(const RtApi* a, void* "
           "m, uint32_t due, uint32_t t) {\n"
           "    return zcg_leave_in(a, m, due, t);\n"
           "}\n";
}

std::string exit_forms() {
    return "static ZCG_COLD __attribute__((unused)) int zcg_reopen(const RtApi* a, void* m) {\n"
           "    if (ZCG_CYCLES >= ZCG_EVENTS) a->tick(m, 0u);\n"
           "    return ZCG_OPEN_IN;\n"
           "}\n"
           "#ifdef __TINYC__\n"
           "static void zcg_tick(const RtApi* a, void* m, uint32_t n) { ZCG_TICK_IN(n); }\n"
           "#define ZCG_TICK(n) zcg_tick(a, m, (n))\n"
           "#else\n"
           "#define ZCG_TICK(n) ZCG_TICK_IN(n)\n"
           "#endif\n" +
           pass_forms("ZCG_PASS", "(ZCG_CYCLES += (n)) < ZCG_GATE", "zcg_reopen(a, m)") +
           jump_forms() + countdown_forms() +
           "#define ZCG_ENTER_IN(n) ((ZCG_PASS(n) || !a->chain_gate(m)) && zd)\n" +
           hosted("zcg_enter",
                  "ZCG_SHARED __attribute__((noinline, unused)) int zcg_enter(const RtApi* a, "
                  "void* m, uint32_t n, uint32_t zd) {\n"
                  "    return ZCG_ENTER_IN(n);\n"
                  "}\n") +
           "#ifdef __TINYC__\n"
           "#define ZCG_ENTER(n) zcg_enter(a, m, (n), zd)\n"
           "#else\n"
           "#define ZCG_ENTER(n) ZCG_LIKELY(ZCG_ENTER_IN(n))\n"
           "#endif\n" +
           fmt::format(
               "#define ZCG_KEY (c[15] | ((c[16] >> 5) & 1u))\n"
               "#define ZCG_CALL(n, k) ((zd << {1}) | (0x{0:x}u | ((uint32_t)(n) << {2}) | (k)))\n"
               "#define ZCG_CALLED do {{ if (entry & 0x{0:x}u) {{ zd = (entry >> {1}) & 0x{3:x}u; "
               "if (!ZCG_ENTER((entry >> {2}) & 0x{4:x}u)) return zcg_leave(a, m, 0u, ZCG_KEY); "
               "--zd; entry &= 0x{5:x}u; }} }} while (0)\n",
               kCallMark, kCallBudgetShift, kCallCyclesShift, kMostCallBudget, kMostCallCycles,
               (1u << kCallCyclesShift) - 1u) +
           hosted("zcg_leave", leave_helper()) +
           hosted("zcg_bx",
                  "ZCG_SHARED __attribute__((noinline, unused)) uint32_t zcg_bx(const RtApi* a, "
                  "void* m, uint32_t n, uint32_t t) {\n"
                  "    uint32_t* c = (uint32_t*)m;\n"
                  "    if (t & 1u) { c[16] |= 0x20u; c[15] = t & ~1u; }\n"
                  "    else { c[16] &= ~0x20u; c[15] = t & ~3u; t &= ~3u; }\n"
                  "    return zcg_leave_in(a, m, n, t);\n"
                  "}\n") +
           hosted("zcg_ret", return_helper()) + hosted("zcg_pop_pc", "") +
           hosted("zcg_pop_bx", pop_return_helpers());
}

// Machine fields read in place and the clock's forms.
std::string machine_fields() {
    std::string out;
    out += "// Machine fields read in place: the clock, the chaining gate, work RAM.\n";
    out += "#define ZCG_U64(off) (*(uint64_t*)((char*)m + (off)))\n";
    out += "#define ZCG_U32(off) (*(uint32_t*)((char*)m + (off)))\n";
    out += fmt::format("#define ZCG_CYCLES ZCG_U64({}u)\n", core::kMachineCyclesOffset);
    out += fmt::format("#define ZCG_EVENTS ZCG_U64({}u)\n", core::kMachineEventLimitOffset);
    out += fmt::format("#define ZCG_GATE ZCG_U64({}u)\n", core::kMachineGateLimitOffset);
    // `ZCG_DUE(n)` charges n cycles and answers whether an event is due.
    out += "#define ZCG_DUE(n) ((ZCG_CYCLES += (n)) >= ZCG_EVENTS)\n";
    out += "#define ZCG_TICK_IN(n) do { if (ZCG_DUE(n)) a->tick(m, 0u); } while (0)\n";
    // The rare paths, out of the usual paths' way under the system compiler.
    out +=
        "#ifdef __TINYC__\n#define ZCG_COLD\n#else\n"
        "#define ZCG_COLD __attribute__((noinline, cold))\n#endif\n";
    // The system compiler lays out the likely way of a test as the way that
    // runs on: a call that the gate lets through and the return that comes
    // back to its caller then stay on the lines the code runs through, and
    // the exits for a closed gate go to the function's end.
    out +=
        "#ifdef __TINYC__\n#define ZCG_UNLIKELY(e) (e)\n#define ZCG_LIKELY(e) (e)\n#else\n"
        "#define ZCG_UNLIKELY(e) __builtin_expect(!!(e), 0)\n"
        "#define ZCG_LIKELY(e) __builtin_expect(!!(e), 1)\n#endif\n";
    out += "#define ZCG_OPEN_IN (ZCG_CYCLES < ZCG_GATE)\n";
    out += fmt::format("#define ZCG_BUDGET ZCG_U32({}u)\n", core::kMachineCallBudgetOffset);
    out += fmt::format("#define ZCG_PLAIN ZCG_U32({}u)\n", core::kMachinePlainStoresOffset);
    out += fmt::format("#define ZCG_EW ((uint8_t*)m + {}u)\n", core::kMachineEwramOffset);
    out += fmt::format("#define ZCG_IW ((uint8_t*)m + {}u)\n", core::kMachineIwramOffset);
    return out;
}

// Loads and stores that reach work RAM in place. `ZCG_Rn_AT(x, other)` and
// `ZCG_Wn_AT(x, v, other)` are an access's in-place path, with the form
// `other` (a function-like macro taking the address, and the value for a
// store) for every address outside it; a store goes in place only while
// plain stores are on (no store is watched). The shared helpers and
// the inline loop forms (see `memory_access_forms`) both take their in-place
// path from here, so the two cannot disagree.
std::string work_ram_forms() {
    std::string out;
    struct Width {
        int bits;
        std::string_view type;
        u32 ewram_mask;
        u32 iwram_mask;
    };
    constexpr Width kWidths[] = {{8, "uint8_t", core::kEwramMask, core::kIwramMask},
                                 {16, "uint16_t", core::kEwramMask & ~1u, core::kIwramMask & ~1u},
                                 {32, "uint32_t", core::kEwramMask & ~3u, core::kIwramMask & ~3u}};
    for (const Width& w : kWidths) {
        out += fmt::format(
            "#define ZCG_R{0}_AT(x, other) (((x) >> 24) == 2u ? (uint32_t)*({1}*)(ZCG_EW + ((x) "
            "& 0x{2:x}u)) : ((x) >> 24) == 3u ? (uint32_t)*({1}*)(ZCG_IW + ((x) & 0x{3:x}u)) "
            ": other(x))\n",
            w.bits, w.type, w.ewram_mask, w.iwram_mask);
        out += fmt::format(
            "#define ZCG_W{0}_AT(x, v, other) do {{ uint32_t zx_ = (x); uint32_t zv_ = (v); "
            "if ((zx_ >> 24) == 2u && ZCG_PLAIN) *({1}*)(ZCG_EW + (zx_ & 0x{2:x}u)) = ({1})zv_; "
            "else if ((zx_ >> 24) == 3u && ZCG_PLAIN) *({1}*)(ZCG_IW + (zx_ & 0x{3:x}u)) = "
            "({1})zv_; else other(zx_, zv_); }} while (0)\n",
            w.bits, w.type, w.ewram_mask, w.iwram_mask);
        out += fmt::format(
            "#define ZCG_R{0}_BUS(x) a->read{0}(m, (x))\n"
            "#define ZCG_W{0}_BUS(x, v) a->write{0}(m, (x), (v))\n"
            "#define ZCG_R{0}_IN(x) ZCG_R{0}_AT(x, ZCG_R{0}_BUS)\n"
            "#define ZCG_W{0}_IN(x, v) ZCG_W{0}_AT(x, v, ZCG_W{0}_BUS)\n",
            w.bits);
    }
    // The bytes of a block transfer's words, `n` bytes from word address x,
    // when all of them sit in one copy of a work RAM (the copies repeat
    // within the region, so the run then also stays inside the region); else
    // null, and each word goes through the callbacks. Internal work RAM is
    // asked first: the stack lives there, and the pushes and pops of every
    // call are most of the transfers.
    out += fmt::format(
        "#define ZCG_RUN_IN(x, n) (((x) >> 24) == 3u && ((x) & 0x{2:x}u) + (n) <= 0x{3:x}u ? "
        "ZCG_IW + ((x) & 0x{2:x}u) : ((x) >> 24) == 2u && ((x) & 0x{0:x}u) + (n) <= 0x{1:x}u ? "
        "ZCG_EW + ((x) & 0x{0:x}u) : (uint8_t*)0)\n",
        core::kEwramMask & ~3u, core::kEwramSize, core::kIwramMask & ~3u, core::kIwramSize);
    return out;
}

// Block transfers: in place within one copy of a work RAM, else word by
// word through the callbacks.
std::string block_transfer_forms() {
    std::string out;
    // The transfer helpers are one shared copy, as the single accesses are
    // (see `memory_access_forms`).
    // Elsewhere the words go through the callbacks one by one, in order, from
    // one shared copy of the loop rather than a call per word at every site.
    // `zcg_ldm` answers where the words are to be read: in work RAM, or in
    // `v` after the callbacks filled it.
    out +=
        "#ifndef __TINYC__\n"
        "static __attribute__((unused, noinline)) void zcg_rwords(const RtApi* a, void* m, "
        "uint32_t x, uint32_t* v, uint32_t n) {\n"
        "    for (uint32_t k = 0; k < n; ++k) v[k] = a->read32(m, x + 4u * k);\n}\n"
        "static __attribute__((unused, noinline)) void zcg_wwords(const RtApi* a, void* m, "
        "uint32_t x, const uint32_t* v, uint32_t n) {\n"
        "    for (uint32_t k = 0; k < n; ++k) a->write32(m, x + 4u * k, v[k]);\n}\n"
        "static inline __attribute__((unused, always_inline)) void zcg_put_words(const RtApi* a, "
        "void* m, uint32_t x, const uint32_t* v, uint32_t n) {\n"
        "    uint32_t* w = ZCG_PLAIN ? (uint32_t*)ZCG_RUN_IN(x, 4u * n) : (uint32_t*)0;\n"
        "    if (w) {\n"
        "        for (uint32_t k = 0; k < n; ++k) w[k] = v[k];\n"
        "    } else {\n"
        "        zcg_wwords(a, m, x, v, n);\n"
        "    }\n}\n"
        "#endif\n";
    out += hosted("zcg_ldm",
                  charged_helper("const uint32_t*", "zcg_ldm",
                                 "uint32_t x, uint32_t* v, uint32_t n", "x, v, n",
                                 "    const uint32_t* w = (const uint32_t*)ZCG_RUN_IN(x, 4u * n);\n"
                                 "    if (w) return w;\n"
                                 "    zcg_rwords(a, m, x, v, n);\n"
                                 "    return v;\n"));
    out += hosted("zcg_stm",
                  charged_helper("void", "zcg_stm", "uint32_t x, const uint32_t* v, uint32_t n",
                                 "x, v, n", "    zcg_put_words(a, m, x, v, n);\n"));
    // Two words, the usual push of a function's entry, take their values as
    // arguments: the site then builds no array, which TinyCC would place on
    // its stack.
    // The words go in place without an array, so the usual path sets up no
    // stack frame; the array is built out of line for the callbacks.
    out += hosted(
        "zcg_st2",
        "static ZCG_COLD __attribute__((unused)) void zcg_st2_bus(const RtApi* a, void* "
        "m, uint32_t x, uint32_t v0, uint32_t v1) {\n"
        "    const uint32_t v[2] = {v0, v1};\n"
        "    zcg_wwords(a, m, x, v, 2u);\n"
        "}\n" +
            charged_helper("void", "zcg_st2", "uint32_t x, uint32_t v0, uint32_t v1", "x, v0, v1",
                           "    uint32_t* w = ZCG_PLAIN ? (uint32_t*)ZCG_RUN_IN(x, 8u) : "
                           "(uint32_t*)0;\n"
                           "    if (ZCG_LIKELY(w != 0)) { w[0] = v0; w[1] = v1; return; }\n"
                           "    zcg_st2_bus(a, m, x, v0, v1);\n"));
    out +=
        "#define ZCG_LDM(due, x, v, n) zcg_ldm(a, m, (due), (x), (v), (n))\n"
        "#define ZCG_STM(due, x, v, n) zcg_stm(a, m, (due), (x), (v), (n))\n"
        "#define ZCG_ST2(due, x, v0, v1) zcg_st2(a, m, (due), (x), (v0), (v1))\n";
    return out;
}

std::string machine_view() {
    return machine_fields() + work_ram_forms() + block_transfer_forms() + memory_access_forms() +
           exit_forms();
}

std::string build_prelude() {
    std::string out;
    out += "// Generated by zolvak \u2014 derivative of the input image; do not distribute.\n";
    out += kPreludeIncludeLine;
    out += "\n\n";
    out +=
        "// The block table is the only thing the runtime looks up by name.\n"
        "// A shared library on Windows exports nothing that is not marked,\n"
        "// so the table's three symbols carry an explicit export attribute there.\n"
        "// Everywhere else -shared exports every global symbol,\n"
        "// so the macro expands to nothing.\n"
        "// Block and group functions are called from other units of the\n"
        "// library but are no part of its interface: they stay hidden in\n"
        "// it, so the loader has three symbols to bind, not one per block.\n";
    out +=
        "#ifdef _WIN32\n"
        "#define ZCG_EXPORT __declspec(dllexport)\n"
        "#define ZCG_LOCAL\n"
        "#else\n"
        "#define ZCG_EXPORT\n"
        "#define ZCG_LOCAL __attribute__((visibility(\"hidden\")))\n"
        "#endif\n"
        "// A call's declaration of its callee inside a function body.\n"
        "#define ZCG_CALLEE ZCG_LOCAL\n"
        "// Register locals some paths of a function never read.\n"
        "#define ZCG_UNUSED __attribute__((unused))\n"
        "// The register locals a section of a group function works on: TinyCC\n"
        "// gives each declaration a stack slot of its own, so there they are the\n"
        "// function's, declared once at its top, and the list is a plain\n"
        "// statement (its names without a load are no code); the system compiler\n"
        "// gets locals of the section's own, whose values no other section sees\n"
        "// (the sections of a loop share the function's: they name no type).\n"
        "#ifdef __TINYC__\n#define ZCG_HELD\n#else\n"
        "#define ZCG_HELD ZCG_UNUSED uint32_t\n#endif\n\n";
    out += "typedef struct RtApi RtApi;\nstruct RtApi {\n";
    for (const core::RtApiMember& member : core::kRtApiMembers) {
        out += fmt::format("    {} (*{})({});\n", member.result, member.name, member.params);
    }
    for (const HostedHelper& helper : kHostedHelpers) {
        out += fmt::format("    {} (*{})(const RtApi*, void*, {});\n", helper.result, helper.name,
                           helper.params);
    }
    out += "};\n\n";
    // The runtime's copy of the shared helpers has external linkage.
    out += "#ifndef ZCG_SHARED\n#define ZCG_SHARED static\n#endif\n";
    out += "typedef uint32_t ZcgFn(const RtApi*, void*, uint32_t);\n";
    out += "typedef struct { uint32_t key; uint32_t entry; ZcgFn* fn; } ZcgBlock;\n\n";
    out +=
        "static inline __attribute__((unused)) uint32_t ror32(uint32_t v, uint32_t n) {\n"
        "    n &= 31u;\n"
        "    return n == 0u ? v : (v >> n) | (v << (32u - n));\n"
        "}\n"
        "static inline __attribute__((unused)) uint32_t op_adds(uint32_t* cpsr, uint32_t x, "
        "uint32_t y, uint32_t cin) {\n"
        "    uint64_t w = (uint64_t)x + (uint64_t)y + (uint64_t)cin;\n"
        "    uint32_t r = (uint32_t)w;\n"
        "    *cpsr = (*cpsr & 0x0FFFFFFFu) | (r & 0x80000000u) | ((uint32_t)(r == 0u) << 30)\n"
        "          | ((uint32_t)(w >> 32) << 29) | ((((~(x ^ y)) & (x ^ r)) >> 31) << 28);\n"
        "    return r;\n"
        "}\n"
        // The registers of a list. Not __builtin_popcount: without the
        // processor's own instruction, which the build does not assume, the
        // compiler makes it a call into its support library at every return.
        "static inline __attribute__((unused)) uint32_t zcg_count(uint32_t v) {\n"
        "    v = v - ((v >> 1) & 0x55555555u);\n"
        "    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);\n"
        "    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;\n"
        "}\n"
        "\n";
    out += machine_view();
    return out;
}

}  // namespace

const std::string& c_prelude() {
    static const std::string text = build_prelude();
    return text;
}

std::string hosted_helpers_source() {
    std::string out =
        "// Generated by zolvak's build: the shared helpers of translated code, as the\n"
        "// runtime provides them to code that TinyCC compiled.\n"
        "#define ZCG_SHARED __attribute__((visibility(\"hidden\")))\n";
    out += c_prelude();
    return out;
}

u64 interface_stamp() {
    static const u64 stamp = [] {
        Sha256 hasher;
        const std::string& prelude = c_prelude();
        hasher.update({reinterpret_cast<const u8*>(prelude.data()), prelude.size()});
        const std::string format = fmt::format("format {}", kCacheFormat);
        hasher.update({reinterpret_cast<const u8*>(format.data()), format.size()});
        const std::string hex = hasher.finish_hex();
        return static_cast<u64>(std::stoull(hex.substr(0, 16), nullptr, 16));
    }();
    return stamp;
}

void append_block_name(std::string& out, u32 start, bool thumb) {
    put(out, "b_{:08x}_{}", start, state_letter(thumb));
}

void open_block_function(std::string& out, u32 start, bool thumb, bool callable) {
    out += "ZCG_LOCAL uint32_t ";
    append_block_name(out, start, thumb);
    out += "(const RtApi* a, void* m, uint32_t entry) {\n";
    out += "    uint32_t* c = (uint32_t*)m;\n";
    out += "    uint32_t pc; (void)pc; (void)entry;\n";
    if (callable) out += "    uint32_t zd = ZCG_BUDGET; (void)zd; ZCG_CALLED;\n";
}

void emit_code_check(std::string& out, u32 start, u32 length, u64 hash) {
    put(out,
        "    if (!a->guard(m, 0x{:08x}u, {}u, 0x{:016x}ull)) {{ c[15] = 0x{:08x}u; "
        "return zcg_leave(a, m, 0u, a->interp_one(m)); }}\n",
        start, length, hash, start);
}

void emit_sprite_hook(std::string& out, u32 start) {
    put(out,
        "    if (a->guard(m, 0x{:08x}u, 0u, 0x{:016x}ull)) {{ c[15] = 0x{:08x}u; "
        "return zcg_leave(a, m, 0u, a->interp_one(m)); }}\n",
        start, core::kTagGameGuard, start);
}

void emit_game_log_notify(std::string& out, u32 addr) {
    put(out, "    (void)a->guard(m, 0x{:08x}u, 0u, 0x{:016x}ull);\n", addr, core::kTagGameNotify);
}

void emit_block_table(std::string& out, const CodeMap& blocks, const KnownBlocks& known,
                      bool declare) {
    const auto put_function = [&](const CodeBlock& block, const CallEntry& call) {
        if (call.group) {
            put(out, "g_{:08x}", *call.group);
        } else {
            append_block_name(out, block.start, block.thumb);
        }
    };
    if (declare) {
        for (const CodeBlock& block : blocks) {
            const CallEntry& call = known.at(block.entry_key());
            // A group function once, at its first member.
            if (call.group && call.member != 0) continue;
            out += "ZCG_LOCAL ZcgFn ";
            put_function(block, call);
            out += ";\n";
        }
    }
    put(out, "ZCG_EXPORT const ZcgBlock {}[] = {{\n", kBlockTableSymbol);
    for (const CodeBlock& block : blocks) {
        const CallEntry& call = known.at(block.entry_key());
        put(out, "{{0x{:08x}u, {}u, ", block.entry_key(), call.member);
        put_function(block, call);
        out += "},\n";
    }
    out += "};\n";
    put(out, "ZCG_EXPORT const uint64_t {} = {};\n", kBlockCountSymbol, blocks.size());
    put(out, "ZCG_EXPORT const uint64_t {} = 0x{:016x}ull;\n", kInterfaceSymbol, interface_stamp());
}

}  // namespace zolvak::translator
