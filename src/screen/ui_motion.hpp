#pragma once
// Overlay panel motion: panels never pop. Each one fades and slides in when
// its interface region shows up, stays while it is shown, and fades and
// slides out toward the nearest stage edge when it goes away; a new target
// always fades in from nothing, a reversal starts from the opacity reached.
//
// One `PanelMotion` per panel slot, four in a `UiMotion`. Time is passed in
// by the caller as seconds on the set's clock (`UiMotion::seconds_at`), so
// the animation can be stepped and queried at any instant. Main thread in
// play; updated once per emulated frame, queried at present and pointer
// time.
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "common/types.hpp"
#include "game/scene.hpp"
#include "screen/ui_layer.hpp"

namespace zolvak::screen {

// The game's list cursor the panel followed (row and column of the game
// record the battle mouse points at).
struct PanelIdentity {
    bool valid = false;
    u8 row = 0;
    u8 column = 0;

    bool operator==(const PanelIdentity&) const = default;
};

enum class PanelState : u8 { Hidden = 0, Showing = 1, Shown = 2, Hiding = 3 };

// What a step asks of a panel.
enum class PanelRequest : u8 { Hide = 0, Show = 1, Close = 2 };

inline constexpr double kFadeSeconds = 0.15;
inline constexpr double kDialogueFadeOutSeconds = 0.22;

struct PanelMotion {
    std::optional<u64> window_match;   // EWRAM offset of the game window found for the panel
    std::vector<SidePixel> content;    // the last accepted texels, or empty
    std::optional<game::Node> target;  // none: the panel is free
    double start_time = 0;
    float start_opacity = 0;
    float length_factor = 1;  // the text-bubble length setting
    PanelIdentity previous;
    PanelIdentity current;
    PanelState state = PanelState::Hidden;

    float opacity(double now) const;
    bool free() const { return !target.has_value(); }

    // One emulated frame's update from the frame's node for this slot (if
    // any), its interface plane and the request.
    void step(const std::optional<game::Node>& node, std::span<const SidePixel> plane,
              PanelRequest request, double now);

    // The panel's placement at `now`, given the placement of its whole
    // plane: slid out by (1 - opacity) of the way past the clip edge it
    // leaves by. A free panel returns `stage` unchanged.
    UiPlacement place(const UiPlacement& stage, double now) const;

    // Equal role, anchor (kind and the kind's own fields) and bounds.
    static bool same_target(const game::Node& a, const game::Node& b);

    void release();

private:
    // Takes `n` as the new target, hidden and with no content yet.
    void retarget(const game::Node& n);
    // The at-once swap between two quick panels; true when it took the step.
    bool swap_quick(const game::Node& node, std::span<const SidePixel> plane, PanelRequest request,
                    bool shows, double now);
    // Fades towards the request for the current target; false when the
    // request closes the panel instead.
    bool follow(std::span<const SidePixel> plane, PanelRequest request, bool shows, double now);
    // Fades the panel out and frees it once invisible.
    void close(double now);
};

// What the session found for one panel slot this frame.
struct PanelInput {
    std::optional<game::Node> node;
    std::span<const SidePixel> plane;
    PanelRequest request = PanelRequest::Show;
    // The window search's result when it ran and matched.
    std::optional<u64> window_match;
};

class UiMotion {
public:
    using Clock = std::chrono::steady_clock;

    explicit UiMotion(Clock::time_point start = Clock::now()) : start_(start) {}

    // Seconds on this set's clock at `instant` (0 when it reads earlier
    // than the start).
    double seconds_at(Clock::time_point instant) const;

    // The scene panels' frame update. `scene` is the frame's battle scene
    // value (none without a battle surface); a change of it frees every
    // panel at once. `slot0_suppressed`: the picture unit shows slot 0's
    // region itself this frame.
    void update(std::optional<u16> scene, const PanelIdentity& identity, bool slot0_suppressed,
                float length_factor, const std::array<PanelInput, 4>& inputs, double now);

    // The battle HUD planes' frame update: each non-empty plane is shown at
    // its fixed place, an empty one closes. `suppressed` frees all four.
    void update_overlay(std::optional<u16> scene, bool suppressed,
                        const std::array<std::span<const SidePixel>, 4>& planes, double now);

    // Slot n (0-3; above is a caller error) placed at `now`.
    UiPlacement rect_now(std::size_t n, const UiPlacement& stage, double now) const;
    // Slot n's target while it shows anything (opacity above 0, content).
    std::optional<game::Node> placement(std::size_t n, double now) const;
    // Slot n's placement when it is visible at `now`.
    std::optional<UiPlacement> visible_rect(std::size_t n, const UiPlacement& stage,
                                            double now) const;

    const PanelMotion& panel(std::size_t n) const;
    PanelMotion& panel(std::size_t n);
    std::optional<u16> scene_key() const { return scene_key_; }

    // The fixed nodes of the battle HUD planes.
    static game::Node hud_node(std::size_t slot);

private:
    void follow_scene(std::optional<u16> scene);
    void release_all();

    std::array<PanelMotion, 4> panels_{};
    Clock::time_point start_;
    std::optional<u16> scene_key_;
};

}  // namespace zolvak::screen
