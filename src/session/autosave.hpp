#pragma once
// The save-slot manager of one play session (headless harnesses make their
// own): the saves folder with "QuickSave" (slot 0) and "Save{n}", the world
// map snapshot that picker saves store, the timed autosave, slot loads, and
// a writer thread (it keeps the process's thread name) that encodes and
// writes slot files so that a frame step never waits for the disk.
//
// Threads: every member function runs on the emulation thread. The writer
// thread receives jobs over an unbounded first-in-first-out channel, each job
// carrying its own copies of state and summary, and reports through the slot
// summaries, the "QuickSave" summary and flag and one `SlotStatus`; each of
// these has its own lock and no code holds two at once. After each written
// numbered slot the writer also retires the cartridge save once every game
// file in it lives on as a valid slot (`archive_legacy_save`). `shutdown`
// (also run by the destructor) closes the channel and waits until every
// queued job is written.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"
#include "session/cart_save.hpp"
#include "session/save_slots.hpp"

namespace zolvak::core {
struct Bus;
struct Machine;
}  // namespace zolvak::core

namespace zolvak::session {

// The outcome of the writer's last numbered-slot write.
struct SlotStatus {
    enum class Kind : u8 { Idle, Saved, Failed };
    Kind kind = Kind::Idle;
    u64 slot = 0;         // Saved
    std::string message;  // Failed

    bool operator==(const SlotStatus&) const = default;
};

// One write request: slot 0 is "QuickSave"; the summary's preview is stored.
// A job with `cart_path` set instead carries the cartridge's backup memory
// in `state`, written as it is to that file, and its `fingerprint`, which the
// outcome reports back; it shares the thread so that every write of the
// save files happens in the order it was asked for.
struct SaveJob {
    u64 slot = 0;
    std::vector<u8> state;
    SlotSummary summary;
    std::optional<std::filesystem::path> cart_path;
    u64 fingerprint = 0;
};

struct Snapshot {
    std::vector<u8> state;
    SlotSummary summary;
};

// Index value that names no slot.
inline constexpr u64 kNoSlotIndex = ~u64{0};
// Uninterrupted "due" time before a timed autosave, and between two of them.
inline constexpr std::chrono::seconds kAutosaveInterval{5};

class AutosaveManager {
public:
    using Clock = std::chrono::steady_clock;

    // `key` is the image's sha256_hex (its first 12 characters name the
    // legacy autosave). Creates the saves folder, imports the legacy
    // autosave when there is no "QuickSave", lists the slots and starts the
    // writer thread. A slot file that the rule of every save file refuses
    // (`save_file_refusal`: a link, not a plain file, under several names)
    // is said once, "save: {refusal}; this slot file is neither read nor
    // replaced", and is never read; writes of its slot fail with that
    // refusal, which the writer does not print again. The line for
    // "QuickSave.bak" also says that QuickSave is off for this session and
    // that moving the file away brings it back. A slot file that only may
    // not be written is read as it is and not said here: its slot's writes
    // fail, naming it (`write_atomic`), while a backup of that kind is
    // replaced.
    static std::unique_ptr<AutosaveManager> create(const std::filesystem::path& cart_save_path,
                                                   std::string_view key,
                                                   const std::filesystem::path& saves_dir);
    ~AutosaveManager();
    AutosaveManager(const AutosaveManager&) = delete;
    AutosaveManager& operator=(const AutosaveManager&) = delete;

    // Queues a save of the snapshot into "Save{index + 1}". Errors: "Invalid
    // save slot", "Return to the world map before saving", "Save writer
    // unavailable", "sending on a closed channel".
    Status request_save(u64 index);

    // Before each frame: keeps the battle preview of the battle being
    // watched, and on the world map takes the snapshot (on the first frame
    // there, and on every frame while a request is pending).
    void tick(const core::Machine& machine);

    // Takes the world-map snapshot from the machine (with the battle preview
    // over its picture when there is one) and runs a pending request; a
    // refused request stays pending and prints "QORV_IMPORT error={}", once
    // for each new error text.
    void take_snapshot(const core::Machine& machine, u64 frame_counter);

    // Arms a save into "Save{index + 1}" for the next world-map frame; the
    // snapshot and battle preview are dropped so that the save shows the
    // world map the game arrives at.
    void request_pending_save(u64 index);

    // After each frame: takes the writer's status into `save_message`, and
    // while `due` has held for kAutosaveInterval queues a "QuickSave" write.
    void autosave_step(const core::Machine& machine, bool due, Clock::time_point now);
    void autosave_step(const core::Machine& machine, bool due) {
        autosave_step(machine, due, Clock::now());
    }

    // Loads slot `slot` (0 = "QuickSave") into the machine; on any error the
    // machine and the manager are unchanged.
    Status load_slot(core::Machine& machine, u64 slot, Clock::time_point now = Clock::now());

    // Twice per frame step (before and after the frame), on the game's load
    // screen: tells the game that saves exist when slot files do, and
    // drives its entry step. A driven call that fails is not repeated until
    // the screen's state byte moves on; each new error text is printed once
    // as "QORV_SAVE_ENTRY error={}".
    void poll_save_entry(core::Machine& machine);

    // Answers a pending deletion: with `confirm`, moves "Save{n}" and its
    // ".bak" into "Deleted" and leaves the marker "Save{n}.deleted". Errors:
    // "Save in progress" and the system's texts. Defined with the picker.
    Status slot_action(bool confirm);

    // Queues a write of the cartridge's backup memory to its save file
    // (temporary file, flushed, previous copy kept as ".bak", renamed); its
    // outcome, under `fingerprint`, comes back through `take_cart_outcomes`.
    // Error: "Save writer unavailable" once the writer has stopped.
    Status request_cart_save(const std::filesystem::path& path, std::vector<u8> bytes,
                             u64 fingerprint);
    // The outcomes of the cartridge-save writes finished since the last
    // call, in the order they were written.
    std::vector<CartWriteOutcome> take_cart_outcomes();

    // Closes the channel, waits for the writer to finish queued jobs and
    // lets go of the saves folder's lock.
    void shutdown();
    // Takes the saves folder's lock for this session unless it holds it
    // already; every slot write and deletion does so first. Error: the
    // folder "is in use by another zolvak session; close that one first".
    Status hold_slots();

    // Copies of what the writer reports, taken under their locks.
    std::map<u64, SlotSummary> slot_summaries() const;
    // The indices of the stored numbered slots, ascending.
    std::vector<u64> stored_slot_indices() const;
    std::optional<SlotSummary> quick_summary() const;
    bool quick_exists() const;
    SlotStatus slot_status() const;
    // Why the last "QuickSave" write failed, until one succeeds.
    std::optional<std::string> quick_failure() const;

    const std::filesystem::path& quick_path() const { return quick_path_; }
    std::filesystem::path saves_dir() const { return quick_path_.parent_path(); }
    const std::optional<Snapshot>& snapshot() const { return snapshot_; }
    const std::vector<PreviewRecord>& legacy_previews() const { return legacy_previews_; }

    // Session state the picker, the game-menu paths and the frame step use.
    std::optional<u64> pending_menu_save;
    std::optional<u64> pending_request;
    std::optional<u64> pending_delete;
    std::optional<u64> load_pending;
    std::optional<std::string> save_message;
    std::vector<u16> battle_preview;
    u64 snapshot_frame = 0;
    bool on_world_map = false;
    bool save_entry_flag = false;

    // Slot picker state (see slot_picker.hpp).
    u64 selected_slot = 1;
    u64 scroll_top = 0;
    bool delete_choice = false;  // true: the delete button is highlighted
    bool picker_active = false;  // the picker was shown on the last iteration

    // The battle whose preview is being kept.
    std::optional<u16> battle_scene;
    u64 battle_start_frame = 0;
    bool preview_captured = false;

    struct Shared;
    class Channel;

private:
    AutosaveManager(const std::filesystem::path& cart_save_path, std::string_view key,
                    const std::filesystem::path& saves_dir);
    SlotSummary summary_with_preview(const core::Machine& machine) const;
    void remove_slot_summary(u64 index);

    std::filesystem::path quick_path_;
    std::filesystem::path cart_save_path_;
    // The last error text printed for a refused snapshot request and for the
    // load screen's entry step, so that a lasting failure is printed once.
    std::string import_error_shown_;
    std::string entry_error_shown_;
    // The entry step failed and the state byte has not moved since.
    bool entry_failed_ = false;
    std::vector<PreviewRecord> legacy_previews_;
    std::optional<Snapshot> snapshot_;
    Clock::time_point last_autosave_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Channel> writer_channel_;
    std::thread writer_;
};

// Whether the timed autosave may run after this frame: on the battle map,
// and on the world map while no game menu is open; never on the game's file
// screens or while the picture is blanked.
bool autosave_allowed(const core::Bus& bus);

// Renames the cartridge save to "{name}.legacy-backup" once every game file
// it holds exists as a valid "Save{n}" beside `quick_path`. Prints
// "QORV_IMPORT archived={}" or "QORV_IMPORT archive_error={}" on standard
// error when it renames or fails to. The slot writer thread runs it.
void archive_legacy_save(const std::filesystem::path& cart_save_path,
                         const std::filesystem::path& quick_path);

}  // namespace zolvak::session
