#pragma once
// What the window layer does when the display server goes away.
//
// Xlib ends the process itself when its connection to the X server breaks,
// with exit(1), on whichever thread met the break first (the event loop's,
// or the presenter's in the middle of a present). From that moment it holds
// the display for that thread until the process is gone, so any other
// thread that touches the display would wait there for ever, the event
// loop's among them.
//
// The handler installed here says once, in our own words, that the display
// was lost; lets go of the display, so that no thread waits for it for
// ever; and keeps a second thread that meets the same break from ending the
// process a second time (it waits for the end the first one began).
//
// Contract: `on_display_lost` may be called on any thread, at any time; the
// last hook given wins and null removes it. The hook runs inside Xlib on
// the thread that met the break, `first` telling whether that thread is the
// one that ends the process when the hook returns; the hook must not touch
// the display. Displays other than X11 (Wayland, SDL's own drivers) never
// call it.
namespace zolvak::screen {

using DisplayLostHook = void (*)(bool first) noexcept;

void on_display_lost(DisplayLostHook hook);

}  // namespace zolvak::screen
