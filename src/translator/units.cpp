#include "translator/units.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "common/assert.hpp"
#include "common/file.hpp"
#include "core/guest_range.hpp"
#include "core/machine.hpp"
#include "translator/c_interface.hpp"
#include "translator/control_flow.hpp"
#include "translator/emit_block.hpp"
#include "translator/emit_insn.hpp"
#include "translator/emit_text.hpp"

namespace zolvak::translator {

namespace {

// Only these blocks are joined into group functions: the runtime counts on
// translated code entering no other block without the dispatcher.
bool starts_in_rom(const CodeBlock& block) {
    return core::chained_address(block.start);
}

// Union-find over block indexes; finding a root halves the path.
class Components {
public:
    explicit Components(std::size_t n) : parent_(n) {
        for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
    }

    std::size_t find(std::size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }

    // The root of `j` becomes the parent of the root of `i`.
    void join(std::size_t i, std::size_t j) {
        const std::size_t ri = find(i);
        const std::size_t rj = find(j);
        if (ri != rj) parent_[ri] = rj;
    }

private:
    std::vector<std::size_t> parent_;
};

void put_label(std::string& out, char prefix, const CodeBlock& block) {
    put(out, "{}_{:08x}_{}", prefix, block.start, state_letter(block.thumb));
}

// A new file only: the unit's name is the build's own, so whatever stands
// there (a link above all) is not written through.
Status write_unit_file(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail("{}: {}", path.string(), std::strerror(errno));
    const bool written =
        write_all(fd, std::span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size()));
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        const int error = !written ? write_error : errno;
        ::unlink(path.c_str());
        return fail("{}: {}", path.string(), std::strerror(error));
    }
    return {};
}

// How many of each block's instructions stay in it once every landing
// inside it is an entry into the one copy (see `cut_at_landings`).
std::vector<std::size_t> kept_lengths(const CodeMap& blocks, const CodeImage& image) {
    std::vector<std::size_t> kept(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const CodeBlock& block = blocks[i];
        kept[i] = block.insns.size();
        if (!starts_in_rom(block)) continue;
        const u32 end = block.end();
        // The map is in key order, so every block starting inside this one
        // follows it (those of the other state included).
        for (std::size_t j = i + 1; j < blocks.size() && blocks[j].start < end; ++j) {
            const CodeBlock& landing = blocks[j];
            if (landing.thumb != block.thumb || landing.start == block.start) continue;
            const u32 offset = landing.start - block.start;
            if (offset % block.insn_size() != 0) continue;
            if (landing.thumb && core::in_any(image.game.guarded_code, landing.start)) continue;
            const std::size_t keep = offset / block.insn_size();
            if (block.insns[keep - 1].is<arm::ThumbBlHigh>()) continue;
            kept[i] = keep;
            break;
        }
    }
    return kept;
}

}  // namespace

CodeMap cut_at_landings(const CodeMap& blocks, const CodeImage& image) {
    const std::vector<std::size_t> kept = kept_lengths(blocks, image);
    // Only the instructions that stay are copied: a cartridge's map is
    // hundreds of thousands of them.
    CodeMap cut(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        cut[i].start = blocks[i].start;
        cut[i].thumb = blocks[i].thumb;
        const auto first = blocks[i].insns.begin();
        cut[i].insns.assign(first, first + static_cast<std::ptrdiff_t>(kept[i]));
    }
    return cut;
}

TranslatedSize translated_size(const CodeMap& blocks, const CodeImage& image) {
    const std::vector<std::size_t> kept = kept_lengths(blocks, image);
    TranslatedSize size;
    for (const std::size_t length : kept) size.instructions += length;
    // One sorted array rather than a hash set: a cartridge's code is
    // hundreds of thousands of addresses, each a node of the set.
    std::vector<u32> keys;
    keys.reserve(size.instructions);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const u32 thumb_bit = blocks[i].thumb ? 1u : 0u;
        for (std::size_t k = 0; k < kept[i]; ++k)
            keys.push_back(blocks[i].insns[k].addr | thumb_bit);
    }
    std::sort(keys.begin(), keys.end());
    size.distinct = static_cast<std::size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
    return size;
}

Plan plan_units(const CodeMap& blocks) {
    std::unordered_map<u32, std::size_t> index_of;
    index_of.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) index_of.emplace(blocks[i].entry_key(), i);

    Components components(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!starts_in_rom(blocks[i])) continue;
        for (const u32 successor : block_successors(blocks[i])) {
            const auto found = index_of.find(successor);
            if (found == index_of.end() || !starts_in_rom(blocks[found->second])) continue;
            components.join(i, found->second);
        }
        // Calls return natively (see emit_block): keeping the return address
        // in the caller's group lets the caller go on there with a goto.
        if (const std::optional<u32> ret = call_return(blocks[i])) {
            const auto found = index_of.find(*ret);
            if (found != index_of.end() && starts_in_rom(blocks[found->second])) {
                components.join(i, found->second);
            }
        }
    }

    // Members in index order, components in order of their root index.
    std::vector<std::vector<std::size_t>> members(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) members[components.find(i)].push_back(i);

    // The furthest cartridge block `block` goes on to inside its group: by a
    // successor, except a call's callee (calls run natively between group
    // functions), or by a call's return. 0 when none.
    const auto reach_of = [&](const CodeBlock& block) {
        u32 reach = 0;
        for (const u32 edge : section_successors(block)) {
            const auto found = index_of.find(edge);
            if (found != index_of.end() && starts_in_rom(blocks[found->second])) {
                reach = std::max(reach, edge & ~1u);
            }
        }
        return reach;
    };

    Plan plan;
    for (const std::vector<std::size_t>& component : members) {
        // The CodeMap is ordered by entry key, so index order is key order.
        // Past the limit a run ends before the first block such that nothing
        // in the run goes on to it or past it (between two functions, as a
        // rule): a cut inside a function would make a native call's return
        // leave its group, and with it every caller's on the host stack.
        Run run;
        std::size_t total = 0;
        u32 reach = 0;
        for (const std::size_t i : component) {
            const std::size_t size = blocks[i].insns.size();
            const bool clean = reach < blocks[i].start;
            if (!run.empty() && ((total + size > kGroupInstructionLimit && clean) ||
                                 total + size > kGroupInstructionCap)) {
                plan.push_back(std::move(run));
                run.clear();
                total = 0;
                reach = 0;
            }
            run.push_back(i);
            total += size;
            reach = std::max(reach, reach_of(blocks[i]));
        }
        if (!run.empty()) plan.push_back(std::move(run));
    }
    return plan;
}

KnownBlocks known_blocks(const CodeMap& blocks, const Plan& plan) {
    KnownBlocks known;
    known.reserve(blocks.size());
    for (const Run& run : plan) {
        const u32 group = blocks[run.front()].entry_key();
        for (std::size_t n = 0; n < run.size(); ++n) {
            CallEntry entry;
            if (run.size() > 1) entry = {group, static_cast<u32>(n)};
            known.emplace(blocks[run[n]].entry_key(), entry);
        }
    }
    return known;
}

namespace {

// The members that keep the clock in the group function's countdown local:
// those that call nothing and jump only to other members (see
// `countdown_fits`), and of them only the ones on a loop of such members (or
// between two loops). A member visited once between two that keep the clock
// in the machine would only hand it over twice.
EntrySet countdown_members(const CodeMap& blocks, const Run& run, const CodeImage& image,
                           std::span<const BlockShape> shapes, const EntrySet& group) {
    std::unordered_map<u32, std::vector<u32>> successors;
    for (const std::size_t i : run) {
        if (countdown_fits(blocks[i], image, shapes[i], group)) {
            successors.emplace(blocks[i].entry_key(), block_successors(blocks[i]));
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (auto it = successors.begin(); it != successors.end();) {
            const u32 key = it->first;
            bool onward = false;
            bool reached = false;
            for (const u32 next : it->second) onward = onward || successors.contains(next);
            for (const auto& [other, next] : successors) {
                reached = reached || std::find(next.begin(), next.end(), key) != next.end();
            }
            if (onward && reached) {
                ++it;
            } else {
                it = successors.erase(it);
                changed = true;
            }
        }
    }
    EntrySet counted;
    for (const auto& [key, next] : successors) counted.insert(key);
    return counted;
}

// A group's jumps between its members, by member index: `next[i]` lists
// the members member i may jump to, as `successors` names them (members
// outside `fits` neither jump nor are jumped to).
using JumpGraph = std::vector<std::vector<std::size_t>>;

template <typename Fits, typename Successors>
JumpGraph jump_graph(const CodeMap& blocks, const Run& run, const Fits& fits,
                     const Successors& successors) {
    std::unordered_map<u32, std::size_t> index_of;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (fits(run[i])) index_of.emplace(blocks[run[i]].entry_key(), i);
    }
    JumpGraph next(run.size());
    for (const auto& [key, i] : index_of) {
        for (const u32 target : successors(blocks[run[i]])) {
            const auto found = index_of.find(target);
            if (found != index_of.end()) next[i].push_back(found->second);
        }
    }
    return next;
}

// The strongly connected parts of a jump graph, each in index order, the
// parts in the order of their first member: the members of one part reach
// each other.
std::vector<std::vector<std::size_t>> strong_parts(const JumpGraph& next) {
    const std::size_t count = next.size();
    std::vector<std::vector<std::size_t>> before(count);
    for (std::size_t i = 0; i < count; ++i) {
        for (const std::size_t to : next[i]) before[to].push_back(i);
    }
    // Members in the order their depth-first searches finish, then the
    // parts found backwards from the last to finish.
    std::vector<std::size_t> finished;
    std::vector<bool> seen(count, false);
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    for (std::size_t root = 0; root < count; ++root) {
        if (seen[root]) continue;
        seen[root] = true;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            auto& [at, edge] = stack.back();
            if (edge < next[at].size()) {
                const std::size_t to = next[at][edge++];
                if (!seen[to]) {
                    seen[to] = true;
                    stack.emplace_back(to, 0);
                }
            } else {
                finished.push_back(at);
                stack.pop_back();
            }
        }
    }
    std::vector<std::vector<std::size_t>> parts;
    std::vector<bool> placed(count, false);
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        if (placed[*it]) continue;
        std::vector<std::size_t> members{*it};
        placed[*it] = true;
        for (std::size_t k = 0; k < members.size(); ++k) {
            for (const std::size_t from : before[members[k]]) {
                if (placed[from]) continue;
                placed[from] = true;
                members.push_back(from);
            }
        }
        std::sort(members.begin(), members.end());
        parts.push_back(std::move(members));
    }
    std::sort(parts.begin(), parts.end());
    return parts;
}

// The members on a loop of the group function: those that can reach
// themselves by jumps between members (a call counts as a jump to its
// return address, where the caller goes on). Their loads and stores are
// worth inline forms; elsewhere the shared call is smaller and no slower.
EntrySet loop_members(const CodeMap& blocks, const Run& run) {
    const JumpGraph next = jump_graph(
        blocks, run, [](std::size_t) { return true; },
        [](const CodeBlock& block) { return section_successors(block); });
    EntrySet looped;
    for (const std::vector<std::size_t>& part : strong_parts(next)) {
        for (const std::size_t i : part) {
            const bool to_itself = std::find(next[i].begin(), next[i].end(), i) != next[i].end();
            if (part.size() > 1 || to_itself) looped.insert(blocks[run[i]].entry_key());
        }
    }
    return looped;
}

// The loops of a group function that makes calls whose members share
// register locals across their jumps: the strongly connected sets of two or
// more members that call nothing (see `loop_fits`), in key order. A member
// outside them (or alone on a loop of its own, which keeps its locals across
// its passes by itself) loads and stores its own.
std::vector<MemberLoop> shared_loops(const CodeMap& blocks, const Run& run, const CodeImage& image,
                                     std::span<const BlockShape> shapes, const EntrySet& group) {
    // A loop has a member whose branch goes back to itself or to one before
    // it: most functions have none, and are spared the closer look.
    const auto goes_back = [&group](const CodeBlock& block) {
        const auto* b = block.insns.back().get_if<arm::Branch>();
        const u32 target = b != nullptr ? b->target | (block.thumb ? 1u : 0u) : 0u;
        return b != nullptr && !b->link && target <= block.entry_key() && group.contains(target);
    };
    if (std::none_of(run.begin(), run.end(), [&](std::size_t i) { return goes_back(blocks[i]); })) {
        return {};
    }
    const JumpGraph next = jump_graph(
        blocks, run, [&](std::size_t i) { return loop_fits(blocks[i], image, shapes[i], group); },
        [](const CodeBlock& block) { return block_successors(block); });
    std::vector<MemberLoop> loops;
    for (const std::vector<std::size_t>& part : strong_parts(next)) {
        if (part.size() < 2) continue;
        MemberLoop loop;
        for (const std::size_t i : part) loop.members.insert(blocks[run[i]].entry_key());
        loop.number = static_cast<u32>(loops.size());
        loops.push_back(std::move(loop));
    }
    return loops;
}

}  // namespace

// A member's number fits the word a jump hands the shared gate test.
static_assert(kGroupInstructionCap < (std::size_t{1} << kJumpMemberBits));

namespace {

// What the sections of a group function share, worked out before any text.
// A group that makes calls keeps each member's registers to the member:
// each call enters its callee's group function and returns to a reload of
// every register the group holds, which costs more than the per-member
// loads and stores that a loop-only group saves. Only the members of a loop
// that calls nothing share theirs (`shared_loops`).
GroupContext group_context(const CodeMap& blocks, const Run& run, const CodeImage& image,
                           std::span<const BlockShape> shapes) {
    GroupContext group;
    for (const std::size_t i : run) {
        group.members.insert(blocks[i].entry_key());
        group.calls = group.calls || call_return(blocks[i]).has_value();
    }
    if (group.calls) group.loops = shared_loops(blocks, run, image, shapes, group.members);
    for (const std::size_t i : run) {
        const GroupRegisters regs = block_registers(blocks[i], image, shapes[i]);
        group.registers.locals |= regs.locals;
        group.registers.written |= regs.written;
        if (const MemberLoop* loop = group.loop_of(blocks[i].entry_key())) {
            MemberLoop& shared = group.loops[loop->number];
            shared.held.locals |= regs.locals;
            shared.held.written |= regs.written;
        }
    }
    group.counted = countdown_members(blocks, run, image, shapes, group.members);
    group.looped = loop_members(blocks, run);
    return group;
}

// The group function's head: its locals and the jump to the entry's member.
void open_group_function(std::string& out, const CodeMap& blocks, const Run& run,
                         const GroupContext& group) {
    put(out, "ZCG_LOCAL uint32_t g_{:08x}(const RtApi* a, void* m, uint32_t entry) {{\n",
        blocks[run.front()].entry_key());
    out += "    uint32_t* c = (uint32_t*)m;\n";
    // The register locals and the scratch locals come first, declared once
    // for all members: TinyCC gives each declaration its own stack slot, and
    // the first ones get the short offsets. Without calls every entry comes
    // through the jump below, so the locals are loaded once here, before it;
    // with calls each member loads and stores those it uses (`ZCG_HELD`),
    // but the members of a loop load and store those of the whole loop,
    // in these locals under either compiler.
    if (group.registers.locals != 0) {
        out += "    ";
        put_register_declarations(out, group.registers.locals,
                                  group.calls ? 0u : group.registers.locals);
        out += "\n";
    }
    put(out, "    {}\n", kScratchLocals);
    out += "    uint32_t pc; (void)pc;\n";
    // Calls nest on the host stack within a budget: a call hands the
    // caller's budget in its entry word, and the callee keeps here one less
    // as its own (see `ZCG_CALLED`); an entry from the dispatcher takes the
    // machine's.
    out += "    uint32_t zd = ZCG_BUDGET; (void)zd;\n";
    const bool local_clock = !group.counted.empty();
    if (local_clock) out += "    int64_t zl;\n";
    // The entry goes to its member through a table of label addresses: one
    // indexed jump, where TinyCC makes a switch a chain of compares. The
    // gate path finds the member's address by its number too.
    out += "    static void* const zt[] = {";
    for (std::size_t n = 0; n < run.size(); ++n) {
        ZOLVAK_ASSERT(member_index(group.members, blocks[run[n]].entry_key()) == n,
                      "group members out of key order");
        out += n == 0 ? "&&" : ", &&";
        put_label(out, 'D', blocks[run[n]]);
    }
    out += "};\n    static const uint32_t zk[] = {";
    for (std::size_t n = 0; n < run.size(); ++n) {
        put(out, "{}0x{:08x}u", n == 0 ? "" : ", ", blocks[run[n]].start);
    }
    out += "};\n";
    out += "    ZCG_CALLED;\n";
    put(out, "Z_entry:;\n{}    if (entry >= {}u) return 0u;\n    goto *zt[entry];\n",
        local_clock ? "    zl = ZCG_LEFT;\n" : "", run.size());
}

// The gate path: the registers in flight are stored before the gate is
// asked, as it and the dispatcher after it read them (r15, the CPSR, and
// the hooks any register). An open gate goes on at the member through the
// entry jump, with the locals still in place; a closed one ends the
// function with the answer 0 (see `zcg_leave`): the member may be a native
// caller's continuation. A loop's sections come by the loop's own way in,
// which stores the registers they share first.
void close_group_function(std::string& out, const GroupContext& group, bool pass_path) {
    if (pass_path) out += "    ZCG_PASS_PATH\n";
    for (const MemberLoop& loop : group.loops) {
        put(out, "Z_loop{}:;\n   ", loop.number);
        put_register_stores(out, loop.held.written);
        out += " goto Z_gate;\n";
    }
    out += "Z_gate:;\n   ";
    put_register_stores(out, group.calls ? 0u : group.registers.written);
    out += "\n    c[15] = zk[entry]; if (a->chain_gate(m)) return 0u;\n    goto Z_entry;\n";
    out += "}\n\n";
}

}  // namespace

namespace {

// One group function from what the whole program's emission worked out once.
void put_group(std::string& out, const CodeMap& blocks, const Run& run, const CodeImage& image,
               std::span<const BlockShape> shapes, const KnownBlocks* known,
               const FlagLiveness& flags) {
    const GroupContext group = group_context(blocks, run, image, shapes);
    open_group_function(out, blocks, run, group);
    // Members are written straight into the function's text: every jump to
    // a member goes to its "D_" label and asks the gate itself (see
    // `exit_to`), so no member's text depends on the others'.
    bool pass_path = false;
    for (const std::size_t i : run) {
        const CodeBlock& block = blocks[i];
        pass_path |= emit_block(out, block, image, {&group, known, flags.after(block), &shapes[i]});
    }
    close_group_function(out, group, pass_path);
}

// Makes the unit's functions static and declares each of them before any
// use: a call's own declaration inside a function body (`ZCG_CALLEE`) is
// then an `extern` one, which names the static function declared here.
void out_static_prototypes(std::string& out, const CodeMap& blocks, const Plan& plan) {
    out +=
        "#undef ZCG_LOCAL\n#define ZCG_LOCAL static\n"
        "#undef ZCG_CALLEE\n#define ZCG_CALLEE extern\n";
    for (const Run& run : plan) {
        const CodeBlock& first = blocks[run.front()];
        if (run.size() > 1) {
            put(out, "ZCG_LOCAL ZcgFn g_{:08x};\n", first.entry_key());
        } else {
            out += "ZCG_LOCAL ZcgFn ";
            append_block_name(out, first.start, first.thumb);
            out += ";\n";
        }
    }
    out += '\n';
}

}  // namespace

Result<std::size_t> write_units(const CodeMap& discovered, const CodeImage& image,
                                std::size_t threshold, const UnitSink& sink, StopFn stop) {
    const auto stopped = [] { return fail("{}", kBuildStoppedText); };
    const CodeMap blocks = cut_at_landings(discovered, image);
    const Plan plan = plan_units(blocks);
    const KnownBlocks known = known_blocks(blocks, plan);
    if (stop_asked(stop)) return stopped();
    // Each block is classified once, for the analysis and the text alike.
    const std::vector<BlockShape> shapes = block_shapes(blocks, image);
    if (stop_asked(stop)) return stopped();
    const FlagLiveness liveness = flag_liveness(blocks, image, shapes);
    std::string text;
    // The one unit of a whole program is tens of megabytes: grown by
    // doubling, its text would be copied and its pages touched again at
    // every step.
    std::size_t instructions = 0;
    for (const CodeBlock& block : blocks) instructions += block.insns.size();
    text.reserve(threshold == kOneStaticUnit
                     ? std::max(kUnitInitialCapacity, kOneUnitBytesPerInstruction * instructions)
                     : kUnitInitialCapacity);
    const auto start_unit = [&text] {
        text.clear();
        text += c_prelude();
        text += '\n';
    };
    start_unit();
    if (threshold == kOneStaticUnit) out_static_prototypes(text, blocks, plan);
    std::size_t units = 0;
    std::size_t blocks_done = 0;
    for (const Run& run : plan) {
        if (stop_asked(stop)) return stopped();
        if (run.size() == 1) {
            const CodeBlock& block = blocks[run.front()];
            emit_block(text, block, image,
                       {nullptr, &known, liveness.after(block), &shapes[run.front()]});
        } else {
            put_group(text, blocks, run, image, shapes, &known, liveness);
        }
        blocks_done += run.size();
        if (text.size() >= threshold) {
            if (Status handed = sink(text, blocks_done); !handed) return handed.error();
            ++units;
            start_unit();
        }
    }
    // The one static unit has declared every function at its top.
    emit_block_table(text, blocks, known, threshold != kOneStaticUnit);
    if (Status handed = sink(text, blocks_done); !handed) return handed.error();
    return units + 1;
}

Result<std::size_t> write_c_units(const CodeMap& blocks, const CodeImage& image,
                                  std::size_t threshold, UnitFileSink& sink) {
    return write_units(
        blocks, image, threshold,
        [&sink](std::string& text, std::size_t) -> Status {
            const std::size_t n = sink.units.size();
            std::filesystem::path c_path = sink.stem;
            c_path += fmt::format(".{}.c", n);
            std::filesystem::path object_path = sink.stem;
            object_path += fmt::format(".{}.o", n);
            if (Status written = write_unit_file(c_path, text); !written) return written;
            sink.units.push_back({std::move(c_path), std::move(object_path)});
            if (sink.progress) {
                sink.progress(sink.percent,
                              fmt::format("translating to C \u2014 {} units emitted\u2026",
                                          sink.units.size()));
            }
            return {};
        },
        sink.stop);
}

}  // namespace zolvak::translator
