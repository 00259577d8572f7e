#pragma once
// Interface reference capture: with QORV_UI_REFS naming a file, each frame's
// interface state (recognised regions, BG2/BG3 with the map tiles that hold
// any drawing, interface sprites, full-screen effect layers) becomes one JSON
// object, appended as a line only when it differs from the last line written.
// The file therefore lists the distinct interface states of a session.
//
// Owned by the play session, used on its main thread after the frame's
// interface recognition. The first write failure disables the capture for
// the session with one line on standard error.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/digest.hpp"  // fnv1a64, the records' fingerprint
#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}
namespace zolvak::game {
struct Scene;
}

namespace zolvak::session {

struct UiRefsCapture {
    std::optional<u64> last_fingerprint;  // of the last record written
    std::optional<std::string> path;      // QORV_UI_REFS unchanged; absent = off
    bool disabled = false;
};

// Reads QORV_UI_REFS; call once per session.
UiRefsCapture ui_refs_open();

// Describes the frame and appends its record when it changed.
void ui_refs_capture(UiRefsCapture& capture, const core::Bus& bus, const game::Scene& scene);

// The record's body: every key from "region" to "rom_string_address",
// without braces; the fingerprint is taken over exactly these bytes.
std::string ui_refs_body(const core::Bus& bus, const game::Scene& scene);
// The whole line for a body (no trailing newline).
std::string ui_refs_record(u64 frame, const std::string& body);

// A JSON string literal, quotes included, with every character that JSON
// requires escaped.
std::string json_string(std::string_view text);

}  // namespace zolvak::session
