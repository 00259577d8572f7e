#pragma once
// Switching to another cartridge image from the overlay menu: a file dialog
// picks the image, the image is checked against the supported releases (and
// the packaged image), and a new `play` process starts on it with the same
// cartridge save while this session closes.
//
// The dialogs are a seam: the desktop's file chooser and message box, or
// whatever a test puts in their place. Every failure is shown in the
// message box and changes nothing.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "core/identity.hpp"

namespace zolvak::session {

// What the menu shows when no file chooser can be started.
inline constexpr std::string_view kNoChooserText = "No file chooser: install zenity";

struct RomDialogs {
    // The chosen image, or nothing when the player cancels. Given the save
    // path, whose folder the dialog opens in. An error when no chooser can
    // be shown at all (its text is for the menu).
    std::function<Result<std::optional<std::filesystem::path>>(const std::filesystem::path&)> pick;
    // A blocking error box titled "Switch ROM" with one OK button.
    std::function<void(std::string_view)> message;
};

// The desktop's dialogs: the file chooser of the desktop portal over
// D-Bus, else zenity (started without a shell; so is its message box),
// opened in the save's folder made absolute. With neither the file dialog
// answers kNoChooserText and messages go to standard error. What zenity
// writes on its standard error (toolkit warnings) is not ours to show.
RomDialogs desktop_rom_dialogs();

// Success when the image at `path` is one of the supported releases and, in
// a package (a manifest in `package_dir`), the image the package pins.
Status rom_verify(const std::filesystem::path& path, const std::filesystem::path& package_dir,
                  const core::IdentityTable& table = core::shipped_identity_table());

// The save path made absolute against the working folder, without
// resolving links. Error: "Cannot locate save: {}".
Result<std::filesystem::path> absolute_save_path(const std::filesystem::path& save);

// Starts `executable play <chosen>` with QORV_SAVE_PATH set to the absolute
// save path, inheriting everything else, and does not wait for it. Error:
// "Cannot start the selected ROM: {}".
Status relaunch_play(const std::filesystem::path& executable, const std::filesystem::path& chosen,
                     const std::filesystem::path& absolute_save);

// Success when `executable` can be started. Checked before the save writer
// is drained, so a program that cannot start leaves the session as it was.
// Error: "Cannot start the selected ROM: {}".
Status launchable(const std::filesystem::path& executable);

// The running executable, as the system reports it.
Result<std::filesystem::path> running_executable();

}  // namespace zolvak::session
