/*
 * Sets the process-wide recording flag and, at the end of a run, saves the calling thread's
 * recorded labels under the image's SHA-256 hex digest.
 */
#include "translator/label_session.hpp"

#include "common/digest.hpp"
#include "translator/label_recording.hpp"
#include "translator/native_exec.hpp"

namespace zolvak::translator {

void start_label_recording() {
    RECORD_LABELS.store(true, std::memory_order_relaxed);
}

Status finish_label_recording(std::span<const u8> image) {
    if (!RECORD_LABELS.load(std::memory_order_relaxed)) return {};
    return save_recorded_labels(sha256_hex(image), image.size());
}

}  // namespace zolvak::translator
