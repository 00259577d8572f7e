#pragma once
// The ALSA implementation of the host audio output layer.
//
// The host's default output device is the PCM named "default"; a host made
// for another PCM name serves tests (ALSA's "null" sink needs no hardware).
// A machine without any sound card has no default device, so
// default_output_device() answers nothing rather than failing later. ALSA's
// own diagnostic prints are silenced; its error texts reach the caller
// through Result.
//
// Streams write one period (about 10 ms) per data callback from their own
// thread, in non-blocking mode with bounded waits, so destroying a stream
// never hangs on a stalled device. Underruns are recovered silently; any
// other runtime error is reported once through the error callback, after
// which the stream stops feeding the device until it is destroyed.
#include <memory>
#include <string>

#include "audio/host.hpp"

namespace zolvak::audio {

std::unique_ptr<AudioHost> alsa_host(std::string pcm_name = "default");

}  // namespace zolvak::audio
