#pragma once
// Developer diagnostics of the picture unit and the sprite patch, switched
// on by the machine's switches: raw BG dumps, per-frame picture and RAM
// captures, and one-line reports on standard error ("TAG key=value ...").
//
// Contract: called between frames on the emulation thread (the headless
// runner, the play session's frame step, and the DMA engine for the host
// tile report). They read the bus and never change emulation state. Files
// are written under a temporary name and renamed into place; a failed write
// is reported (an error line, or the error result of `dump_bg`) and never
// stops emulation.
//
// Switches (`game_switches(bus)`, fixed when the machine was built):
//   bg_dump_prefix       path prefix of the BG dumps (only while QORV_OAM_LOG is on)
//   oam_ram_dump_prefix  path prefix of the EWRAM/IWRAM dumps
//   oam_capture_frames   frame numbers to capture
//   oam_capture_prefix   path prefix of the picture captures
//   patch_verify         the sprite patch self-check lines
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/types.hpp"

namespace zolvak::core {
struct Bus;
}

namespace zolvak::game {

// With QORV_OAM_LOG on and QORV_BG_DUMP_PREFIX set: each enabled BG of a
// mode 0 screen at the widened width into "{prefix}-bg{n}.ppm", with a
// "QORV_BG_LAYER" line each. Errors: "QORV_BG_DUMP requires text mode 0",
// "{path}: {reason}".
Status dump_bg(const core::Bus& bus);

// The per-frame sprite and memory capture while the OAM log is active.
// `frame_hint` names the frame when the caller counts frames itself; the
// bus's frame counter is used otherwise.
void capture_frame(const core::Bus& bus, std::optional<u64> frame_hint = std::nullopt);

// With QORV_PATCH_VERIFY "1": the self-check, publication, pipeline and view
// lines, then the host tile report.
void verify_patches(const core::Bus& bus);

// The "QORV_HOST_TILES" line over the published host sprites; nothing
// without a published list.
void report_host_tiles(const core::Bus& bus);

// One record of the per-frame character report, without a line end:
// "frame,valid,present,drawn,present_ids,drawn_ids,duplicates,missing".
std::string frame_report(const core::Bus& bus);

}  // namespace zolvak::game
