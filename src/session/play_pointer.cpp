// Pointer events of the play session: the session's view of the window and
// the game door's answers (which screen runs) go into the dispatch context, the game hooks add
// their side, and the dispatch decides who takes the event.
#include <algorithm>
#include <cstring>

#include "core/machine.hpp"
#include "ppu/ppu.hpp"
#include "session/play_session.hpp"
#include "session/visual_trace.hpp"

namespace zolvak::session {

namespace {

class NoPointerTargets final : public screen::PointerTargets {};

}  // namespace

screen::PointerTargets& GameControls::pointer_targets(core::Machine& machine) {
    (void)machine;
    static NoPointerTargets targets;
    return targets;
}

screen::PointerContext PlaySession::pointer_context() {
    const core::Bus& bus = machine_->bus;
    screen::PointerContext context;
    context.mouse_keyboard = bindings_.mouse_keyboard;
    if (window_) {
        const screen::PixelSize size = presents_.window_size();
        context.view.window =
            std::pair{std::max<u32>(size.width, 1), std::max<u32>(size.height, 1)};
    }
    context.view.view = {view_rect_.x, view_rect_.y, view_rect_.w, view_rect_.h};
    context.view.wide_x = static_cast<u32>(bus.margins().x);
    context.view.wide_y = static_cast<u32>(bus.margins().y);
    context.stage_w = static_cast<float>(240 + 2 * base_wide_x_);
    context.style = screen_classes(bus).dialogue_style;
    context.screen = pointer_screen(bus);
    context.roster_scrollbar_shown = roster_scrollbar_shown(bus);
    // The panels as the last frame left them and as they are placed now.
    context.scene = panels_.scene;
    for (std::size_t n = 0; n < panels_.layers.size(); ++n) context.layers[n] = panels_.layers[n];
    context.panels = &panels_.motion;
    context.now = panels_.motion.seconds_at(clock_.now());
    controls_.pointer_state(*machine_, context);
    return context;
}

void PlaySession::trace_press(double x, double y) {
    visual_trace_capture(machine_->bus, panels_.scene, std::pair{x, y},
                         TraceView{view_rect_.x, view_rect_.y, view_rect_.w, view_rect_.h}, true);
}

bool PlaySession::on_pointer(bool press, double x, double y) {
    // A press is sampled into the visual trace (as the start of a burst)
    // whoever takes it, in every input mode.
    if (press) trace_press(x, y);
    const screen::PointerContext context = pointer_context();
    return screen::dispatch_pointer(context, controls_.pointer_targets(*machine_), pointer_drag_,
                                    press, x, y);
}

}  // namespace zolvak::session
