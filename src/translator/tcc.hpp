#pragma once
// TinyCC back ends: the C compiler the translator can use when the machine
// has none, loaded at run time in one of two forms.
//
// - The adapter library (tcc/libtcc.so beside the executable, or
//   QORV_TCC_LIBRARY): `tcc_begin_build`, `tcc_compile_program` and
//   `tcc_finish_build` compile the program's C in memory into one shared
//   object the dynamic loader maps (the build's form, see
//   `build_in_memory`), and `TccSession::load_object` loads an ELF
//   relocatable object back and relocates it (the session then holds the
//   code).
// - A TinyCC installation folder (a folder with libtcc.so and optionally
//   "include"; GBA_ZOLVAK_TCC_LIB, or tcc/ beside the executable):
//   `tcc_build_shared` compiles C unit files straight into a shared object.
//
// Contract:
// - TinyCC keeps compiler state in process-wide variables. Every call into an
//   adapter's compiler state (open, compile, write, load and relocate,
//   delete) therefore runs under one process-wide lock, `TccLock`; callers
//   on any thread serialise there. `TccSession::block_table` and the folder
//   build take no lock.
// - Whatever is written appears under its final name only when complete:
//   the object goes to "{output stem}.tcc-{pid}.tmp" and the shared object to
//   a temporary sibling, each renamed into place; a failed build removes its
//   temporary file.
// - The code of a loaded session lives in its TinyCC state: block functions
//   from `block_table` stay valid only while the session lives.
// - Failures are returned as fixed texts; those of TinyCC steps quote the
//   messages TinyCC reported to the session.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/types.hpp"
#include "translator/c_interface.hpp"
#include "translator/discovery.hpp"
#include "translator/tcc_adapter/qorv_tcc_abi.h"
#include "translator/units.hpp"

namespace zolvak::translator {

// The adapter library: QORV_TCC_LIBRARY when set (not checked further), else
// tcc/libtcc.so beside the executable when it is a regular file.
std::optional<std::string> find_tcc_adapter();

// The installation folder: GBA_ZOLVAK_TCC_LIB when it names a directory, else
// tcc/ beside the executable when it is one.
std::optional<std::string> find_tcc_dir();

// What a compiler state produces.
enum class TccOutput : int {
    Memory = QORV_TCC_OUTPUT_MEMORY,  // code relocated into the state
    Object = QORV_TCC_OUTPUT_OBJ,     // an ELF relocatable object file
    Shared = QORV_TCC_OUTPUT_DLL,     // a shared object
};

// The messages TinyCC reports to a session are kept up to this length; a
// message arriving after it is dropped.
inline constexpr std::size_t kTccErrorTextLimit = 8192;

// Appends one TinyCC message and a newline while `text` is shorter than
// kTccErrorTextLimit; bytes that are not UTF-8 become U+FFFD.
void append_tcc_message(std::string& text, std::string_view message);

// A unit as the in-memory compiler takes it: the standard include replaced by
// the fixed-width typedefs (the compiler runs without any headers), and the
// Windows export attribute removed.
void adapt_unit_for_tcc(std::string& text);

// "{output without extension}.tcc-{pid}.tmp".
std::filesystem::path tcc_temporary_object(const std::filesystem::path& output, long pid);

// The process-wide TinyCC lock. A holder that leaves it by an exception marks
// it failed: later `acquire` calls refuse with "TinyCC compiler lock
// poisoned", since the compiler's process-wide state may be half-changed.
class TccLock {
public:
    static Result<TccLock> acquire();
    // Also when marked failed: releasing a state must still happen.
    static TccLock acquire_always();

    TccLock(TccLock&&) noexcept = default;
    TccLock& operator=(TccLock&&) = delete;
    TccLock(const TccLock&) = delete;
    ~TccLock();

private:
    TccLock();
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

// One opened adapter library, one TinyCC compiler state and the messages
// TinyCC reported for it. Owns the library (closed last) and the state
// (deleted under the lock). Methods taking a `TccLock` need the caller to
// hold it.
class TccSession {
public:
    // Errors: "Load TinyCC {path}: {loader}", "TinyCC needs the desktop ABI
    // adapter: {loader}", "Incompatible TinyCC adapter ABI", a missing entry
    // point's loader text, "TinyCC allocation failed", "TinyCC options: {}",
    // "TinyCC output: {}", "TinyCC compiler lock poisoned".
    static Result<TccSession> open(const std::string& adapter, TccOutput type);

    // Loads a cached object through the adapter found by `find_tcc_adapter`,
    // relocates it and checks its block table. Errors: "Bundled TinyCC is
    // missing (tcc/libtcc)", those of `open`, "TinyCC path is not UTF-8",
    // "TinyCC cached object: {}", "TinyCC relocation: {}", and the table's.
    static Result<TccSession> load_object(const std::filesystem::path& object);

    TccSession(TccSession&& other) noexcept;
    TccSession& operator=(TccSession&&) = delete;
    TccSession(const TccSession&) = delete;
    ~TccSession();

    // Looks up the entry points `compile` and `write_object` call, so that
    // these need no lookup (a child process forked to compile cannot make
    // one safely). Error: the loader's text of a missing one.
    Status prepare_build();
    // Adapts one C unit in place and compiles it into the state. Errors:
    // "nul byte found in provided data at position: {}", "TinyCC C
    // compilation: {}".
    Status compile(std::string& unit, const TccLock& held);
    // Errors: "TinyCC path is not UTF-8", "TinyCC write object: {}".
    Status write_object(const std::filesystem::path& path, const TccLock& held);

    // The exported rows of relocated code. Error: "TinyCC native block table
    // missing or invalid" (a symbol missing or more than 1,000,000 rows).
    Result<std::span<const ZcgBlock>> block_table() const;

    // The messages TinyCC reported so far.
    const std::string& errors() const { return *errors_; }

private:
    explicit TccSession(void* library);
    Status configure(TccOutput type, const TccLock& held);
    Status add_object(const std::filesystem::path& object, const TccLock& held);
    Status relocate(const TccLock& held);
    void delete_state(const TccLock& held) noexcept;
    template <class Fn>
    Result<Fn> entry(const char* name) const;

    void* library_ = nullptr;
    TCCState* state_ = nullptr;
    QorvTccDeleteFn delete_ = nullptr;
    QorvTccCompileStringFn compile_string_ = nullptr;
    QorvTccOutputFileFn output_file_ = nullptr;
    std::unique_ptr<std::string> errors_;
};

// Blocks handed to the compiler so far, after each unit.
using TccProgressFn = std::function<void(std::size_t blocks_done)>;

// The in-memory compile of a program into one file at `output`, in three
// steps, so that the caller can run the middle one, the long one, where a
// stop can end it at once (a child process): the begin opens the session
// and takes the lock, which the build holds throughout; the compile writes
// the program's C in units of about `unit_threshold` bytes into the state
// and the file under its temporary name; the finish renames it into place
// and prints "TCC_BUILD blocks={} units={} seconds={:.3} c_files=0" on
// standard error. The begin names the temporary after this process, so the
// compile may run in another. `kind` is `TccOutput::Shared` (a shared
// object the dynamic loader maps as it is) or `TccOutput::Object` (a
// relocatable object for `TccSession::load_object`). Errors: those of
// `TccSession`, and the system's text of a failed rename;
// `kBuildStoppedText` once `stop` asks while the C is written (TinyCC's
// compile of a unit, once begun, runs to its end).
struct TccBuild {
    TccSession session;
    TccLock lock;
    std::filesystem::path temporary;
    std::filesystem::path output;
    std::chrono::steady_clock::time_point started;
};
Result<TccBuild> tcc_begin_build(const std::string& adapter, const std::filesystem::path& output,
                                 TccOutput kind);
Result<std::size_t> tcc_compile_program(TccBuild& build, const CodeMap& blocks,
                                        const CodeImage& image, const TccProgressFn& progress,
                                        std::size_t unit_threshold, StopFn stop);
Status tcc_finish_build(TccBuild& build, std::size_t blocks, std::size_t units);

// Compiles the C unit files, in order, into a shared object at `output` with
// the installation in `folder`; TinyCC reports its own messages on standard
// error. Errors: "load libtcc at {}: {}", "libtcc {entry point}: {}",
// "tcc_new returned null", "tcc_set_output_type(DLL) failed", "tinycc failed
// to compile {}", "tinycc failed to write {}", "NUL byte in path" (folder,
// include folder, output), "NUL in path" (a unit), and the system's text of
// a failed rename.
Status tcc_build_shared(const std::filesystem::path& folder,
                        std::span<const std::filesystem::path> units,
                        const std::filesystem::path& output);

}  // namespace zolvak::translator
