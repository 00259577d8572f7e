#pragma once
// Label recording over one run: what `play` and `runc` do for
// --record-labels, in one place.
//
// Contract:
// - `start_label_recording` turns recording on for the rest of the process
//   (`RECORD_LABELS`): from then on the dispatcher of translated code reports
//   every entry into interpreted code to the emulation thread's recorder.
//   Call it before the first frame.
// - `finish_label_recording` ends a run: when recording is on, it merges the
//   entries recorded on the calling thread into the image's per-user label
//   file and its captured IWRAM into the snapshot, so that the next
//   translation of the image covers them (its cache name changes with them).
//   Call it on the emulation thread, once, after the last frame. Printing
//   the fallback census is the caller's (it comes first at play's exit).
#include <span>

#include "common/result.hpp"
#include "common/types.hpp"

namespace zolvak::translator {

void start_label_recording();

// Nothing when recording is off. Errors: those of reading and writing the
// label file and the snapshot.
Status finish_label_recording(std::span<const u8> image);

}  // namespace zolvak::translator
