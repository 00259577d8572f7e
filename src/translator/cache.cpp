#include "translator/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/digest.hpp"
#include "common/env.hpp"
#include "common/file.hpp"
#include "common/text.hpp"
#include "core/trace.hpp"
#include "translator/build.hpp"

namespace zolvak::translator {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLibraryExtension = ".so";
constexpr std::string_view kCheckExtension = ".check";
constexpr std::string_view kCheckMagic = "zolvak translation check v1";
constexpr std::string_view kLocksFolder = "locks";
constexpr std::size_t kBiosTagDigits = 8;

bool is_version_name(std::string_view name) {
    if (name.empty() || name.front() != 't') return false;
    name.remove_prefix(1);
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

fs::path check_path(const fs::path& library) {
    fs::path check = library;
    check += kCheckExtension;
    return check;
}

// The largest library the cache reads back to check it, and its check file.
constexpr u64 kLibraryMaxBytes = u64{1} << 30;
constexpr u64 kCheckMaxBytes = 4096;

// The check text of the library file as it stands. The file is hashed
// through one reused buffer: read whole into fresh memory, a library of tens
// of megabytes costs a page fault per page, most of what a later launch
// spends loading it.
Result<std::string> check_text(const fs::path& library, std::string_view digest) {
    Sha256 hash;
    u64 size = 0;
    const Status read = read_file_pieces(
        library, kLibraryMaxBytes,
        [&](std::span<const u8> piece) {
            hash.update(piece);
            size += piece.size();
        },
        O_NOFOLLOW);
    if (!read) return read.error();
    return fmt::format("{}\nimage {}\nlibrary {} {}\n", kCheckMagic, digest, hash.finish_hex(),
                       size);
}

}  // namespace

bool trusted_library_owner(u32 owner, u32 mode, u32 user) {
    constexpr u32 kRootUser = 0;
    if (owner == user) return true;
    // What a package installed system-wide: root's, and only root may
    // change it.
    return owner == kRootUser && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

namespace {

// Loading a library runs its constructors, so only a plain file that no one
// but this user (or root, for a package installed system-wide) could have
// put there is ever opened: not a link to elsewhere, not one another user
// placed or may change.
Status own_plain_file(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return fail("{}", std::strerror(errno));
    if (S_ISLNK(info.st_mode)) return fail("it is a symbolic link");
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    if (!trusted_library_owner(info.st_uid, info.st_mode, ::getuid())) {
        const bool others_may_write = info.st_uid == ::getuid() || info.st_uid == 0;
        return fail("{}", others_may_write ? "writable by other users" : "owned by another user");
    }
    return {};
}

// `own_plain_file`'s reason as words that follow a file's name.
std::string plain_file_fault_words(std::string_view reason) {
    if (reason.starts_with("it is ")) reason.remove_prefix(6);
    if (reason == "writable by other users" || reason == "owned by another user" ||
        reason == "not a regular file" || reason == "a symbolic link") {
        return fmt::format("is {}", reason);
    }
    return fmt::format("cannot be read ({})", reason);
}

// The library under `path` as recorded by its check file, then loaded.
Result<NativeLibrary> load_checked(const fs::path& path, std::string_view digest) {
    if (Status own = own_plain_file(path); !own) return own.error();
    const fs::path check = check_path(path);
    struct stat info {};
    if (::lstat(check.c_str(), &info) != 0 && errno == ENOENT) return fail("no check file");
    // A check file that is there but may not be trusted is named with what
    // is wrong with it, so that the package can be mended.
    if (Status own = own_plain_file(check); !own) {
        return fail("its check file {} {}", check.filename().string(),
                    plain_file_fault_words(own.error_text()));
    }
    const Result<std::string> recorded = read_text_file(check, kCheckMaxBytes);
    if (!recorded) {
        return fail("its check file {} cannot be read ({})", check.filename().string(),
                    recorded.error_text());
    }
    const Result<std::string> library = check_text(path, digest);
    if (!library) return library.error();
    if (*recorded != *library) {
        return fail("it differs from the library recorded for this image");
    }
    return NativeLibrary::load(path);
}

void discard(const fs::path& library) {
    remove_quietly(library);
    remove_quietly(check_path(library));
}

// Serves the label set the cache named the translation after, so that the
// build seeds exactly what the name promises even if a label file changes
// in between.
class NamedSeeds final : public SeedSource {
public:
    explicit NamedSeeds(const LabelSet& seeds) : seeds_(seeds) {}
    Result<LabelSet> load_seeds(std::string_view, u64) override { return seeds_; }

private:
    const LabelSet& seeds_;
};

struct ChosenSeeds {
    LabelSet labels;
    bool from_gamedb = false;
};

Result<ChosenSeeds> choose_seeds(const CacheRequest& request, std::string_view digest) {
    ChosenSeeds chosen;
    if (request.gamedb != nullptr) {
        const Result<u64> count = request.gamedb->count_functions(digest);
        if (count && *count > 0) {
            Result<LabelSet> loaded = request.gamedb->load_functions(digest, request.image.size());
            if (!loaded) return loaded.error();
            chosen.labels = std::move(*loaded);
            chosen.from_gamedb = true;
            return chosen;
        }
    }
    chosen.labels =
        LabelSet::load_for_image(request.image_path, digest, request.image.size(), std::nullopt);
    return chosen;
}

}  // namespace

Status record_library_check(const fs::path& library, std::string_view digest) {
    const Result<std::string> text = check_text(library, digest);
    if (!text) return text.error();
    // Beside a library in a folder others may share (out/), a link where
    // the check goes is replaced as the library's own rename replaces one,
    // never written through to a file elsewhere.
    return write_text_atomic(check_path(library), *text, Links::Replace);
}

Result<NativeLibrary> load_checked_library(const fs::path& library, std::string_view digest) {
    Result<NativeLibrary> loaded = load_checked(library, digest);
    if (!loaded) return fail("{}: {}", library.string(), loaded.error_text());
    return loaded;
}

fs::path cache_version_folder() {
    return user_cache_root() / fmt::format("t{}", kCacheFormat);
}

std::string cache_tags(std::span<const u8> image, std::string_view image_sha256,
                       std::optional<std::span<const u8>> bios, const core::GameHooks& game) {
    std::string tags;
    if (env::is_set("ZOLVAK_EWRAM")) tags += "-e";
    tags += choose_compiler().kind == CompilerKind::TinyccMemory ? "-tccmem1" : "-o2";
    if (core::trace::oam_log()) tags += "-qorv-log2";
    if (game.accepts_image(image, image_sha256)) tags += "-qorv-spr3";
    if (bios) tags += "-b" + sha256_hex(*bios).substr(0, kBiosTagDigits);
    return tags;
}

std::string cache_seed_tag(const LabelSet& seeds, bool from_gamedb, const IwramSnapshot* snapshot) {
    if (seeds.empty_of_code()) return {};
    return fmt::format("-{}{:08x}", from_gamedb ? 'g' : 'l',
                       fold_seed_hash(seeds.seed_hash(snapshot)));
}

void remove_stale_versions(const fs::path& root) {
    std::error_code error;
    fs::directory_iterator it(root, error);
    if (error) return;
    const std::string current = cache_version_folder().filename().string();
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!is_version_name(name) || name == current) continue;
        std::error_code ignored;
        // Only real folders: a file or a link of such a name stays.
        if (!fs::is_directory(entry.symlink_status(ignored))) continue;
        fs::remove_all(entry.path(), ignored);
    }
}

void purge_older_builds(const fs::path& folder, std::string_view digest, std::string_view tags) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        std::string_view rest = name;
        if (!rest.starts_with(digest)) continue;
        rest.remove_prefix(digest.size());
        if (!rest.starts_with(tags)) continue;
        rest.remove_prefix(tags.size());
        if (!rest.starts_with('.') && !rest.starts_with("-l") && !rest.starts_with("-g")) continue;
        std::error_code ignored;
        if (fs::is_directory(entry.symlink_status(ignored))) continue;
        fs::remove(entry.path(), ignored);
    }
}

namespace {

constexpr std::string_view kLockWaiting =
    "translation cache: another process is translating this image; waiting for it";
// How often a wait for another's build looks at its stop.
constexpr auto kLockLook = std::chrono::milliseconds(100);

// The lock of one build; a request that may be stopped waits for another's
// build in short looks, so that its stop ends the wait too.
Result<FileLock> take_build_lock(const fs::path& path, StopFn stop) {
    if (stop == nullptr) return FileLock::take(path, kLockWaiting);
    for (bool said = false;; std::this_thread::sleep_for(kLockLook)) {
        Result<FileLock> lock = FileLock::try_take(path, kLockWaiting);
        if (lock || lock.error_text() != kLockWaiting) return lock;
        if (!said) {
            print_line(stderr, "{}\n", kLockWaiting);
            said = true;
        }
        if (stop_asked(stop)) return fail("{}", kWaitStoppedText);
    }
}

// Translates the image into the cache entry at `path`, with the progress
// the launch shows.
Status build_entry(const CacheRequest& request, std::string_view digest, const ChosenSeeds& seeds,
                   const fs::path& path) {
    print_line(stderr, "first launch: translating image (one-time)...\n");
    if (request.launcher_status) request.launcher_status("building 0");
    if (seeds.from_gamedb) {
        print_line(stderr, "seeding from gamedb: {} entries (exhaustive)\n",
                   seeds.labels.rom.size());
    }

    NamedSeeds named(seeds.labels);
    BuildOptions options;
    options.image_path = request.image_path;
    options.profile = true;
    options.bios = request.bios;
    options.seeds = &named;
    options.exhaustive = seeds.from_gamedb;
    options.output = path;
    options.progress = request.progress ? request.progress : ProgressFn(draw_progress_bar);
    options.image = request.image;
    options.boot = request.boot;
    options.game = request.game;
    options.switches = request.switches;
    options.image_sha256 = digest;
    options.stop = request.stop;
    const Status built = build_translation(options);
    end_progress_line();
    return built;
}

}  // namespace

Result<NativeLibrary> load_or_build_cached(const CacheRequest& request) {
    const std::string digest = request.image_sha256.empty() ? sha256_hex(request.image)
                                                            : std::string(request.image_sha256);
    // Libraries are loaded from here: a folder another user owns or can
    // write to is refused before anything in it is touched.
    if (Status root = ensure_private_folder(user_cache_root()); !root) return root.error();
    remove_stale_versions(user_cache_root());
    const fs::path version = cache_version_folder();
    if (Status folder = ensure_private_folder(version); !folder) return folder.error();
    std::error_code error;

    const std::string tags = cache_tags(request.image, digest, request.bios, request.game);
    Result<ChosenSeeds> seeds = choose_seeds(request, digest);
    if (!seeds) return seeds.error();
    const std::optional<IwramSnapshot> snapshot = read_user_iwram_snapshot(digest);
    const std::string name = fmt::format(
        "{}{}{}{}", digest, tags,
        cache_seed_tag(seeds->labels, seeds->from_gamedb, snapshot ? &*snapshot : nullptr),
        kLibraryExtension);
    const fs::path path = version / name;
    if (!is_valid_utf8(path.string())) return fail("non-UTF8 cache path");

    const fs::path locks = version / kLocksFolder;
    if (Status folder = ensure_private_folder(locks); !folder) return folder.error();
    Result<FileLock> lock =
        take_build_lock(locks / fmt::format("{}{}.lock", digest, tags), request.stop);
    if (!lock) return lock.error();
    // The lock guards this one build or load: a failed build (an image
    // discovery refuses) leaves no file behind, nor does a finished one.
    lock->remove_when_released();

    if (fs::exists(fs::symlink_status(path, error))) {
        Result<NativeLibrary> cached = load_checked(path, digest);
        if (cached) {
            print_line(stderr, "native translation: {} blocks\n", cached->table().count());
            return cached;
        }
        print_line(stderr, "translation cache: {} fails its checks ({}); translating again\n",
                   path.string(), cached.error_text());
        discard(path);
    }

    purge_older_builds(version, digest, tags);
    if (Status built = build_entry(request, digest, *seeds, path); !built) {
        // A failed compile leaves its C units for a reader; in the cache
        // nobody reads them, and each failed launch would add more.
        purge_older_builds(version, digest, tags);
        return built.error();
    }

    // The build put a complete library under its name; its check follows,
    // and the library is loaded only as the check records it, as a later
    // launch would. A cache that cannot take the check (a full disk) keeps
    // nothing, and the session plays on the interpreter.
    if (Status recorded = record_library_check(path, digest); !recorded) {
        discard(path);
        return fail("translation cache: cannot be written ({})", recorded.error_text());
    }
    Result<NativeLibrary> loaded = load_checked(path, digest);
    if (!loaded) {
        discard(path);
        return fail("{}: {}", path.string(), loaded.error_text());
    }
    print_line(stderr, "native translation: {} blocks\n", loaded->table().count());
    return loaded;
}

}  // namespace zolvak::translator
