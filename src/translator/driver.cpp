#include "translator/driver.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>

#include <fmt/format.h>

#include "common/assert.hpp"
#include "common/digest.hpp"
#include "common/env.hpp"
#include "common/file.hpp"
#include "core/boot.hpp"
#include "core/cpu.hpp"
#include "core/image_file.hpp"
#include "core/keypad.hpp"
#include "core/memory_map.hpp"
#include "translator/build.hpp"
#include "translator/discovery.hpp"

namespace zolvak::translator {

namespace {

// Profile limits: frames after the cartridge code starts, the frames kept
// after the soundtrack is first heard (and the least frames run once heard),
// and the interpreter steps of the whole run.
constexpr u64 kProfileFrames = 1800;
constexpr u64 kAfterHeardFrames = 120;
constexpr u64 kLeastHeardFrames = 240;
constexpr u64 kProfileSteps = 200'000'000;
// The most steps the profile lets the machine run in one chain: few enough
// that a build which makes every step a call of its own stays far from the
// end of the stack.
constexpr u64 kProfileChain = 256;

constexpr u64 kPoweringOnFrames = 90;

constexpr u32 kTopBiosEnd = core::kBiosSize;
constexpr u32 kWorkRamRegion = core::kRegionSpan;
constexpr std::size_t kBiosVectorCount = 3;  // reset, software interrupt, interrupt
constexpr u32 kThumbStep = 2;
constexpr u32 kArmStep = 4;
constexpr u32 kIwramEntryMask = kIwramOffsetMask & ~kThumbBit;
constexpr u32 kMirrorBaseMask = ~kRomOffsetMask;

// The entry key the profile notes for a step that lands on `address`, if
// any. ROM keys are kept only where discovery can decode them (the first
// ROM copy, inside the image): a program that wanders past its image end
// (an empty or random file does) would otherwise note keys nothing decodes.
// Work RAM keys keep their mirror, the address the code runs at.
std::optional<u32> profile_key(u32 address, bool thumb, bool ewram_entries, bool bios,
                               std::size_t image_length) {
    const u32 mode = thumb ? kThumbBit : 0u;
    switch (top_byte(address)) {
        case core::kTopCart:
            if ((address & kRomOffsetMask) >= image_length) return std::nullopt;
            return address | mode;
        case kTopIwram:
            return address | mode;
        case kTopEwram:
            if (!ewram_entries) return std::nullopt;
            return address | mode;
        default:
            if (bios && address < kTopBiosEnd) return address | mode;
            return std::nullopt;
    }
}

// The profile's entry keys, one bit per key of each region a key can name
// (work RAM with its mirrors): a program that lands on every address of its
// image (an empty or random file does) costs one bit per address, not a tree
// node. The cartridge's bits double as the machine's landing watch, so code
// that goes only where it went before runs in chains.
class EntryKeys {
public:
    EntryKeys(std::size_t image_length, bool bios)
        : regions_{{{0, bios ? kTopBiosEnd : 0u},
                    {core::kEwramBase, kWorkRamRegion},
                    {core::kIwramBase, kWorkRamRegion},
                    {core::kCartBase, static_cast<u32>(image_length)}}} {
        for (Region& region : regions_) region.seen.resize((u64{region.size} + 63) / 64);
        const Region& rom = regions_.back();
        watch_ = core::DecodeCache::LandingWatch{rom.seen.data(), rom.base, rom.size};
    }

    // `key` comes from `profile_key`, so it falls inside one of the regions.
    // Returns whether the key is new.
    bool insert(u32 key) {
        for (Region& region : regions_) {
            const u32 offset = key - region.base;
            if (offset >= region.size) continue;
            u64& word = region.seen[offset >> 6];
            const u64 bit = u64{1} << (offset & 63);
            if ((word & bit) != 0) return false;
            word |= bit;
            ++count_;
            return true;
        }
        return false;
    }

    std::size_t size() const { return count_; }

    // The cartridge keys noted so far, for `DecodeCache::landing_watch`;
    // valid while this lives.
    const core::DecodeCache::LandingWatch& watch() const { return watch_; }

    // Ascending, the regions being listed by base.
    std::vector<u32> keys() const {
        std::vector<u32> out;
        out.reserve(count_);
        for (const Region& region : regions_) {
            for (u32 offset = 0; offset < region.size; ++offset) {
                if ((region.seen[offset >> 6] >> (offset & 63)) & 1u) {
                    out.push_back(region.base + offset);
                }
            }
        }
        return out;
    }

private:
    struct Region {
        u32 base;
        u32 size;
        std::vector<u64> seen = {};
    };
    std::array<Region, 4> regions_;
    std::size_t count_ = 0;
    core::DecodeCache::LandingWatch watch_;
};

// Listens to the hardware mix once per frame: the first sample pair after
// the cartridge code starts is the reference, and any other pair means the
// game makes sound.
class SoundCheck {
public:
    bool heard() const { return heard_; }

    // Returns true on the check that first hears sound. The caller empties
    // the mix afterwards.
    bool check(std::span<const s16> mix, bool started) {
        const bool heard_before = heard_;
        if (!started) {
            has_reference_ = false;
        } else if (!heard_) {
            for (std::size_t i = 0; i + 1 < mix.size(); i += 2) {
                const u32 pair = static_cast<u16>(mix[i]) | u32{static_cast<u16>(mix[i + 1])} << 16;
                if (!has_reference_) {
                    has_reference_ = true;
                    reference_ = pair;
                } else if (pair != reference_) {
                    heard_ = true;
                    break;
                }
            }
        }
        return heard_ && !heard_before;
    }

private:
    bool has_reference_ = false;
    u32 reference_ = 0;  // left in the low half, right in the high half
    bool heard_ = false;
};

// The run ends 1800 frames after the cartridge code starts, 120 frames after
// the soundtrack is first heard (but not before frame 240), or after
// 200,000,000 steps.
bool profile_ends(bool started, u64 elapsed, bool heard, u64 heard_frame, u64 steps) {
    if (started && elapsed >= kProfileFrames) return true;
    if (heard && elapsed >= std::max(heard_frame + kAfterHeardFrames, kLeastHeardFrames)) {
        return true;
    }
    return steps >= kProfileSteps;
}

void print_compiler(const CompilerChoice& compiler) {
    std::string_view slot;
    switch (compiler.kind) {
        case CompilerKind::TinyccMemory:
            slot = "TinyCC in memory";
            break;
        case CompilerKind::System:
            slot = "system compiler";
            break;
        case CompilerKind::TinyccFolder:
            slot = "bundled TinyCC";
            break;
    }
    print_line(stderr, "compiler: {} ({})\n", slot, compiler.path);
}

// Every instruction address of the bounded ROM functions of `labels`. The
// range stops at the end of the image: an end address from a label file or
// the database must not make the seed list grow beyond what can be code.
// Every instruction slot inside each bounded ROM function becomes a key. The
// bodies are merged as intervals first (per mode and instruction phase), so
// that each key is produced once: a database of many overlapping functions
// would otherwise produce its keys once per function and exhaust memory.
std::size_t add_function_bodies(const LabelSet& labels, u64 image_length, std::vector<u32>& keys) {
    struct Body {
        u64 first;
        u64 last;  // the last key's start plus one step, at most
    };
    // Thumb keys (one phase), ARM keys at word and at odd-halfword phase.
    std::array<std::vector<Body>, 3> groups;
    std::size_t functions = 0;
    for (const auto& [key, end] : labels.ends) {
        if (!labels.rom.contains(key)) continue;
        ++functions;
        const bool thumb = (key & kThumbBit) != 0;
        const u64 image_end = u64{key & kMirrorBaseMask} + image_length;
        const u64 last = std::min<u64>(end, image_end);
        const std::size_t group = thumb ? 0 : 1 + ((key >> 1) & 1u);
        groups[group].push_back(Body{key, last});
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::vector<Body>& bodies = groups[g];
        const u32 step = g == 0 ? kThumbStep : kArmStep;
        std::sort(bodies.begin(), bodies.end(),
                  [](const Body& a, const Body& b) { return a.first < b.first; });
        u64 next = 0;  // the first key not yet produced in this group
        for (const Body& body : bodies) {
            // Keys of one group share their phase, so `next` stays on it.
            for (u64 k = std::max(body.first, next); (k & ~u64{kThumbBit}) + step <= body.last;
                 k += step) {
                keys.push_back(static_cast<u32>(k));
                next = k + step;
            }
        }
    }
    return functions;
}

void sort_unique(std::vector<u32>& keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// IWRAM entries become seeds only where the image's snapshot holds the
// bytes they start at; the snapshot's bytes are laid over the profile's.
void seed_iwram_entries(const LabelSet& labels, std::string_view digest, TranslationPlan& plan,
                        std::size_t& seeded, std::size_t& lacking) {
    const std::optional<IwramSnapshot> snapshot = read_user_iwram_snapshot(digest);
    if (!snapshot) {
        lacking = labels.iwram.size();
        return;
    }
    if (plan.iwram.empty()) plan.iwram.assign(kIwramBytes, 0);
    for (std::size_t i = 0; i < kIwramBytes; ++i) {
        if (snapshot->valid[i] != 0) plan.iwram[i] = snapshot->bytes[i];
    }
    std::vector<u32> added;
    for (const u32 key : labels.iwram) {
        if (snapshot->valid[key & kIwramEntryMask] == 0) continue;
        if (!std::binary_search(plan.seeds.begin(), plan.seeds.end(), key)) added.push_back(key);
    }
    seeded = added.size();
    plan.seeds.insert(plan.seeds.end(), added.begin(), added.end());
    sort_unique(plan.seeds);
}

}  // namespace

std::unique_ptr<core::Machine> plain_machine(std::vector<u8> image,
                                             std::optional<std::span<const u8>> bios,
                                             const core::GameHooks& game,
                                             const core::Switches& switches,
                                             std::string image_sha256) {
    return core::boot_machine(std::move(image), bios,
                              core::BootOptions{&game, false, std::move(image_sha256), switches});
}

namespace {

// The profile's progress line at `elapsed` frames of a run that ends
// sooner once the soundtrack is heard (at `heard_frame`), said when its
// share of the build's progress grows past `reported`.
void report_profile(const ProgressFn& progress, u8 share, u64 elapsed, const u64* heard_frame,
                    u8& reported) {
    const u64 horizon =
        heard_frame != nullptr
            ? std::min(std::max(*heard_frame + kAfterHeardFrames, kLeastHeardFrames),
                       kProfileFrames)
            : kProfileFrames;
    const u8 percent = static_cast<u8>(std::min<u64>(elapsed * share / horizon, share));
    if (percent <= reported) return;
    reported = percent;
    const std::string_view text =
        heard_frame != nullptr        ? "soundtrack heard \u2014 studying how it plays\u2026"
        : elapsed < kPoweringOnFrames ? "powering on the cartridge\u2026"
                                      : "running the intro, listening for the soundtrack\u2026";
    progress(percent, text);
}

// What a finished profile run found, reported.
ProfileResult profile_findings(const EntryKeys& entries, const core::Bus& bus, u8 share,
                               const ProgressFn& progress) {
    print_line(stdout, "profiled {} RAM entry points over {} frames\n", entries.size(),
               bus.frame_count);
    progress(share,
             fmt::format("test drive done \u2014 {} live code paths spotted", entries.size()));

    ProfileResult result;
    result.entries = entries.keys();
    result.ewram.assign(bus.ewram.begin(), bus.ewram.end());
    result.iwram.assign(bus.iwram.begin(), bus.iwram.end());
    result.frames = bus.frame_count;
    return result;
}

}  // namespace

ProfileResult profile_run(std::span<const u8> image, std::optional<std::span<const u8>> bios,
                          u8 share, const ProgressFn& progress, bool ewram_entries,
                          MachineFactory boot, const core::GameHooks& game,
                          const core::Switches& switches, std::string_view image_sha256,
                          StopFn stop) {
    std::unique_ptr<core::Machine> machine = boot(std::vector<u8>(image.begin(), image.end()), bios,
                                                  game, switches, std::string(image_sha256));
    core::Bus& bus = machine->bus;
    core::Cpu& cpu = machine->cpu;
    // Nobody sees the profile's picture.
    ppu::PictureSwitches picture = bus.picture_switches();
    picture.drawn = false;
    bus.set_picture_switches(picture);

    EntryKeys entries(image.size(), bios.has_value());
    // The machine comes back from its chains of steps at every landing the
    // profile has not noted yet, and runs on through those it has.
    machine->cache.landing_watch = &entries.watch();
    bool started = false;
    u64 start_frame = 0;
    u64 heard_frame = 0;
    SoundCheck sound;
    u8 reported = 0;
    std::optional<u64> last_frame;

    // A stop ends the run where it is.
    for (u64 steps = 0; !stop_asked(stop);) {
        const u64 f = bus.frame_count;
        if (!started && cpu.regs[core::kRegPc] >= core::kCartBase) {
            started = true;
            start_frame = f;
        }
        const u64 elapsed = started ? f - start_frame : 0;
        if (profile_ends(started, elapsed, sound.heard(), heard_frame, steps)) break;

        if (f != last_frame) {
            last_frame = f;
            // A finished frame ends every chain until it is taken.
            bus.begin_frame();
            bus.set_keys(demo_keys(elapsed));
            if (sound.check(bus.audio_out().mix, started)) heard_frame = elapsed;
            bus.clear_audio_out();
            report_profile(progress, share, elapsed, sound.heard() ? &heard_frame : nullptr,
                           reported);
        }

        // A landing is an address the step did not reach by falling through
        // the instruction it ran: a branch, a call, a return, an interrupt's
        // entry or return. Straight-line code lies inside the block discovery
        // decodes from its landing; noting every address would seed one
        // overlapping block per instruction run (a cartridge-sized program:
        // 354,333 seeds, 4.3 million instructions to compile, a first launch
        // of half a minute) for no code that the landings do not reach.
        // Before the cartridge code starts the run goes one step at a time,
        // so that the start is seen where it happens.
        const u64 chain = started ? std::min(kProfileChain, kProfileSteps - steps) : 1;
        const arm::DecodedInsn* insn = machine->step_chain(chain, steps);
        const u32 a = cpu.regs[core::kRegPc];
        if (insn == nullptr || a != insn->addr + (insn->thumb ? kThumbStep : kArmStep)) {
            const std::optional<u32> key =
                profile_key(a, cpu.thumb(), ewram_entries, bios.has_value(), image.size());
            if (key) entries.insert(*key);
        }
    }
    machine->cache.landing_watch = nullptr;
    if (stop_asked(stop)) {
        ProfileResult cut;
        cut.stopped = true;
        return cut;
    }
    return profile_findings(entries, bus, share, progress);
}

Result<TranslationPlan> plan_translation(const BuildOptions& options) {
    ZOLVAK_ASSERT(options.seeds != nullptr, "translation without seeds");
    TranslationPlan plan;
    if (options.image) {
        plan.rom.assign(options.image->begin(), options.image->end());
    } else {
        Result<std::vector<u8>> read = core::read_cartridge_image(options.image_path);
        if (!read) return read.error();
        plan.rom = std::move(*read);
    }
    plan.share = profile_share(plan.rom.size());
    const bool ewram_code = env::is_set("ZOLVAK_EWRAM");

    std::vector<u32> profiled;
    if (options.profile) {
        ProfileResult profile = profile_run(plan.rom, options.bios, plan.share, options.progress,
                                            ewram_code, options.boot, options.game,
                                            options.switches, options.image_sha256, options.stop);
        if (profile.stopped) return fail("{}", kBuildStoppedText);
        profiled = std::move(profile.entries);
        if (ewram_code) plan.ewram = std::move(profile.ewram);
        plan.iwram = std::move(profile.iwram);
        // The seed report that follows stands on lines of its own.
        end_progress_line();
    }

    const std::string digest = sha256_hex(plan.rom);
    Result<LabelSet> loaded = options.seeds->load_seeds(digest, plan.rom.size());
    if (!loaded) return loaded.error();
    const LabelSet& labels = *loaded;

    plan.seeds = profiled;
    if (!labels.empty_of_code()) {
        plan.seeds.insert(plan.seeds.end(), labels.rom.begin(), labels.rom.end());
        if (options.exhaustive) {
            const std::size_t functions = add_function_bodies(labels, plan.rom.size(), plan.seeds);
            print_line(stdout, "labels: exhaustive in-function seeding over {} bounded functions\n",
                       functions);
        }
        sort_unique(plan.seeds);
        const std::size_t rom_seeds = plan.seeds.size() - profiled.size();
        std::size_t iwram_seeds = 0;
        std::size_t lacking = 0;
        if (!labels.iwram.empty()) seed_iwram_entries(labels, digest, plan, iwram_seeds, lacking);
        print_line(stdout, "labels: +{} rom, +{} iwram seeds\n", rom_seeds, iwram_seeds);
        if (lacking > 0) {
            print_line(stdout,
                       "labels: {} iwram entries lack a local snapshot \u2014 run play/runc "
                       "--record-labels to capture one\n",
                       lacking);
        }
    }

    if (options.bios) {
        const std::vector<u32> vectors = bios_seeds(*options.bios);
        plan.seeds.insert(plan.seeds.end(), vectors.begin(), vectors.end());
        print_line(stdout, "bios: seeded 3 vectors + {} swept pointer words\n",
                   vectors.size() - kBiosVectorCount);
    }
    return plan;
}

namespace {

// What a build says, once it knows how much code it compiles, when that
// compile will take minutes.
std::optional<std::string> slow_build_notice(const CompilerChoice& compiler) {
    if (compiler.kind == CompilerKind::TinyccMemory) return std::nullopt;
    const std::string how = compiler.kind == CompilerKind::TinyccFolder
                                ? std::string("bundled TinyCC from C files")
                                : compiler.path;
    if (env::is_set("GBA_ZOLVAK_CC")) {
        return fmt::format("GBA_ZOLVAK_CC asks for {}: this first launch takes several minutes",
                           how);
    }
    return fmt::format(
        "no in-memory compiler (tcc/libtcc.so is missing beside the executable): compiling with "
        "{}, this first launch takes several minutes",
        how);
}

}  // namespace

namespace {
// The keypad of the profile run and of the headless demo input, active
// low: nothing until the intro has had a few seconds, then Start and A taps
// in a 180-frame cycle.
constexpr u64 kQuietFrames = 240;
constexpr u64 kTapCycle = 180;
constexpr u64 kStartTapEnd = 10;
constexpr u64 kATapFrom = 60;
constexpr u64 kATapEnd = 70;
constexpr u16 kStartHeld = 0x3F7;
constexpr u16 kAHeld = 0x3FE;
}  // namespace

u16 demo_keys(u64 frame) {
    using core::kNoKeysPressed;
    if (frame < kQuietFrames) return kNoKeysPressed;
    const u64 q = frame % kTapCycle;
    if (q < kStartTapEnd) return kStartHeld;
    if (q >= kATapFrom && q < kATapEnd) return kAHeld;
    return kNoKeysPressed;
}

Status build_translation(const BuildOptions& options) {
    // Chosen before anything runs; a launch without the in-memory compiler
    // says, in the progress text, that it will take minutes and why, once the
    // code it compiles is known to be that large.
    const CompilerChoice compiler = choose_compiler();
    print_compiler(compiler);
    const std::string notice = slow_build_notice(compiler).value_or(std::string());
    Result<TranslationPlan> plan = plan_translation(options);
    if (!plan) return plan.error();
    CodeImage image;
    image.rom = plan->rom;
    image.ewram = plan->ewram;
    image.iwram = plan->iwram;
    if (options.bios) image.bios = *options.bios;
    image.game = options.game.code;
    // The sprite guard is compiled only into a release the identity gates
    // accept: on any other image the game never attaches, and the guard at
    // the entry of every block in its range would only cost time.
    if (!options.game.accepts_image(image.rom, options.image_sha256)) {
        image.game.guarded_code = {};
    }

    const Result<BuildResult> built =
        build_native(image, plan->seeds, compiler, options.output, options.progress, plan->share,
                     kFileUnitThreshold, notice, options.stop);
    if (!built) return built.error();
    return {};
}

}  // namespace zolvak::translator
