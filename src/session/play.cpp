#include "session/play.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "common/digest.hpp"
#include "common/env.hpp"
#include "common/file.hpp"
#include "common/switches.hpp"
#include "core/boot.hpp"
#include "core/identity.hpp"
#include "core/machine.hpp"
#include "game/qorv_console_hooks.hpp"
#include "ppu/ppu.hpp"
#include "screen/display_loss.hpp"
#include "screen/gamut.hpp"
#include "session/exit_handshake.hpp"
#include "session/play_gpu.hpp"
#include "session/play_priority.hpp"
#include "session/play_startup.hpp"
#include "session/save_slots.hpp"
#include "session/stop_signals.hpp"
#include "session/switches.hpp"
#include "session/video_settings.hpp"
#include "session/widescreen_env.hpp"
#include "settings/folders.hpp"
#include "sound/arming.hpp"
#include "translator/cache.hpp"
#include "translator/gamedb.hpp"
#include "translator/native_exec.hpp"

namespace zolvak::session {
namespace fs = std::filesystem;

namespace {

// A cartridge save is at most 128 KB of Flash; other programs append a few
// bytes of clock data. Anything far larger is not a save of this cartridge.
constexpr u64 kCartSaveMaxBytes = 1 << 20;
// A file only a source checkout has at its top.
constexpr std::string_view kSourceTreeMarker = "CMakeLists.txt";
constexpr std::size_t kMaxWideX = 648;
// The sound kept queued on the device from the start on a crowded machine.
constexpr u32 kCrowdedDeviceLeadMs = 160;

bool switch_is(const char* name, std::string_view value) {
    const auto text = env::get(name);
    return text && *text == value;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

struct LoadedSave {
    std::optional<std::vector<u8>> bytes;
    bool write_back = true;
    // The bytes are the save file's own (not its legacy backup's): the
    // file the session's write-back replaces.
    bool from_save = false;
};

// The save file, else its legacy backup. A save that exists but cannot be
// read is reported and turns write-back off, so the player's real save is
// never replaced by the empty memory of this session.
LoadedSave read_cart_save(const fs::path& save) {
    LoadedSave loaded;
    std::error_code error;
    const bool exists = fs::exists(save, error);
    if (exists) {
        auto bytes = read_file(save, kCartSaveMaxBytes);
        if (bytes) {
            loaded.bytes = std::move(*bytes);
            loaded.from_save = true;
            return loaded;
        }
        fmt::print(stderr,
                   "DEGRADED: cartridge save unreadable ({}); in-game saves will not be "
                   "written back this session\n",
                   bytes.error_text());
        loaded.write_back = false;
        return loaded;
    }
    // The legacy backup is a save this program renamed: a link there is
    // read only when it names the save (the player's own link, renamed),
    // never a private file or another game's save, whose bytes the next
    // write-back would spread.
    fs::path legacy = legacy_backup_path(save);
    if (fs::is_symlink(legacy, error)) {
        const auto linked = players_save_link(legacy, save);
        if (!linked) return loaded;
        announce_save_link(legacy, *linked);
        legacy = *linked;
    }
    if (const std::optional<u64> names = hard_link_names(legacy)) {
        fmt::print(stderr,
                   "save: {} is one file under {} names (a hard link), which may be another "
                   "game's save; it is not read\n",
                   legacy.string(), *names);
        return loaded;
    }
    if (auto bytes = read_file(legacy, kCartSaveMaxBytes, O_NOFOLLOW)) {
        loaded.bytes = std::move(*bytes);
    }
    return loaded;
}

}  // namespace

fs::path saves_dir() {
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    if (!error && fs::is_regular_file(cwd / kSourceTreeMarker, error)) return cwd / "Saves";
    std::error_code link_error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", link_error);
    if (!link_error && exe.has_parent_path()) return exe.parent_path() / "Saves";
    return cwd / "Saves";
}

namespace {

// How long an exit on another thread waits for the session's thread to
// come to the end of a frame and take its request, and then for the
// writes. A loop that takes longer than a few frames' worth is stuck.
constexpr std::chrono::milliseconds kExitTakeBound{3000};
constexpr std::chrono::milliseconds kExitWriteBound{20000};

// Through it an exit on any thread has the session's own thread finish the
// saves. Made before the exit handler is registered, so that it outlives
// the handler.
ExitHandshake& exit_handshake() {
    static ExitHandshake handshake;
    return handshake;
}

void finish_saves_at_exit() {
    switch (exit_handshake().finish_at_exit(kExitTakeBound, kExitWriteBound)) {
        case ExitHandshake::Outcome::Unanswered:
            fmt::print(stderr,
                       "save: the game did not come to the end of a frame within {} s of the "
                       "exit; its last saves were not written (the files on disk are kept)\n",
                       kExitTakeBound.count() / 1000);
            break;
        case ExitHandshake::Outcome::Unfinished:
            fmt::print(stderr, "save: the last saves were not finished within {} s of the exit\n",
                       kExitWriteBound.count() / 1000);
            break;
        default:
            break;
    }
}

// A thread other than the first to meet the lost display stops inside the
// window layer while the first ends the process. When that is the
// session's own thread, it stands between two frames: it finishes the
// saves the ending exit is about to ask it for.
void display_lost(bool first) noexcept {
    if (!first && exit_handshake().on_loop_thread()) exit_handshake().answer();
}

// Watches the session for the exit handler for the scope of the event
// loop; the handler itself is registered once per process.
class FinishSavesAtExit {
public:
    explicit FinishSavesAtExit(PlaySession& session) {
        static const bool registered = (exit_handshake(), std::atexit(finish_saves_at_exit) == 0);
        if (!registered) return;
        exit_handshake().watch([&session] { session.finish_saves_at_exit(); });
        // A display server that goes away ends the process from inside the
        // window layer (the X library exits on a lost connection), past
        // every scope of ours.
        screen::on_display_lost(display_lost);
    }
    ~FinishSavesAtExit() {
        screen::on_display_lost(nullptr);
        exit_handshake().unwatch();
    }
    FinishSavesAtExit(const FinishSavesAtExit&) = delete;
    FinishSavesAtExit& operator=(const FinishSavesAtExit&) = delete;
};

// The image named on the command line, or the package's own.
Result<fs::path> image_to_play(const PlayOptions& options,
                               const std::optional<PackManifest>& manifest) {
    if (options.image) return fs::path(*options.image);
    if (!manifest) return fail("missing ROM path");
    auto found = find_pack_image(*manifest);
    if (!found) return found.error();
    fmt::print(stderr, "{}: playing {}\n", manifest->name, found->string());
    return *found;
}

// Copies the cartridge save to `copy` (nothing when there is no save yet).
// The copy is written as the saves' backups are: never through a link or
// into anything but a plain file that stands at `copy`, and no more readable
// than the save it copies.
Status copy_cart_save(const fs::path& save_path, const fs::path& copy) {
    struct stat info {};
    if (::stat(save_path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return fail("{}: {}", save_path.string(), os_error_text(errno));
    }
    auto bytes = read_file(save_path, kCartSaveMaxBytes);
    if (!bytes) return bytes.error();
    return write_file_atomic(copy, *bytes, Links::Refuse, info.st_mode & 0777);
}

// QORV_DEBUG plays on a copy of the cartridge save, in a folder beside it,
// so that a debugging session never writes the player's save.
Result<fs::path> isolate_debug_save(const fs::path& save_path) {
    fs::path folder = save_path.parent_path();
    if (folder.empty()) folder = ".";
    folder /= "qorv-debug-saves";
    std::error_code error;
    // A link planted where the folder belongs would carry the copies (and
    // the debug session's writes) elsewhere.
    if (fs::is_symlink(folder, error))
        return fail("debug save folder: {}", link_refused(folder).text);
    fs::create_directories(folder, error);
    if (error) return fail("debug save folder: {}", os_error_text(error));
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    if (nanos < 0) return fail("second time provided was later than self");
    const fs::path isolated =
        folder / fmt::format("session-{}-{}.sav", static_cast<long>(::getpid()), nanos);
    if (Status copied = copy_cart_save(save_path, isolated); !copied) {
        return fail("debug save copy: {}", copied.error_text());
    }
    fmt::print(stderr, "QORV_DEBUG_SAVE isolated={}\n", isolated.string());
    return isolated;
}

struct NativeSource {
    const PlayOptions& options;
    const std::optional<PackManifest>& manifest;
    const fs::path& image_path;
    std::span<const u8> image;
    std::string_view image_digest;
    std::optional<std::span<const u8>> bios;
    translator::GameDb* gamedb;
    const core::Switches& switches;
};

// The package's translation, or the per-user cache's (built on first
// launch); none with --interp. A translation that cannot be had leaves the
// interpreter, unless the package allows none.
Status load_native_code(PlaySession::Parts& parts, const NativeSource& from) {
    if (from.manifest) {
        const PackManifest& pack = *from.manifest;
        if (from.options.interp && !pack.interpreter) {
            return fail("--interp is not available in a full-zolvak package");
        }
        auto loaded = load_pack_translation(pack, from.image_digest, from.options.interp);
        if (loaded && *loaded) {
            fmt::print(stderr, "native translation: {} blocks (packaged)\n",
                       (*loaded)->table().count());
            parts.native.emplace(std::move(**loaded));
        } else if (loaded) {
            // --interp: the translation is not opened at all.
        } else if (pack.interpreter) {
            fmt::print(stderr,
                       "DEGRADED: packaged translation unavailable ({}); interpreter only\n",
                       loaded.error_text());
        } else {
            return loaded.error();
        }
        return {};
    }
    if (from.options.interp) return {};
    translator::CacheRequest request;
    request.image_path = from.image_path;
    request.image = from.image;
    request.image_sha256 = from.image_digest;
    request.game = game::qorv_game_hooks();
    request.switches = from.switches;
    request.bios = from.bios;
    request.gamedb = from.gamedb;
    if (from.options.status) request.launcher_status = launcher_status;
    request.progress = build_progress_status(from.options.status, launcher_status);
    // The stop signals are only noted: the build asks for the note all
    // through, or a first launch would outlast a stop by minutes.
    request.stop = [] { return stop_signal() != 0; };
    auto loaded = translator::load_or_build_cached(request);
    if (loaded) {
        parts.native.emplace(std::move(*loaded));
    } else if (stop_signal() != 0 && loaded.error_text() == translator::kWaitStoppedText) {
        // The session ends next; the launch it waited for builds on.
        fmt::print(stderr,
                   "first launch: stopped while another launch translates the image; that "
                   "launch goes on, and the next launch uses its translation\n");
    } else if (stop_signal() != 0) {
        // The session ends next; the cache kept nothing of the build.
        fmt::print(stderr, "first launch: stopped; the next launch translates the image\n");
    } else {
        fmt::print(stderr, "DEGRADED: native translation unavailable ({}); interpreter only\n",
                   loaded.error_text());
    }
    return {};
}

// ZOLVAK_RECORD_INPUT: the recording, with a copy of the cartridge save it
// starts from beside it.
Result<InputRecorder> start_input_recording(const fs::path& path, const fs::path& save_path) {
    fs::path copy = path;
    copy += ".sav";
    if (Status copied = copy_cart_save(save_path, copy); !copied) {
        return fail("input recording: {}", copied.error_text());
    }
    auto recorder = InputRecorder::create(path);
    if (!recorder) return recorder.error();
    fmt::print(stderr, "recording input to {}\n", path.string());
    return recorder;
}

// The bindings, the key map and the gamepads.
void open_input(PlaySession::Parts& parts) {
    parts.bindings = settings::load_input_bindings();
    if (switch_is("QORV_GAMEPAD_BACKEND", "directinput")) {
        parts.directinput = true;
        parts.bindings.device = settings::InputDevice::Gamepad;
    }
    parts.key_map =
        settings::resolve_key_bindings(parts.bindings, settings::default_bindings().key);
    parts.gamepads = open_gamepads();
    if (parts.gamepads) {
        fmt::print(stderr,
                   "gamepad: Linux native snapshot polling (SDL2 game controller layer over "
                   "evdev), {} connected\n",
                   parts.gamepads->pads().size());
    } else {
        fmt::print(stderr,
                   "gamepad: Linux input backend unavailable; check device access and libudev\n");
    }
}

// The cartridge save the session plays with: its path (asked for when
// there is none yet; a debug session gets a copy of its own), the file it
// is written to and its lock. A second session on the same save is refused
// before it loads or writes anything.
Status take_saves(PlaySession::Parts& parts, const SaveImage& query, SaveDialog& dialog) {
    auto save_path = resolve_save_path(query, dialog);
    if (!save_path) return save_path.error();
    parts.save_path = *save_path;

    if (switch_is("QORV_DEBUG", "1")) {
        auto isolated = isolate_debug_save(parts.save_path);
        if (!isolated) return isolated.error();
        parts.save_path = *isolated;
    }
    auto target = save_write_target(parts.save_path);
    if (!target) return target.error();
    parts.save_target = *target;
    if (parts.save_target != parts.save_path) announce_save_link(parts.save_path, *target);
    auto lock = lock_session_save(parts.save_target);
    if (!lock) return lock.error();
    parts.save_lock = std::move(*lock);
    return {};
}

// The frame's width: the widescreen switch when set (0 or off for the
// console's own), else the settings' aspect.
void set_widescreen(PlaySession::Parts& parts, const std::optional<std::string>& widescreen,
                    bool parallel_margins) {
    const bool widescreen_set = widescreen && !trimmed(*widescreen).empty();
    if (widescreen_set) {
        const std::string word = trimmed(*widescreen);
        parts.av.video_aspect = (word == "0" || word == "off") ? "3:2" : word;
    }
    const u64 wide_x = std::min<u64>(
        parse_widescreen(widescreen_set ? *widescreen : parts.av.video_aspect), kMaxWideX);
    core::Bus& bus = parts.machine->bus;
    bus.set_margins({wide_x, 0});
    ppu::PictureSwitches picture = bus.picture_switches();
    picture.parallel_margins = parallel_margins;
    bus.set_picture_switches(picture);
    parts.base_wide_x = wide_x;
    parts.zoom_max_step = zoom_max_step(wide_x);
}

void open_audio(PlaySession::Parts& parts, const std::optional<PackManifest>& manifest,
                const CrowdingLook& crowding) {
    parts.machine->bus.set_audio_capture(true);
    std::optional<std::string_view> engine_pin;
    if (manifest && manifest->engine_hle) engine_pin = *manifest->engine_hle;
    fmt::print(stderr, "audio engine: {}\n", sound::arm_engine_hle(*parts.machine, engine_pin));

    parts.audio_shared = audio::AudioShared::create();
    parts.audio_shared->apply_settings(parts.av.audio_enhanced, parts.av.audio_volume);
    // On a crowded machine the sound thread is sure to wake late now and
    // then: the device starts with the lead it would otherwise learn from
    // the first holes.
    if (crowding.crowded()) parts.audio_shared->set_device_lead(kCrowdedDeviceLeadMs);
    parts.audio_device = host_audio_device(parts.audio_shared);
    parts.audio_device->open();
}

void choose_presentation(PlaySession::Parts& parts) {
    VideoChoice video = choose_video(parts.av, true);
    parts.lut = std::move(video.lut);
    parts.blend_mode = video.blend_mode;
    parts.blend_keep = video.blend_keep;
    parts.grid = grid_settings(parts.av, video.spec.profile);
}

// The image to play, read and hashed once: the release, the translation
// and the machine take the digest. A package's pin is checked here.
struct PlayImage {
    fs::path path;
    std::vector<u8> bytes;
    std::string digest;
};

Result<PlayImage> load_play_image(const PlayOptions& options,
                                  const std::optional<PackManifest>& manifest) {
    auto located = image_to_play(options, manifest);
    if (!located) return located.error();
    auto image = read_cartridge_image(*located);
    if (!image) return image.error();
    PlayImage played{*located, std::move(*image), {}};
    played.digest = sha256_hex(played.bytes);
    if (manifest) {
        if (Status pinned = check_image_pin(*manifest, played.path.string(), played.digest);
            !pinned) {
            return pinned.error();
        }
    }
    return played;
}

void set_dispatch_switches(const PlayOptions& options,
                           const std::optional<PackManifest>& manifest) {
    if (options.record_labels) translator::RECORD_LABELS.store(true);
    // A package that allows no interpreter has every path of the game
    // translated: an address without a block is a packaging defect that ends
    // the session with its report, never a silent fallback. Set before the
    // first frame, as dispatch reads it once per frame.
    if (manifest && !manifest->interpreter && !options.interp) {
        translator::FULL_TRANSLATION.store(true);
    }
}

void load_cartridge_save(PlaySession::Parts& parts) {
    const LoadedSave save = read_cart_save(parts.save_path);
    parts.save_write_back = save.write_back;
    if (!save.bytes) return;
    parts.machine->bus.load_backup(*save.bytes);
    fmt::print(stderr, "loaded {}\n", parts.save_path.string());
    // The write-back writes the backup memory's size: a save of a size it
    // cannot hold would be lost to the second write (the first keeps it as
    // the backup), so its bytes are kept aside first.
    const core::BackupKind kind = parts.machine->bus.backup_kind;
    if (save.from_save && save.write_back && kind != core::BackupKind::None &&
        !save_size_fits(save.bytes->size(), kind)) {
        const fs::path& written = parts.save_target.empty() ? parts.save_path : parts.save_target;
        if (Status kept = keep_misfit_save(written, *save.bytes); !kept) {
            fmt::print(stderr,
                       "DEGRADED: {}; in-game saves will not be written back this session\n",
                       kept.error_text());
            parts.save_write_back = false;
        }
    }
}

Status run_session(PlaySession::Parts parts) {
    auto loop = screen::EventLoop::create();
    if (!loop) return fail("event loop: {}", loop.error_text());
    parts.exit = &exit_handshake();
    PlaySession session(std::move(parts));
    // An exit that does not come through the loop (a lost display, a
    // library's own exit) still finishes the session's saves.
    const FinishSavesAtExit at_exit(session);
    (*loop)->run(session);
    // The last in-game save reaches the writer before it drains.
    session.finish_saves();
    if (session.exit_error()) {
        return Error{*session.exit_error(), session.ended_by_defect() ? kDefectExitStatus : 1};
    }
    // A session whose last save could not be written has failed, whatever
    // else went well: a launcher or script must not take it for success.
    if (const auto unsaved = session.unsaved()) return Error{*unsaved};
    return {};
}

// The GL driver keeps compiled shaders in a disk cache beside ours and maps
// its index file into memory; on a disk with no room left, a write through
// that mapping kills the process with SIGBUS. With less room than this
// where that cache lives, the driver is told to keep none.
constexpr u64 kShaderCacheRoom = u64{16} << 20;

void keep_shader_cache_off_a_full_disk() {
    if (env::get("MESA_SHADER_CACHE_DISABLE")) return;
    std::optional<fs::path> folder;
    if (const auto dir = env::get("MESA_SHADER_CACHE_DIR"); dir && !dir->empty()) {
        folder = fs::path(*dir);
    } else if (const auto base = settings::xdg_base_dir(settings::XdgBase::Cache)) {
        folder = *base;
    }
    if (!folder) return;
    // The folder itself may not exist yet: its nearest existing parent
    // tells the disk.
    std::error_code error;
    fs::path probe = *folder;
    while (!probe.empty() && !fs::exists(probe, error)) probe = probe.parent_path();
    struct statvfs disk {};
    if (probe.empty() || ::statvfs(probe.c_str(), &disk) != 0) return;
    const u64 room = u64{disk.f_bavail} * disk.f_frsize;
    if (room >= kShaderCacheRoom) return;
    // Before any thread runs: nothing reads the environment meanwhile.
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    fmt::print(stderr, "video: {} KiB free on the cache disk; GL shader cache off\n", room >> 10);
}

}  // namespace

namespace {

// The first steps: a launcher or a closing terminal may end the session at
// once, and a full disk must not fill with shader caches.
void guard_the_process() {
    catch_stop_signals();
    keep_output_from_ending_the_session();
    keep_shader_cache_off_a_full_disk();
}

// A first launch's build ran at the desktop's priority; the game that
// follows competes for the processors frame by frame, and every thread it
// starts from here on (sound, picture workers, presenter) inherits what
// this one gets.
void raise_play_priority(bool stats) {
    const int nice = raise_thread_priority(kPlayNice);
    const bool short_slices = shorten_thread_slices(kPlaySliceNs);
    if (stats) {
        fmt::print(stderr, "play: running at nice {}{}\n", nice,
                   short_slices ? " with short slices" : "");
    }
}

// Everything around the machine once it runs its save: the input recording,
// the player's settings, widescreen, sound, input, presentation, the menu's
// permission, the autosaves and the GPU presenter.
Status attach_to_machine(PlaySession::Parts& parts, const std::optional<PackManifest>& manifest,
                         const std::string& image_digest, const fs::path& saves,
                         const CrowdingLook& crowding, const PlayEnvironment& environment) {
    if (const auto record = env::get("ZOLVAK_RECORD_INPUT")) {
        auto recorder = start_input_recording(*record, parts.save_path);
        if (!recorder) return recorder.error();
        parts.recorder.emplace(std::move(*recorder));
    }

    parts.av = settings::load_av_settings();
    set_widescreen(parts, env::get("QORV_WIDESCREEN"), !switch_is("QORV_PARALLEL_ZOOM", "0"));
    open_audio(parts, manifest, crowding);
    open_input(parts);
    choose_presentation(parts);

    parts.menu_enabled = manifest ? manifest->menu : true;

    parts.autosave = AutosaveManager::create(parts.save_path, image_digest, saves);
    parts.gpu_factory =
        environment.gpu_factory ? environment.gpu_factory : gl_gpu_presenter(crowding);
    return {};
}

Status play_session_main(std::span<const std::string> args, const PlayEnvironment& environment) {
    guard_the_process();
    // Asked by the sound device and the GPU presenter; it runs meanwhile.
    const CrowdingLook crowding = CrowdingLook::begin();
    PlaySession::Parts parts;
    parts.stats = env::get("GBA_ZOLVAK_STATS").has_value();

    auto options = parse_play_args(args);
    if (!options) return options.error();
    parts.stats = parts.stats || options->stats;
    parts.status_lines = options->status;
    parts.record_labels = options->record_labels;

    std::optional<translator::GameDb> gamedb;
    if (options->gamedb) {
        auto opened = translator::GameDb::open(*options->gamedb);
        if (!opened) return opened.error();
        gamedb.emplace(std::move(*opened));
    }

    auto manifest = read_pack_manifest();
    if (!manifest) return manifest.error();

    auto played = load_play_image(*options, *manifest);
    if (!played) return played.error();
    const fs::path image_path = played->path;
    std::vector<u8>& image = played->bytes;
    const std::string image_digest = played->digest;

    SaveDialog& dialog =
        environment.dialog != nullptr ? *environment.dialog : desktop_save_dialog();
    const bool of_the_game =
        core::release_of_digest(image_digest) != core::ImageRelease::Unsupported;
    const std::optional<std::string> saves_override = env::get("QORV_SAVES_DIR");
    const fs::path saves =
        writable_saves_folder(saves_override ? fs::path(*saves_override) : saves_dir());
    if (Status taken =
            take_saves(parts, {image_path, core::detect_backup_kind(image), of_the_game}, dialog);
        !taken) {
        return taken;
    }

    auto bios = choose_bios(*options, *manifest);
    if (!bios) return bios.error();
    std::optional<std::span<const u8>> bios_view;
    if (*bios) bios_view = std::span<const u8>(**bios);

    // The console's switches, read once for the profile run and the machine.
    const core::Switches switches = console_switches();
    if (Status native =
            load_native_code(parts, {*options, *manifest, image_path, image, image_digest,
                                     bios_view, gamedb ? &*gamedb : nullptr, switches});
        !native) {
        return native;
    }
    // A stop asked for during the start-up (a first-launch build takes a
    // while) ends the session here, as a closed window would: nothing has
    // been played, so nothing is left to save.
    if (stop_signal() != 0) return {};
    set_dispatch_switches(*options, *manifest);
    raise_play_priority(parts.stats);

    parts.machine =
        core::boot_machine(std::move(image), bios_view,
                           core::BootOptions{&game::qorv_game_hooks(), interface_layer_switch(),
                                             image_digest, switches});
    load_cartridge_save(parts);

    if (Status attached =
            attach_to_machine(parts, *manifest, image_digest, saves, crowding, environment);
        !attached) {
        return attached;
    }
    return run_session(std::move(parts));
}

}  // namespace

Status play_main(std::span<const std::string> args, const PlayEnvironment& environment) {
    const Status played = play_session_main(args, environment);
    // A launcher reads standard output only: a session that was refused or
    // failed says so there too, or the launcher waits for "playing" forever.
    if (!played) {
        const auto options = parse_play_args(args);
        if (options && options->status) {
            launcher_status(fmt::format("error {}", played.error_text()));
        }
    }
    return played;
}

}  // namespace zolvak::session
