/*
 * Loads TinyCC at run time with dlopen and drives it two ways: a `TccSession` over the adapter
 * library, which compiles C units in memory or loads a relocatable object back and relocates it,
 * and a folder build that compiles unit files into a shared object through a TinyCC installation.
 * Session calls that touch the compiler state take a `TccLock` on one process-wide mutex, which is
 * marked poisoned when its holder unwinds by exception. A build runs begin, compile program,
 * finish, writing under a temporary name and renaming into place. TinyCC's messages reach the
 * session's error string through a C callback that keeps them UTF-8 and caps their length.
 */
#include "translator/tcc.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/env.hpp"
#include "common/file.hpp"
#include "common/text.hpp"
#include "translator/progress.hpp"

namespace zolvak::translator {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTccFolderName = "tcc";
constexpr std::string_view kTccLibraryName = "libtcc.so";
constexpr std::string_view kIncludeFolderName = "include";
constexpr const char* kSessionOptions = "-std=c11 -nostdinc -nostdlib";
// `block_table` refuses a count symbol above this, so the span it builds over loaded memory has at
// most this many rows.
constexpr u64 kMaxTableRows = 1'000'000;

// The in-memory compiler has no headers at all, so the one standard include
// of a unit becomes the typedefs it provides, on one line.
constexpr std::string_view kFixedWidthTypedefs =
    "typedef unsigned char uint8_t; typedef signed char int8_t; typedef unsigned short "
    "uint16_t; typedef signed short int16_t; typedef unsigned int uint32_t; typedef signed "
    "int int32_t; typedef unsigned long long uint64_t; typedef signed long long int64_t;";
constexpr std::string_view kWindowsExport = "__declspec(dllexport)";
// Appended by `append_tcc_message` once for each sequence `utf8_sequence` reports incomplete.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A function-local static is built on first use, so the lock works whatever the static
// initialisation order across files.
std::mutex& lock_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Written in `~TccLock` while the mutex is still held and read in `acquire` after taking it, so
// the mutex orders the accesses and relaxed ordering suffices.
std::atomic<bool>& lock_poisoned() {
    static std::atomic<bool> poisoned{false};
    return poisoned;
}

// dlerror returns null when nothing was recorded since its last call; callers clear it with a bare
// `::dlerror()` before dlopen or dlsym so the text belongs to that call.
std::string loader_message() {
    const char* message = ::dlerror();
    return message != nullptr ? message : "unknown dynamic loader error";
}

// On Linux /proc/self/exe links to the running binary; on failure the lookups beside the
// executable are skipped.
std::optional<fs::path> executable_folder() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return exe.parent_path();
}

// These paths reach C APIs through c_str(), where an embedded NUL would silently cut them short.
bool has_nul(const fs::path& path) {
    return path.native().find('\0') != std::string::npos;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Errors are ignored, a file that does not exist included.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// On failure the source is removed too, so a failed rename leaves no temporary behind; the error
// is the system's message.
Status rename_into_place(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (!error) return {};
    remove_quietly(from);
    return Error{error.message()};
}

// Length of the longest prefix of `bytes` that starts a well-formed UTF-8
// sequence (at least 1); `complete` tells whether that prefix is a whole one.
std::size_t utf8_sequence(std::string_view bytes, bool& complete) {
    // Precondition: `bytes` is not empty, since byte(0) is read unchecked; the caller's loop
    // guarantees it.
    const auto byte = [&](std::size_t i) { return static_cast<u8>(bytes[i]); };
    const u8 lead = byte(0);
    complete = false;
    if (lead < 0x80) {
        complete = true;
        return 1;
    }
    // Only the byte after the lead gets a narrowed range: E0 needs A0–BF (no overlong form), ED
    // needs 80–9F (no surrogate), F0 needs 90–BF (no overlong), F4 needs 80–8F (nothing above
    // U+10FFFF); later bytes use 80–BF.
    std::size_t length = 0;
    u8 low = 0x80;
    u8 high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // C0, C1, F5–FF and a stray continuation byte (80–BF) lead nothing: one byte, incomplete.
        return 1;
    }
    std::size_t i = 1;
    for (; i < length && i < bytes.size(); ++i) {
        const u8 b = byte(i);
        // Returns the bytes consumed so far, so the offending byte starts the next sequence; e.g.
        // E2 82 41 returns 2, one U+FFFD replaces E2 82, and 41 is then kept as "A".
        if (b < low || b > high) return i;
        low = 0x80;
        high = 0xBF;
    }
    // Input ending mid-sequence stops the loop at bytes.size() with `complete` false, so a
    // truncated tail becomes one U+FFFD.
    complete = i == length;
    return i;
}

// Receives TinyCC's messages for one session; `opaque` is its error text.
extern "C" void collect_tcc_message(void* opaque, const char* message) noexcept {
    if (opaque == nullptr || message == nullptr) return;
    // TinyCC calls this from C frames, through which no exception may pass; the noexcept callback
    // would otherwise terminate on an allocation failure.
    try {
        append_tcc_message(*static_cast<std::string*>(opaque), message);
    } catch (...) {
        // Out of memory while keeping a message: the message is lost, the
        // compile result still tells success from failure.
    }
}

}  // namespace

std::optional<std::string> find_tcc_adapter() {
    if (auto library = env::get("QORV_TCC_LIBRARY")) return library;
    if (const auto folder = executable_folder()) {
        // Candidate "{executable folder}/tcc/libtcc.so"; the error_code overload makes an
        // unreadable path count as absent instead of throwing.
        const fs::path candidate = *folder / kTccFolderName / kTccLibraryName;
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate.string();
    }
    return std::nullopt;
}

std::optional<std::string> find_tcc_dir() {
    std::error_code error;
    // Unlike the adapter variable, this one is used only when it names a directory; otherwise the
    // folder beside the executable is tried.
    if (auto folder = env::get("GBA_ZOLVAK_TCC_LIB"); folder && fs::is_directory(*folder, error)) {
        return folder;
    }
    if (const auto folder = executable_folder()) {
        const fs::path candidate = *folder / kTccFolderName;
        if (fs::is_directory(candidate, error)) return candidate.string();
    }
    return std::nullopt;
}

void append_tcc_message(std::string& text, std::string_view message) {
    // The limit is checked only before a message, so one message can pass it: at 8,000 bytes a
    // 500-byte message is kept whole (8,501 with its newline) and every later one is dropped.
    if (text.size() >= kTccErrorTextLimit) return;
    while (!message.empty()) {
        bool complete = false;
        // `length` is at least 1, so every turn of the loop consumes input and it ends.
        const std::size_t length = utf8_sequence(message, complete);
        if (complete) {
            text += message.substr(0, length);
        } else {
            text += kReplacement;
        }
        message.remove_prefix(length);
    }
    text += '\n';
}

void adapt_unit_for_tcc(std::string& text) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // rescanned; with an empty `to` it resumes where the removed text began.
    const auto replace_all = [&text](std::string_view from, std::string_view to) {
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    };
    replace_all(kPreludeIncludeLine, kFixedWidthTypedefs);
    replace_all(kWindowsExport, "");
}

fs::path tcc_temporary_object(const fs::path& output, long pid) {
    fs::path temporary = output;
    // replace_extension adds the dot: output "out/game.so" with pid 4242 gives
    // "out/game.tcc-4242.tmp".
    temporary.replace_extension(fmt::format("tcc-{}.tmp", pid));
    return temporary;
}

// --- TccLock ----------------------------------------------------------------

TccLock::TccLock() : lock_(lock_mutex()), exceptions_(std::uncaught_exceptions()) {}

// Only a lock that still owns the mutex (not a moved-from one) poisons, and only when more
// exceptions are in flight than at construction, meaning its holder is being unwound; the flag is
// set before `lock_` releases the mutex.
TccLock::~TccLock() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        lock_poisoned().store(true, std::memory_order_relaxed);
    }
}

// Blocks on the mutex before checking the flag; a refused lock is destroyed normally on return,
// releasing the mutex without poisoning it.
Result<TccLock> TccLock::acquire() {
    TccLock lock;
    if (lock_poisoned().load(std::memory_order_relaxed))
        return fail("TinyCC compiler lock poisoned");
    return lock;
}

// Never fails, so destructors can always free a state.
TccLock TccLock::acquire_always() {
    return TccLock();
}

// --- TccSession -------------------------------------------------------------

TccSession::TccSession(void* library)
    : library_(library), errors_(std::make_unique<std::string>()) {}

// The moved-from session is left with null handles, so its destructor does nothing; `errors_`
// moves as a pointer, so the string address registered with TinyCC's error callback stays valid.
TccSession::TccSession(TccSession&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      state_(std::exchange(other.state_, nullptr)),
      delete_(std::exchange(other.delete_, nullptr)),
      compile_string_(std::exchange(other.compile_string_, nullptr)),
      output_file_(std::exchange(other.output_file_, nullptr)),
      errors_(std::move(other.errors_)) {}

// The state is deleted under the lock, and before the library closes, since `delete_` points into
// that library.
TccSession::~TccSession() {
    if (state_ != nullptr) {
        const TccLock held = TccLock::acquire_always();
        delete_state(held);
    }
    if (library_ != nullptr) ::dlclose(library_);
}

// Resets `state_`, so the destructor does not delete it again after `open` deleted it early.
void TccSession::delete_state(const TccLock&) noexcept {
    if (state_ != nullptr) delete_(state_);
    state_ = nullptr;
}

template <class Fn>
Result<Fn> TccSession::entry(const char* name) const {
    ::dlerror();
    void* address = ::dlsym(library_, name);
    // A symbol whose address is null is treated as missing.
    if (address == nullptr) return Error{loader_message()};
    return reinterpret_cast<Fn>(address);
}

Result<TccSession> TccSession::open(const std::string& adapter, TccOutput type) {
    ::dlerror();
    void* library = ::dlopen(loader_file_path(adapter).c_str(), RTLD_LAZY);
    if (library == nullptr) return fail("Load TinyCC {}: {}", adapter, loader_message());
    // From here on `session` owns the handle, so each early return below closes the library.
    TccSession session(library);  // closes the library on every failure below

    // The ABI stamp is checked before any other entry point is used, so a mismatched adapter is
    // refused before TinyCC itself runs.
    const Result<QorvTccAbiFn> abi = session.entry<QorvTccAbiFn>("qorv_tcc_abi");
    if (!abi) return fail("TinyCC needs the desktop ABI adapter: {}", abi.error_text());
    if ((*abi)() != QORV_TCC_ABI_VERSION) return fail("Incompatible TinyCC adapter ABI");
    const Result<QorvTccNewFn> create = session.entry<QorvTccNewFn>("tcc_new");
    if (!create) return create.error();
    const Result<QorvTccDeleteFn> destroy = session.entry<QorvTccDeleteFn>("tcc_delete");
    if (!destroy) return destroy.error();
    // Stored before a state exists, so every failure after creation can free it.
    session.delete_ = *destroy;

    // The lock covers only creation and configuration and is released when `open` returns; callers
    // then take it again for later steps.
    Result<TccLock> held = TccLock::acquire();
    if (!held) return held.error();
    session.state_ = (*create)();
    if (session.state_ == nullptr) return fail("TinyCC allocation failed");
    if (Status configured = session.configure(type, *held); !configured) {
        // The lock is held here, so the state goes now rather than in the
        // destructor, which would wait for it.
        session.delete_state(*held);
        return configured.error();
    }
    return session;
}

// The error callback is registered first, so failures of the options and output type can quote
// TinyCC's messages.
Status TccSession::configure(TccOutput type, const TccLock&) {
    const auto set_error_func = entry<QorvTccSetErrorFuncFn>("tcc_set_error_func");
    if (!set_error_func) return set_error_func.error();
    (*set_error_func)(state_, errors_.get(), collect_tcc_message);
    const auto set_options = entry<QorvTccSetOptionsFn>("tcc_set_options");
    if (!set_options) return set_options.error();
    if ((*set_options)(state_, kSessionOptions) < 0) return fail("TinyCC options: {}", *errors_);
    const auto set_output_type = entry<QorvTccSetOutputTypeFn>("tcc_set_output_type");
    if (!set_output_type) return set_output_type.error();
    if ((*set_output_type)(state_, static_cast<int>(type)) < 0) {
        return fail("TinyCC output: {}", *errors_);
    }
    return {};
}

// `compile` and `write_object` look these up themselves only when this was not called.
Status TccSession::prepare_build() {
    const auto compile_string = entry<QorvTccCompileStringFn>("tcc_compile_string");
    if (!compile_string) return compile_string.error();
    const auto output_file = entry<QorvTccOutputFileFn>("tcc_output_file");
    if (!output_file) return output_file.error();
    compile_string_ = *compile_string;
    output_file_ = *output_file;
    return {};
}

Status TccSession::compile(std::string& unit, const TccLock&) {
    if (compile_string_ == nullptr) {
        const auto compile_string = entry<QorvTccCompileStringFn>("tcc_compile_string");
        if (!compile_string) return compile_string.error();
        compile_string_ = *compile_string;
    }
    // The NUL check runs on the adapted text, so the reported position counts in that text;
    // c_str() would otherwise cut the unit at the NUL.
    adapt_unit_for_tcc(unit);
    if (const std::size_t nul = unit.find('\0'); nul != std::string::npos) {
        return fail("nul byte found in provided data at position: {}", nul);
    }
    if (compile_string_(state_, unit.c_str()) < 0) {
        return fail("TinyCC C compilation: {}", *errors_);
    }
    return {};
}

Status TccSession::write_object(const fs::path& path, const TccLock&) {
    if (output_file_ == nullptr) {
        const auto output_file = entry<QorvTccOutputFileFn>("tcc_output_file");
        if (!output_file) return output_file.error();
        output_file_ = *output_file;
    }
    // The path's native bytes must be valid UTF-8 and free of NUL before they reach TinyCC.
    if (!is_valid_utf8(path.native()) || has_nul(path)) return fail("TinyCC path is not UTF-8");
    if (output_file_(state_, path.c_str()) < 0) return fail("TinyCC write object: {}", *errors_);
    return {};
}

Status TccSession::add_object(const fs::path& object, const TccLock&) {
    const auto add_file = entry<QorvTccAddFileFn>("tcc_add_file");
    if (!add_file) return add_file.error();
    if (!is_valid_utf8(object.native()) || has_nul(object)) {
        return fail("TinyCC path is not UTF-8");
    }
    if ((*add_file)(state_, object.c_str()) < 0) return fail("TinyCC cached object: {}", *errors_);
    return {};
}

// Must follow `add_object`; afterwards the loaded code lives in the state.
Status TccSession::relocate(const TccLock&) {
    const auto relocate_code = entry<QorvTccRelocateFn>("tcc_relocate");
    if (!relocate_code) return relocate_code.error();
    if ((*relocate_code)(state_) < 0) return fail("TinyCC relocation: {}", *errors_);
    return {};
}

// Takes no lock; it only reads symbols from relocated code. The row count is checked before the
// stamp, and an object whose interface stamp differs from this program's is refused with
// `kOtherBuildText`.
Result<std::span<const ZcgBlock>> TccSession::block_table() const {
    const auto get_symbol = entry<QorvTccGetSymbolFn>("tcc_get_symbol");
    if (!get_symbol) return get_symbol.error();
    const std::string count_name(kBlockCountSymbol);
    const std::string rows_name(kBlockTableSymbol);
    const auto* count = static_cast<const u64*>((*get_symbol)(state_, count_name.c_str()));
    const auto* rows = static_cast<const ZcgBlock*>((*get_symbol)(state_, rows_name.c_str()));
    if (count == nullptr || rows == nullptr || *count > kMaxTableRows) {
        return fail("TinyCC native block table missing or invalid");
    }
    const std::string stamp_name(kInterfaceSymbol);
    const auto* stamp = static_cast<const u64*>((*get_symbol)(state_, stamp_name.c_str()));
    if (stamp == nullptr || *stamp != interface_stamp()) return fail("{}", kOtherBuildText);
    return std::span<const ZcgBlock>(rows, static_cast<std::size_t>(*count));
}

// `open` takes and releases the lock; it is taken again for adding, relocating and checking the
// table, whose rows are discarded here, and TCC_LOAD timing is printed only on success.
Result<TccSession> TccSession::load_object(const fs::path& object) {
    const std::optional<std::string> adapter = find_tcc_adapter();
    if (!adapter) return fail("Bundled TinyCC is missing (tcc/libtcc)");
    const auto started = std::chrono::steady_clock::now();
    Result<TccSession> session = open(*adapter, TccOutput::Memory);
    if (!session) return session.error();
    {
        Result<TccLock> held = TccLock::acquire();
        if (!held) return held.error();
        if (Status added = session->add_object(object, *held); !added) return added.error();
        if (Status relocated = session->relocate(*held); !relocated) return relocated.error();
        if (const auto table = session->block_table(); !table) return table.error();
    }
    print_line(stderr, "TCC_LOAD seconds={:.3f}\n", seconds_since(started));
    return session;
}

// --- Builds -----------------------------------------------------------------

Result<TccBuild> tcc_begin_build(const std::string& adapter, const fs::path& output,
                                 TccOutput kind) {
    // The clock starts before the library loads, so TCC_BUILD seconds include opening the session.
    const auto started = std::chrono::steady_clock::now();
    Result<TccSession> session = TccSession::open(adapter, kind);
    if (!session) return session.error();
    if (Status prepared = session->prepare_build(); !prepared) return prepared.error();
    // `open` has released its lock by now, so this acquire of the non-recursive mutex cannot
    // deadlock; the build keeps it until the TccBuild is destroyed.
    Result<TccLock> held = TccLock::acquire();
    if (!held) return held.error();
    return TccBuild{std::move(*session), std::move(*held),
                    tcc_temporary_object(output, static_cast<long>(::getpid())), output, started};
}

Result<std::size_t> tcc_compile_program(TccBuild& build, const CodeMap& blocks,
                                        const CodeImage& image, const TccProgressFn& progress,
                                        std::size_t unit_threshold, StopFn stop) {
    const Result<std::size_t> written = write_units(
        blocks, image, unit_threshold,
        [&](std::string& text, std::size_t blocks_done) -> Status {
            // Each unit is compiled under the build's lock as soon as it is written, and progress
            // is reported only after it compiles.
            if (Status compiled = build.session.compile(text, build.lock); !compiled) {
                return compiled;
            }
            progress(blocks_done);
            return {};
        },
        stop);
    if (!written) return written.error();
    // Written only now that every unit compiled, so a failed compile leaves
    // nothing behind.
    if (Status saved = build.session.write_object(build.temporary, build.lock); !saved) {
        // Removes any partial object TinyCC left.
        remove_quietly(build.temporary);
        return saved.error();
    }
    return *written;
}

Status tcc_finish_build(TccBuild& build, std::size_t blocks, std::size_t units) {
    // On failure `rename_into_place` has already removed the temporary.
    if (Status placed = rename_into_place(build.temporary, build.output); !placed) return placed;
    print_line(stderr, "TCC_BUILD blocks={} units={} seconds={:.3f} c_files=0\n", blocks, units,
               seconds_since(build.started));
    return {};
}

namespace {

// A library opened for one folder build, closed however the build ends.
class FolderLibrary {
public:
    // `tcc_build_shared` constructs this only after dlopen succeeded, so `handle_` is never null.
    explicit FolderLibrary(void* handle) : handle_(handle) {}
    ~FolderLibrary() { ::dlclose(handle_); }
    FolderLibrary(const FolderLibrary&) = delete;
    FolderLibrary& operator=(const FolderLibrary&) = delete;

    template <class Fn>
    Result<Fn> entry(const char* name) const {
        ::dlerror();
        void* address = ::dlsym(handle_, name);
        if (address == nullptr) return fail("libtcc {}: {}", name, loader_message());
        return reinterpret_cast<Fn>(address);
    }

private:
    void* handle_;
};

struct FolderEntries {
    QorvTccNewFn create;
    QorvTccDeleteFn destroy;
    QorvTccSetLibPathFn set_lib_path;
    QorvTccAddSysincludePathFn add_sysinclude_path;
    QorvTccSetOutputTypeFn set_output_type;
    QorvTccAddFileFn add_file;
    QorvTccOutputFileFn output_file;
};

Result<FolderEntries> folder_entries(const FolderLibrary& library) {
    FolderEntries e{};
    // Looked up in this order so that the first missing one is reported.
    auto create = library.entry<QorvTccNewFn>("tcc_new");
    if (!create) return create.error();
    e.create = *create;
    auto destroy = library.entry<QorvTccDeleteFn>("tcc_delete");
    if (!destroy) return destroy.error();
    e.destroy = *destroy;
    auto lib_path = library.entry<QorvTccSetLibPathFn>("tcc_set_lib_path");
    if (!lib_path) return lib_path.error();
    e.set_lib_path = *lib_path;
    auto sysinclude = library.entry<QorvTccAddSysincludePathFn>("tcc_add_sysinclude_path");
    if (!sysinclude) return sysinclude.error();
    e.add_sysinclude_path = *sysinclude;
    auto output_type = library.entry<QorvTccSetOutputTypeFn>("tcc_set_output_type");
    if (!output_type) return output_type.error();
    e.set_output_type = *output_type;
    auto add_file = library.entry<QorvTccAddFileFn>("tcc_add_file");
    if (!add_file) return add_file.error();
    e.add_file = *add_file;
    auto output_file = library.entry<QorvTccOutputFileFn>("tcc_output_file");
    if (!output_file) return output_file.error();
    e.output_file = *output_file;
    return e;
}

// Here TinyCC reports success as 0, where the session treats any negative result as failure; each
// unit file is compiled by `add_file`, in the order given.
Status build_in_state(const FolderEntries& e, TCCState* state, const fs::path& folder,
                      const fs::path& include, std::span<const fs::path> units,
                      const fs::path& output) {
    e.set_lib_path(state, folder.c_str());
    std::error_code error;
    // The include folder is optional; a missing or unreadable one is simply not added.
    if (fs::is_directory(include, error)) e.add_sysinclude_path(state, include.c_str());
    if (e.set_output_type(state, static_cast<int>(TccOutput::Shared)) != 0) {
        return fail("tcc_set_output_type(DLL) failed");
    }
    for (const fs::path& unit : units) {
        if (e.add_file(state, unit.c_str()) != 0) {
            return fail("tinycc failed to compile {}", unit.string());
        }
    }
    if (e.output_file(state, output.c_str()) != 0) {
        return fail("tinycc failed to write {}", output.string());
    }
    return {};
}

}  // namespace

// Every path is checked for NUL before the library is opened; this build takes no `TccLock`.
Status tcc_build_shared(const fs::path& folder, std::span<const fs::path> units,
                        const fs::path& output) {
    const fs::path include = folder / kIncludeFolderName;
    if (has_nul(folder) || has_nul(include) || has_nul(output)) return fail("NUL byte in path");
    for (const fs::path& unit : units) {
        if (has_nul(unit)) return fail("NUL in path");
    }
    const fs::path library_path = folder / kTccLibraryName;
    ::dlerror();
    void* handle = ::dlopen(library_path.c_str(), RTLD_LAZY);
    if (handle == nullptr) {
        return fail("load libtcc at {}: {}", library_path.string(), loader_message());
    }
    const FolderLibrary library(handle);
    const Result<FolderEntries> entries = folder_entries(library);
    if (!entries) return entries.error();

    // The state is destroyed right after the build whatever its result, and before `library`
    // closes the handle when the function returns.
    TCCState* state = entries->create();
    if (state == nullptr) return fail("tcc_new returned null");
    const fs::path temporary = temporary_sibling(output);
    const Status built = build_in_state(*entries, state, folder, include, units, temporary);
    entries->destroy(state);
    if (!built) {
        remove_quietly(temporary);
        return built;
    }
    // Renamed only after a full build; a failed rename removes the temporary.
    return rename_into_place(temporary, output);
}

}  // namespace zolvak::translator
