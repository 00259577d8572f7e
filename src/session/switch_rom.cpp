/*
 * Implements the overlay menu's ROM switch: a file chooser picks an image, rom_verify hashes it
 * against the two supported releases and any package manifest, and relaunch_play spawns a new play
 * process on it with the save path passed through the environment. The chooser tries the desktop
 * portal over D-Bus first. It waits for the answer on a private GLib main context that a timer
 * keeps waking, so a stop signal can close the dialog. Only when no portal answers does it run
 * zenity. launchable and running_executable let the caller check that the new process can start
 * before this session gives anything up.
 */
#include "session/switch_rom.hpp"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>

#include "common/digest.hpp"
#include "common/file.hpp"
#include "session/dialog_program.hpp"
#include "session/manifest.hpp"
#include "session/stop_signals.hpp"

// The process environment, copied entry by entry into the child's environment in relaunch_play.
extern char** environ;

namespace zolvak::session {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDialogTitle = "Choose QORV ROM - USA or Europe";
constexpr std::string_view kSaveVariable = "QORV_SAVE_PATH";

// The save's folder as an absolute path: a chooser given a relative one
// opens on its own default (a "Recent" list) instead. None when the save
// path names no folder.
std::optional<fs::path> dialog_folder(const fs::path& save_path) {
    const fs::path folder = save_path.parent_path();
    // A bare file name has an empty parent, so no folder is passed and the chooser opens where it
    // likes.
    if (folder.empty()) return std::nullopt;
    std::error_code error;
    // lexically_normal removes "." and ".." pieces without touching the file system, so links stay
    // unresolved.
    fs::path absolute = fs::absolute(folder, error).lexically_normal();
    if (error) return std::nullopt;
    return absolute;
}

// Runs zenity directly with an argument list. A program that cannot be run yields the menu's
// kNoChooserText error, no chosen line means the player cancelled, and otherwise the line becomes
// the path.
Result<std::optional<fs::path>> zenity_pick(const fs::path& save_path) {
    std::vector<std::string> args{"zenity", "--file-selection",
                                  fmt::format("--title={}", kDialogTitle),
                                  "--file-filter=Game Boy Advance ROM | *.gba"};
    if (const auto folder = dialog_folder(save_path)) {
        // Appending an empty piece ends the folder with a separator, e.g. /home/p/saves/, so the
        // argument names a folder rather than a file.
        args.push_back(fmt::format("--filename={}", (*folder / "").string()));
    }
    const std::optional<DialogRun> run = run_dialog_program(args);
    if (!run) return Error{std::string(kNoChooserText)};
    const std::optional<std::string> chosen = chosen_line(*run);
    if (!chosen) return std::optional<fs::path>();
    return std::optional<fs::path>(fs::path(*chosen));
}

// The desktop portal's file chooser over D-Bus. Outer nothing: no portal
// answered (the caller falls back); inner nothing: the player cancelled.
struct PortalWait {
    // Set by on_portal_response when the Response signal arrives; the wait loop runs until then.
    bool done = false;
    // The response code starts at 2, so a wait that sees no answer is not taken as a pick; only 0
    // with a URI yields a path.
    u32 code = 2;
    // The first URI of the answer, empty when it had none.
    std::string uri;
};

void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    // The data pointer is the PortalWait that portal_pick subscribed with; it lives on
    // portal_pick's stack until the unsubscribe.
    auto* wait = static_cast<PortalWait*>(data);
    guint32 code = 2;
    GVariant* results = nullptr;
    // The signal carries a response code and a dictionary of results; only the first entry of its
    // "uris" list is kept.
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    wait->code = code;
    const gchar** uris = nullptr;
    if (results != nullptr && g_variant_lookup(results, "uris", "^a&s", &uris) && uris != nullptr &&
        uris[0] != nullptr) {
        wait->uri = uris[0];
    }
    // The "^a&s" lookup allocates only the array of pointers into results, so the array is freed
    // here and the strings go with the dictionary's unref.
    g_free(uris);
    if (results != nullptr) g_variant_unref(results);
    wait->done = true;
}

// How often a waiting chooser looks for a stop signal.
constexpr guint kStopLookMs = 100;

// Does nothing but keeps firing: each tick ends a blocking g_main_context_iteration so the wait
// loop can look at stop_signal.
gboolean wake_to_look(gpointer) {
    return G_SOURCE_CONTINUE;
}

// Waits for the portal's answer. A stop signal while the player has not
// answered closes the portal's dialog, as the session's own dialogs are
// closed, and counts as Cancel.
void wait_for_portal(GDBusConnection* bus, const std::string& handle, GMainContext* context,
                     PortalWait& wait) {
    // The timer goes on the chooser's own context, not the default one, because that is the
    // context the loop iterates.
    GSource* tick = g_timeout_source_new(kStopLookMs);
    g_source_set_callback(tick, wake_to_look, nullptr, nullptr);
    g_source_attach(tick, context);
    while (!wait.done) {
        if (stop_signal() != 0) {
            // Close is sent to the request object and its reply or error is discarded; the wait
            // ends as a cancel whether or not the close took effect.
            GVariant* closed =
                g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", handle.c_str(),
                                            "org.freedesktop.portal.Request", "Close", nullptr,
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (closed != nullptr) g_variant_unref(closed);
            wait.code = 1;
            wait.uri.clear();
            break;
        }
        // Blocks until the response signal or the next tick is dispatched on this context.
        g_main_context_iteration(context, TRUE);
    }
    // Destroy detaches the timer from the context; unref drops the reference held since
    // g_timeout_source_new.
    g_source_destroy(tick);
    g_source_unref(tick);
}

// Outer nullopt when there is no session bus or the OpenFile call fails, which sends the caller to
// zenity; inner nullopt when the player cancelled or the answer was not a local file.
std::optional<std::optional<fs::path>> portal_pick(const fs::path& save_path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // The portal answers on a request object whose path it derives from our
    // bus name and the token; listen there before asking.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    std::replace(sender.begin(), sender.end(), '.', '_');
    // The process id keeps the token apart from other running copies. The same token goes to the
    // portal as handle_token so its request path matches handle.
    const std::string token = fmt::format("zolvak{}", ::getpid());
    const std::string handle =
        fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);

    // Pushed as thread default before subscribing, so the Response callback is dispatched on this
    // context, which wait_for_portal iterates, and not on the default loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    PortalWait wait;
    // Subscribing before OpenFile is sent means a response that arrives right after the reply is
    // not lost.
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response",
        handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &wait, nullptr);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(
        &options, "{sv}", "filters",
        g_variant_new_parsed("[('Game Boy Advance ROM', [(uint32 0, '*.gba')])]"));
    if (const auto folder = dialog_folder(save_path)) {
        // The folder goes as the raw bytes of the path, nul-terminated, not as UTF-8 text.
        g_variant_builder_add(&options, "{sv}", "current_folder",
                              g_variant_new_bytestring(folder->c_str()));
    }
    const std::string title(kDialogTitle);
    // The empty first string passes no parent window. A reply only means the request was accepted;
    // the answer comes later as the Response signal.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.FileChooser", "OpenFile",
        g_variant_new("(ssa{sv})", "", title.c_str(), &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    std::optional<std::optional<fs::path>> result;
    if (reply != nullptr) {
        g_variant_unref(reply);
        wait_for_portal(bus, handle, context, wait);
        // From here on the portal has answered, so any outcome short of a local path counts as a
        // cancel rather than falling back.
        result.emplace();
        if (wait.code == 0 && !wait.uri.empty()) {
            if (gchar* path = g_filename_from_uri(wait.uri.c_str(), nullptr, nullptr)) {
                *result = fs::path(path);
                g_free(path);
            }
        }
    } else {
        g_clear_error(&error);
    }
    // Teardown runs on both paths in reverse order of setup, so the context is popped on the
    // thread that pushed it.
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(bus);
    return result;
}

// A portal that answered, even with a cancel, is final; zenity is tried only when no portal could
// be reached.
Result<std::optional<fs::path>> desktop_pick(const fs::path& save_path) {
    if (auto picked = portal_pick(save_path)) return *picked;
    return zenity_pick(save_path);
}

void zenity_message(std::string_view text) {
    const auto run = run_dialog_program(
        {"zenity", "--error", "--title=Switch ROM", fmt::format("--text={}", text), "--no-markup"});
    // With no zenity the text still reaches the terminal on standard error.
    if (!run) fmt::print(stderr, "Switch ROM: {}\n", text);
}

}  // namespace

// Bundles the portal-then-zenity picker and the zenity error box behind the RomDialogs seam.
RomDialogs desktop_rom_dialogs() {
    return RomDialogs{desktop_pick, zenity_message};
}

Status rom_verify(const fs::path& path, const fs::path& package_dir,
                  const core::IdentityTable& table) {
    // Reads the whole image into memory to hash it.
    const auto bytes = read_file(path);
    // The reader's error is "{path}: {reason}".
    if (!bytes) return Error{fmt::format("Cannot read {}", bytes.error_text())};
    const std::string digest = sha256_hex(*bytes);
    // Only the first two releases of the table are accepted; the hex digest is compared as text
    // against each release's image digest.
    if (digest != table.releases[0].image && digest != table.releases[1].image) {
        return Error{
            "Choose an original supported Qorvane Chronicle USA or Europe ROM. Its SHA256 must "
            "match the supported release."};
    }
    // Three outcomes: a manifest read error fails, no manifest accepts any supported release, and
    // a manifest accepts only the image it pins.
    const auto manifest = read_pack_manifest_in(package_dir);
    if (!manifest) return Error{manifest.error_text()};
    if (*manifest && (*manifest)->rom_sha256 != digest) {
        return Error{
            "This packaged executable is pinned to another ROM. The current game will stay "
            "open."};
    }
    return {};
}

// A relative path is joined onto the working folder without normalizing, e.g. "saves/a.sav" in
// /home/p gives /home/p/saves/a.sav.
Result<fs::path> absolute_save_path(const fs::path& save) {
    if (save.empty()) return Error{"Cannot locate save: cannot make an empty path absolute"};
    if (save.is_absolute()) return save;
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    if (error) return Error{fmt::format("Cannot locate save: {}", error.message())};
    return cwd / save;
}

Status relaunch_play(const fs::path& executable, const fs::path& chosen,
                     const fs::path& absolute_save) {
    // The child's environment is built as owned strings. envp below points into them, so env_text
    // must not grow or change after that.
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Only entries named exactly QORV_SAVE_PATH are dropped. The '=' test keeps e.g.
        // QORV_SAVE_PATH_OLD, and the size test keeps the index in range.
        if (text.starts_with(kSaveVariable) && text.size() > kSaveVariable.size() &&
            text[kSaveVariable.size()] == '=') {
            continue;
        }
        env_text.emplace_back(text);
    }
    // Appended last, so the child sees exactly one value, the absolute path, which holds whatever
    // working folder it runs in.
    env_text.push_back(fmt::format("{}={}", kSaveVariable, absolute_save.string()));
    std::vector<char*> envp;
    for (std::string& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string exe = executable.string();
    std::string play = "play";
    std::string image = chosen.string();
    char* argv[] = {exe.data(), play.data(), image.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn takes exe as a path without searching PATH and returns its error number instead
    // of setting errno. The child is neither waited for nor reaped here.
    const int spawned = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data());
    if (spawned != 0) {
        return Error{fmt::format("Cannot start the selected ROM: {}", os_error_text(spawned))};
    }
    return {};
}

Status launchable(const fs::path& executable) {
    // Checks execute permission for the real user; a later spawn can still fail for other reasons.
    if (::access(executable.c_str(), X_OK) != 0) {
        return Error{fmt::format("Cannot start the selected ROM: {}", os_error_text(errno))};
    }
    return {};
}

Result<fs::path> running_executable() {
    std::error_code error;
    // /proc/self/exe is a Linux link to the running image; its target is returned without further
    // checks.
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return Error{error.message()};
    return exe;
}

}  // namespace zolvak::session
