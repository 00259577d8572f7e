/*
 * Builds native test libraries from discovered blocks. emit_units spreads the block functions over
 * C source units, each opening with the prelude, and puts the block table in the last unit.
 * NativeLib::build writes those units to a directory, compiles them in parallel through
 * compile_object with strict_flags, links the objects into blocks.so and opens it with dlopen. The
 * loaded library holds the handle and the exported zcg_blocks rows and zcg_block_count. find
 * binary-searches those rows, so it needs them sorted by key.
 */
#include "native_harness.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/file.hpp"
#include "translator/emit_block.hpp"
#include "translator/process.hpp"

namespace zolvak::translator::testing {

namespace fs = std::filesystem;

// "cc" always comes first. PATH is split on ':' and empty entries are skipped. "clang" is added
// once, at the first directory holding an executable clang. With PATH unset, only "cc" is
// returned.
std::vector<std::string> c_compilers() {
    std::vector<std::string> found{"cc"};
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && ::access((fs::path(dir) / "clang").c_str(), X_OK) == 0) {
            found.push_back("clang");
            break;
        }
        // No colon left means the last entry has just been checked.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return found;
}

std::vector<std::string> strict_flags() {
    return {"-std=c11", "-Wall", "-Werror", "-O2"};
}

std::vector<std::string> emit_units(const CodeMap& blocks, const CodeImage& image,
                                    std::size_t unit_count) {
    // Zero is raised to one so that units.back() always exists for the table.
    unit_count = std::max<std::size_t>(unit_count, 1);
    std::vector<std::string> units(unit_count);
    for (std::string& unit : units) {
        unit = c_prelude();
        unit += '\n';
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // i * unit_count / blocks.size() gives each unit a contiguous run of blocks. For example,
        // 5 blocks over 2 units go to units 0, 0, 0, 1, 1.
        emit_block(units[i * unit_count / std::max<std::size_t>(blocks.size(), 1)], blocks[i],
                   image);
    }
    // Every block stands alone: each row names the block's own function.
    KnownBlocks alone;
    for (const CodeBlock& block : blocks) alone.emplace(block.entry_key(), CallEntry{});
    emit_block_table(units.back(), blocks, alone);
    return units;
}

// An error result means the compiler could not be run. A false result means it ran and rejected
// the file. Each case yields its own message.
Status compile_object(const std::string& compiler, const fs::path& c_path, const fs::path& object) {
    std::vector<std::string> argv{compiler};
    for (const std::string& flag : strict_flags()) argv.push_back(flag);
    for (const char* flag : {"-fPIC", "-c", "-o"}) argv.emplace_back(flag);
    argv.push_back(object.string());
    argv.push_back(c_path.string());
    const Result<bool> ran = run_program(argv);
    if (!ran) return fail("{}: {}", compiler, ran.error_text());
    if (!*ran) return fail("{} failed on {}", compiler, c_path.string());
    return {};
}

// Every unit file is written before any compiler starts. objects[i] is the output for units[i].
Result<NativeLib> NativeLib::build(const std::vector<std::string>& units, const fs::path& dir,
                                   const std::string& compiler) {
    std::vector<fs::path> objects;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const fs::path c_path = dir / fmt::format("unit.{}.c", i);
        if (Status s = write_text_atomic(c_path, units[i]); !s) return s.error();
        objects.push_back(dir / fmt::format("unit.{}.o", i));
    }
    // One compiler process per unit, as many at once as there are processors.
    std::atomic<std::size_t> next{0};
    std::mutex error_mutex;
    std::string error;
    // At least one thread, and never more threads than units. If hardware_concurrency reports 0,
    // one worker still runs. For example, 8 processors and 3 units give 3 workers.
    const unsigned workers =
        std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), units.size()));
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            // The atomic counter hands each index to exactly one thread. A thread stops once it
            // draws an index at or past the end.
            for (std::size_t i = next++; i < units.size(); i = next++) {
                const fs::path c_path = dir / fmt::format("unit.{}.c", i);
                if (Status s = compile_object(compiler, c_path, objects[i]); !s) {
                    std::lock_guard lock(error_mutex);
                    // A failure does not stop the other compiles. When several fail, only the last
                    // error stored is reported.
                    error = s.error_text();
                }
            }
        });
    }
    // All threads must finish before error is read and before the locals they reference go out of
    // scope.
    for (std::thread& t : threads) t.join();
    if (!error.empty()) return fail("{}", error);

    const fs::path so = dir / "blocks.so";
    std::vector<std::string> argv{compiler, "-shared", "-o", so.string()};
    for (const fs::path& o : objects) argv.push_back(o.string());
    const Result<bool> linked = run_program(argv);
    // The link failure message does not include run_program's reason.
    if (!linked || !*linked) return fail("link failed");

    NativeLib lib;
    // RTLD_NOW resolves every symbol at load, so missing symbols fail here. RTLD_LOCAL keeps this
    // build's zcg_blocks out of the global namespace.
    lib.handle_ = ::dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle_ == nullptr) return fail("{}", ::dlerror());
    lib.rows_ = static_cast<const ZcgBlock*>(::dlsym(lib.handle_, "zcg_blocks"));
    const auto* count = static_cast<const u64*>(::dlsym(lib.handle_, "zcg_block_count"));
    // Returning here destroys lib, whose destructor closes the handle.
    if (lib.rows_ == nullptr || count == nullptr) return fail("block table missing");
    lib.count_ = *count;
    return lib;
}

// The source's handle is nulled, so only one destructor calls dlclose.
NativeLib::NativeLib(NativeLib&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), rows_(other.rows_), count_(other.count_) {}

NativeLib::~NativeLib() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

// lower_bound gives the first row whose key is not below key. An entry is returned only on an
// exact match. For example, with rows 5 and 9, find(7) lands on 9 and returns an empty entry.
BlockEntry NativeLib::find(u32 key) const {
    const ZcgBlock* end = rows_ + count_;
    const ZcgBlock* it =
        std::lower_bound(rows_, end, key, [](const ZcgBlock& r, u32 k) { return r.key < k; });
    return it != end && it->key == key ? BlockEntry{it->fn, it->entry} : BlockEntry{};
}

}  // namespace zolvak::translator::testing
