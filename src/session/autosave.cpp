#include "session/autosave.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/assert.hpp"
#include "common/file.hpp"
#include "core/bytes.hpp"
#include "core/image_file.hpp"
#include "core/machine.hpp"
#include "core/memory_map.hpp"
#include "core/state.hpp"
#include "session/game_controls.hpp"
#include "session/save_location.hpp"
#include "session/save_slots.hpp"

namespace zolvak::session {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kLegacyKeyChars = 12;

// How long a battle scene is shown before its picture is kept: 600 frames
// plus a spread taken from the scene and its first frame, so that saves of
// one battle do not all show its first moments.
constexpr u64 kPreviewWaitBase = 600;
constexpr u64 kPreviewWaitSpread = 600;

// DISPCNT's forced-blank bit.
constexpr u16 kDispcntForcedBlank = 0x0080;

}  // namespace

// What the manager and the writer thread both hold; each record has its own
// lock and none is taken while another is held.
struct AutosaveManager::Shared {
    mutable std::mutex summaries_mutex;
    std::map<u64, SlotSummary> slot_summaries;
    mutable std::mutex quick_mutex;
    std::optional<SlotSummary> quick_summary;
    std::atomic<bool> quick_exists{false};
    std::optional<std::string> quick_failure;  // under quick_mutex
    mutable std::mutex status_mutex;
    SlotStatus status;
    mutable std::mutex cart_mutex;
    std::vector<CartWriteOutcome> cart_outcomes;
    // The saves folder's lock, taken before the first slot this session
    // writes or moves and held until the writer has finished: two sessions
    // share the slots, never the moment they write them. Released (and its
    // file removed) at shutdown.
    std::mutex slots_lock_mutex;
    std::optional<FileLock> slots_lock;
    bool slots_locked = false;  // held, or gone without where no lock file can be made
};

// Unbounded FIFO channel with one sender (the manager) and one receiver (the
// writer). `receive` drains queued jobs before it reports the channel closed.
class AutosaveManager::Channel {
public:
    bool send(SaveJob job) {
        std::lock_guard lock(mutex_);
        if (closed_ || receiver_gone_) return false;
        jobs_.push_back(std::move(job));
        ready_.notify_one();
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_one();
    }
    std::optional<SaveJob> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty()) return std::nullopt;
        SaveJob job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }
    void receiver_gone() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        jobs_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SaveJob> jobs_;
    bool closed_ = false;
    bool receiver_gone_ = false;
};

namespace {

constexpr std::string_view kSlotsLockName = "session.lock";

// Makes sure this session holds the saves folder's lock before it changes a
// slot; refused while another session holds it.
Status hold_slots_lock(AutosaveManager::Shared& shared, const fs::path& folder) {
    std::lock_guard lock(shared.slots_lock_mutex);
    if (shared.slots_locked) return {};
    auto taken = lock_saves_of(folder / kSlotsLockName, folder);
    if (!taken) return taken.error();
    shared.slots_lock = std::move(*taken);
    shared.slots_locked = true;
    return {};
}

// The session reads the outcome: the bytes count as written only when the
// write succeeded, and a failure is shown until a later write succeeds.
void write_cart_job(AutosaveManager::Shared& shared, const SaveJob& job) {
    const Status written = write_atomic(*job.cart_path, job.state, Backup::Always);
    CartWriteOutcome outcome{job.fingerprint, std::nullopt};
    if (!written) {
        // The session's lines about the cartridge save name it already; a
        // reason about another file (its backup) keeps that file's name.
        std::string reason = written.error_text();
        const std::string named = job.cart_path->string() + ": ";
        if (reason.starts_with(named)) reason.erase(0, named.size());
        outcome.error = std::move(reason);
    }
    std::lock_guard lock(shared.cart_mutex);
    shared.cart_outcomes.push_back(std::move(outcome));
}

// What the writer has said of each slot that failed: the failure of a slot
// that fails the same way at every autosave is printed once, until a write
// of that slot succeeds. It starts with the slot files said at the start.
using SaidFailures = std::map<u64, std::string>;

void write_job(AutosaveManager::Shared& shared, const fs::path& quick_path,
               const fs::path& cart_save_path, SaveJob& job, SaidFailures& said) {
    if (job.cart_path) return write_cart_job(shared, job);
    const fs::path path = slot_path(quick_path.parent_path(), job.slot);
    Status written = hold_slots_lock(shared, quick_path.parent_path());
    if (written) written = write_atomic(path, encode_save_file(job.state, job.summary.preview));
    if (!written) {
        if (job.slot != 0) {
            std::lock_guard lock(shared.status_mutex);
            shared.status = {SlotStatus::Kind::Failed, 0, written.error_text()};
        } else {
            std::lock_guard lock(shared.quick_mutex);
            shared.quick_failure = written.error_text();
        }
        if (std::string& text = said[job.slot]; text != written.error_text()) {
            text = written.error_text();
            fmt::print(stderr, "QORV_STATE_SAVE error={}\n", text);
        }
        return;
    }
    said.erase(job.slot);
    if (job.slot == 0) {
        {
            std::lock_guard lock(shared.quick_mutex);
            shared.quick_summary = job.summary;
            shared.quick_failure.reset();
        }
        shared.quick_exists.store(true, std::memory_order_release);
    } else {
        std::lock_guard lock(shared.summaries_mutex);
        shared.slot_summaries.insert_or_assign(job.slot - 1, job.summary);
    }
    fmt::print(stderr, "QORV_STATE_SAVE slot={} bytes={} path={}\n", job.slot, job.state.size(),
               path.string());
    if (job.slot != 0) {
        fs::path marker = path;
        marker += ".deleted";
        std::error_code ignored;
        fs::remove(marker, ignored);
        {
            std::lock_guard lock(shared.status_mutex);
            shared.status = {SlotStatus::Kind::Saved, job.slot, {}};
        }
        archive_legacy_save(cart_save_path, quick_path);
    }
}

void writer_loop(std::shared_ptr<AutosaveManager::Channel> channel,
                 std::shared_ptr<AutosaveManager::Shared> shared, fs::path quick_path,
                 fs::path cart_save_path, SaidFailures said) {
    while (auto job = channel->receive()) {
        write_job(*shared, quick_path, cart_save_path, *job, said);
    }
    channel->receiver_gone();
}

// The slot files of `folder` that the rule of every save file keeps from
// being read or replaced (a link, not a plain file, under several names;
// never one that only may not be written, which is read as it is), each
// said once, in name order; by slot, the first refusal said (the slot
// file's before its backup's), which a write of that slot would meet again.
SaidFailures say_refused_slot_files(const fs::path& folder) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (slot_of_file_name(it->path().filename().string())) names.push_back(it->path());
    }
    std::sort(names.begin(), names.end());
    SaidFailures said;
    const fs::path quick_backup = bak_path(fs::path(kQuickSaveName));
    for (const fs::path& path : names) {
        auto refusal = save_file_refusal(path);
        if (!refusal) continue;
        // Every QuickSave keeps the one before it as its backup first, so
        // a backup that is never written through stops them all: the line
        // says so, and how to have them back, rather than only naming a
        // file the player never made.
        const std::string_view quick_save_off =
            path.filename() == quick_backup
                ? ", so QuickSave is off for this session (each QuickSave keeps the one before it "
                  "under this name); move it away to have QuickSave again"
                : "";
        fmt::print(stderr, "save: {}; this slot file is neither read nor replaced{}\n",
                   refusal->error.text, quick_save_off);
        said.emplace(*slot_of_file_name(path.filename().string()), refusal->error.text);
    }
    return said;
}

}  // namespace

std::unique_ptr<AutosaveManager> AutosaveManager::create(const fs::path& cart_save_path,
                                                         std::string_view key,
                                                         const fs::path& saves_dir) {
    return std::unique_ptr<AutosaveManager>(new AutosaveManager(cart_save_path, key, saves_dir));
}

AutosaveManager::AutosaveManager(const fs::path& cart_save_path, std::string_view key,
                                 const fs::path& saves_dir)
    : quick_path_(saves_dir / kQuickSaveName),
      cart_save_path_(cart_save_path),
      last_autosave_(Clock::now()),
      shared_(std::make_shared<Shared>()),
      writer_channel_(std::make_shared<Channel>()) {
    ZOLVAK_ASSERT(key.size() >= kLegacyKeyChars, "image key shorter than a legacy key");
    std::error_code ec;
    fs::create_directories(saves_dir, ec);
    if (ec) {
        fmt::print(stderr, "QORV_SAVE directory_error={} folder={}\n", os_error_text(ec),
                   saves_dir.string());
    }

    // An autosave from before save slots existed becomes "QuickSave" once;
    // the old file stays where it is.
    if (!fs::exists(quick_path_, ec)) {
        fs::path legacy = cart_save_path;
        legacy.replace_extension(fmt::format("{}.autosave.state", key.substr(0, kLegacyKeyChars)));
        if (auto bytes = read_file(legacy, core::kStateMaxSize)) {
            if (auto preview = core::read_state_preview(*bytes)) {
                const SlotSummary summary =
                    slot_summary_from_memory(preview->ewram, preview->frame);
                if (hold_slots_lock(*shared_, saves_dir)) {
                    (void)write_atomic(quick_path_, encode_save_file(*bytes, summary.preview));
                }
            }
        }
    }
    SaidFailures said = say_refused_slot_files(saves_dir);
    shared_->quick_summary = load_slot_summary(quick_path_);
    shared_->quick_exists = shared_->quick_summary.has_value();
    shared_->slot_summaries = scan_slots(saves_dir);

    fs::path previews = cart_save_path;
    previews.replace_extension("previews");
    legacy_previews_ = collect_slot_records(previews);

    // The writer keeps the process's own thread name: "QuickSave" names the
    // autosave slot's file, not a thread.
    writer_ = std::thread(writer_loop, writer_channel_, shared_, quick_path_, cart_save_path_,
                          std::move(said));
}

AutosaveManager::~AutosaveManager() {
    shutdown();
}

void AutosaveManager::shutdown() {
    if (writer_channel_) {
        writer_channel_->close();
        writer_channel_.reset();
    }
    if (writer_.joinable()) writer_.join();
    std::lock_guard lock(shared_->slots_lock_mutex);
    shared_->slots_lock.reset();
}

Status AutosaveManager::hold_slots() {
    return hold_slots_lock(*shared_, saves_dir());
}

Status AutosaveManager::request_cart_save(const fs::path& path, std::vector<u8> bytes,
                                          u64 fingerprint) {
    SaveJob job;
    job.fingerprint = fingerprint;
    job.state = std::move(bytes);
    job.cart_path = path;
    if (!writer_channel_ || !writer_channel_->send(std::move(job))) {
        return Error{"Save writer unavailable"};
    }
    return {};
}

std::vector<CartWriteOutcome> AutosaveManager::take_cart_outcomes() {
    std::lock_guard lock(shared_->cart_mutex);
    return std::exchange(shared_->cart_outcomes, {});
}

Status AutosaveManager::request_save(u64 index) {
    if (index == kNoSlotIndex) return Error{"Invalid save slot"};
    if (!snapshot_) return Error{"Return to the world map before saving"};
    if (!writer_channel_) return Error{"Save writer unavailable"};
    if (!writer_channel_->send(
            SaveJob{index + 1, snapshot_->state, snapshot_->summary, std::nullopt, 0})) {
        return Error{"sending on a closed channel"};
    }
    save_message = "SAVING";
    return {};
}

SlotSummary AutosaveManager::summary_with_preview(const core::Machine& machine) const {
    SlotSummary summary = slot_summary_from_memory(machine.bus.ewram, machine.bus.frame);
    if (!battle_preview.empty()) summary.preview = battle_preview;
    return summary;
}

void AutosaveManager::take_snapshot(const core::Machine& machine, u64 frame_counter) {
    snapshot_ = Snapshot{core::save_state(machine), summary_with_preview(machine)};
    snapshot_frame = frame_counter;
    const std::optional<u64> request = pending_request;
    pending_request.reset();
    if (!request) return;
    const Status sent = request_save(*request);
    if (sent) {
        import_error_shown_.clear();
        return;
    }
    // Retried on every world-map frame; a lasting refusal is printed once.
    pending_request = request;
    if (sent.error_text() != import_error_shown_) {
        import_error_shown_ = sent.error_text();
        fmt::print(stderr, "QORV_IMPORT error={}\n", import_error_shown_);
    }
}

void AutosaveManager::tick(const core::Machine& machine) {
    const core::Bus& bus = machine.bus;
    const std::optional<u16> shown = shown_battle_scene(bus);
    if (shown && preview_scene(*shown)) {
        const u16 scene = *shown;
        if (battle_scene != scene) {
            battle_scene = scene;
            battle_start_frame = bus.frame_count;
            preview_captured = false;
        } else if (!preview_captured) {
            const u64 start = battle_start_frame;
            const u64 wait = (u64{scene} * 97 + start * 13) % kPreviewWaitSpread + kPreviewWaitBase;
            const u64 shown = bus.frame_count >= start ? bus.frame_count - start : 0;
            // A stretched sky layer would show in the picture where the game
            // draws none; such frames are not kept.
            const bool sky = bus.line.ui_layer != 0 && bus.line.sky.has_value();
            if (shown >= wait && !sky) {
                battle_preview.assign(bus.frame.begin(), bus.frame.end());
                preview_captured = true;
            }
        }
    } else if (battle_scene) {
        battle_scene.reset();
        battle_start_frame = bus.frame_count;
        preview_captured = false;
    }

    if (!world_map_roaming(bus)) {
        on_world_map = false;
        return;
    }
    if (snapshot_ && on_world_map && !pending_request) return;
    take_snapshot(machine, bus.frame_count);
    on_world_map = true;
}

void AutosaveManager::request_pending_save(u64 index) {
    pending_request = index;
    snapshot_.reset();
    on_world_map = false;
    battle_preview.clear();
}

void AutosaveManager::poll_save_entry(core::Machine& machine) {
    core::Bus& bus = machine.bus;
    const std::optional<FileScreen> screen = file_screen(bus);
    if (screen == FileScreen::Save) return;
    if (!screen) {
        save_entry_flag = false;
        entry_failed_ = false;
        entry_error_shown_.clear();
        return;
    }
    if (quick_exists() || !slot_summaries().empty()) mark_game_files_present(bus);
    if (!entry_step_waiting(bus)) {
        entry_failed_ = false;
        return;
    }
    // A call that did not return would not return the next time either; it
    // is tried again only once the screen has moved on.
    if (entry_failed_) return;
    const int edge = save_entry_flag ? 2 : 1;
    const std::optional<Status> called = confirm_entry_step(machine, save_entry_flag);
    if (!called) return;
    if (!*called) {
        entry_failed_ = true;
        if (called->error_text() != entry_error_shown_) {
            entry_error_shown_ = called->error_text();
            fmt::print(stderr, "QORV_SAVE_ENTRY error={}\n", entry_error_shown_);
        }
        return;
    }
    entry_error_shown_.clear();
    save_entry_flag = true;
    fmt::print(stderr, "QORV_SAVE_ENTRY edge={} state={}\n", edge, file_screen_state(bus));
}

void archive_legacy_save(const fs::path& cart_save_path, const fs::path& quick_path) {
    const auto bytes = read_file(cart_save_path, core::kSaveFileMaxBytes);
    if (!bytes) return;
    const auto held = game_files_held(*bytes);
    if (std::none_of(held.begin(), held.end(), [](bool h) { return h; })) return;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (held[i] && !load_slot_summary(slot_path(quick_path.parent_path(), i + 1))) return;
    }
    const fs::path archive = legacy_backup_path(cart_save_path);
    std::error_code ec;
    if (fs::exists(archive, ec) || ec) return;
    fs::rename(cart_save_path, archive, ec);
    if (ec) {
        fmt::print(stderr, "QORV_IMPORT archive_error={}\n", os_error(ec).text);
        return;
    }
    fmt::print(stderr, "QORV_IMPORT archived={}\n", archive.string());
}

bool autosave_allowed(const core::Bus& bus) {
    if (file_screen(bus)) return false;
    if ((bus.io_regs().dispcnt() & kDispcntForcedBlank) != 0) return false;
    // A roster list is a screen of the game's own, also where it stands over
    // a map: a timed save there would bring the player back into the list.
    if (roster_list_shown(bus)) return false;
    const bool battle = shown_battle_scene(bus).has_value();
    if (world_map_shown(bus) && !battle) {
        return !menu_window_shown(bus);
    }
    return battle;
}

void AutosaveManager::autosave_step(const core::Machine& machine, bool due, Clock::time_point now) {
    SlotStatus status;
    {
        std::lock_guard lock(shared_->status_mutex);
        status = std::exchange(shared_->status, SlotStatus{});
    }
    if (status.kind == SlotStatus::Kind::Saved) {
        save_message = "SAVED";
        if (pending_menu_save == status.slot) {
            pending_menu_save.reset();
            load_pending = status.slot;
        }
    } else if (status.kind == SlotStatus::Kind::Failed) {
        pending_menu_save.reset();
        save_message = fmt::format("Save failed: {}", status.message);
    }

    if (!due) {
        last_autosave_ = now;
        return;
    }
    if (now - last_autosave_ < kAutosaveInterval) return;
    last_autosave_ = now;
    if (!writer_channel_) return;
    // A refused send only happens once the writer has gone; the next
    // interval tries again.
    (void)writer_channel_->send(
        SaveJob{0, core::save_state(machine), summary_with_preview(machine), std::nullopt, 0});
}

Status AutosaveManager::load_slot(core::Machine& machine, u64 slot, Clock::time_point now) {
    auto contents = check_save_file(slot_path(quick_path_.parent_path(), slot));
    if (!contents) return contents.error();
    const Status loaded = core::load_state(machine, contents->state);
    if (!loaded) return loaded;
    snapshot_.reset();
    on_world_map = false;
    pending_menu_save.reset();
    pending_request.reset();
    battle_preview = std::move(contents->preview);
    last_autosave_ = now;
    save_message.reset();
    return {};
}

std::map<u64, SlotSummary> AutosaveManager::slot_summaries() const {
    std::lock_guard lock(shared_->summaries_mutex);
    return shared_->slot_summaries;
}

std::vector<u64> AutosaveManager::stored_slot_indices() const {
    std::lock_guard lock(shared_->summaries_mutex);
    std::vector<u64> indices;
    indices.reserve(shared_->slot_summaries.size());
    for (const auto& entry : shared_->slot_summaries) indices.push_back(entry.first);
    return indices;
}

void AutosaveManager::remove_slot_summary(u64 index) {
    std::lock_guard lock(shared_->summaries_mutex);
    shared_->slot_summaries.erase(index);
}

std::optional<SlotSummary> AutosaveManager::quick_summary() const {
    std::lock_guard lock(shared_->quick_mutex);
    return shared_->quick_summary;
}

std::optional<std::string> AutosaveManager::quick_failure() const {
    std::lock_guard lock(shared_->quick_mutex);
    return shared_->quick_failure;
}

bool AutosaveManager::quick_exists() const {
    return shared_->quick_exists.load(std::memory_order_acquire);
}

SlotStatus AutosaveManager::slot_status() const {
    std::lock_guard lock(shared_->status_mutex);
    return shared_->status;
}

}  // namespace zolvak::session
