#pragma once
// The per-user translation cache: one translated library per image and per
// everything that changes the generated code, built on the first launch and
// loaded at once on every later one.
//
// Contract:
// - Files live in `{cache}/QORVZolvak/t{N}/`, N being the cache format
//   (`kCacheFormat`: it moves on whenever the generated code changes), with
//   {cache} XDG_CACHE_HOME when absolute, else ~/.cache, else the temporary
//   folder, under the name `{image sha256}{tags}{seed tag}.so`; the name is
//   the whole key. Version folders of other formats and older builds of the
//   same image and tags are removed.
// - Beside each library a check file `{name}.check` records the image digest
//   and the library's own SHA-256 and size. A library is loaded from the
//   cache only when its check file matches it and it loads; anything else
//   (a damaged file, one built for other input, one without a check) is
//   removed and translated again, never trusted.
// - Nothing partial ever stands under a final name: the build checks the
//   library whole, flushes it to the disk and renames it into place, and the
//   check file is written after it. A library whose check cannot be written
//   (a full disk) is removed and the request fails: the caller plays on
//   the interpreter.
// - Two processes (or threads) asking for the same image and tags at once
//   take turns on a lock file in `t{N}/locks/`: the first builds, the second
//   then finds the finished library and loads it.
// - A request with a `stop` ends once it asks, at any moment of a build or
//   of the wait for another's. Stopped in its own build: the build's
//   compilers are ended, nothing of it stays in the cache (no library, no
//   check, no C, no lock file), and the error is `kBuildStoppedText`; the
//   next request builds again. Stopped while it waits: the other's build
//   goes on, and the error is `kWaitStoppedText`.
// - Runs on the calling (main) thread before play starts; the build it may
//   start uses compile threads of its own. Messages go to standard error,
//   launcher status lines through the request's `launcher_status`.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/types.hpp"
#include "translator/c_interface.hpp"
#include "translator/compiler.hpp"
#include "translator/driver.hpp"
#include "translator/gamedb.hpp"
#include "translator/labels.hpp"
#include "translator/native_library.hpp"

namespace zolvak::translator {

// The error of a request stopped while another process built the same
// image, which goes on building it.
inline constexpr std::string_view kWaitStoppedText =
    "translation stopped while another launch translates the image";

struct CacheRequest {
    std::filesystem::path image_path;  // label files are looked for beside it
    std::span<const u8> image;         // the bytes that are translated and named
    std::string_view image_sha256;     // its digest when the caller took it; empty: hashed here
    std::optional<std::span<const u8>> bios;
    GameDb* gamedb = nullptr;  // seeds from the database when it knows the image
    // play --status: "building 0" goes through it when a build starts; unset
    // without --status (the progress line then ends with a newline).
    std::function<void(std::string_view)> launcher_status;
    ProgressFn progress;  // unset: the terminal progress bar
    MachineFactory boot = plain_machine;
    core::GameHooks game{};     // see `BuildOptions::game`
    core::Switches switches{};  // see `BuildOptions::switches`
    StopFn stop = nullptr;      // see `BuildOptions::stop`
};

// Writes `{library}.check` for a library just built from the image with
// this digest; a link of that name is replaced, never written through.
// Errors: the reader's and the writer's texts.
Status record_library_check(const std::filesystem::path& library, std::string_view digest);
// Whether a library file with this owner and mode may be opened by `user`:
// it is the user's own, or root's and writable by root alone (a package
// installed system-wide).
bool trusted_library_owner(u32 owner, u32 mode, u32 user);

// Loads a library only when it is a plain file of this user's (or a
// system-wide package's, see `trusted_library_owner`), its check file is one
// too and records this very library for this image: a damaged, short or
// foreign library is never opened (opening runs its code). Errors:
// "{library}: {reason}" ("no check file", "it differs from the library
// recorded for this image", ...), then the loader's texts.
Result<NativeLibrary> load_checked_library(const std::filesystem::path& library,
                                           std::string_view digest);

// `{cache}/QORVZolvak/t{N}` (see above).
std::filesystem::path cache_version_folder();

// The tags of the name, in order: "-e" (ZOLVAK_EWRAM set), "-tccmem1" or
// "-o2" (compiler back end), "-qorv-log2" (QORV_OAM_LOG is "1"),
// "-qorv-spr3" (the game accepts the image), "-b" and 8 digits of the BIOS
// digest. `image_sha256` is the image's digest (the game's gate reads it
// rather than hashing the image again).
std::string cache_tags(std::span<const u8> image, std::string_view image_sha256,
                       std::optional<std::span<const u8>> bios, const core::GameHooks& game);

// "-g…" (database seeds) or "-l…" (label files) with 8 hexadecimal digits of
// the folded seed hash over `seeds` and the snapshot; empty when `seeds`
// holds no ROM or IWRAM entry.
std::string cache_seed_tag(const LabelSet& seeds, bool from_gamedb, const IwramSnapshot* snapshot);

// Removes every folder of `root` named "t" and digits only, except the current format's.
void remove_stale_versions(const std::filesystem::path& root);

// Removes the files of `folder` named `{digest}{tags}` followed by ".",
// "-l" or "-g": older builds of the same image and tags.
void purge_older_builds(const std::filesystem::path& folder, std::string_view digest,
                        std::string_view tags);

// The cached library of the image, translated first when there is none that
// passes its checks. Errors: "{folder}: {reason}" when the cache folder
// cannot be made, "non-UTF8 cache path", the database's, the build's and the
// loader's texts.
Result<NativeLibrary> load_or_build_cached(const CacheRequest& request);

}  // namespace zolvak::translator
