#pragma once
// Engine arming: which sound-driver shadow a machine gets.
//
// `arm_engine_hle` installs the shadow that matches the cartridge's driver
// in the machine's bus, replacing an earlier shadow of the same kind (a
// fresh record: monitor, calibration and pauses start over) and leaving the
// other kinds as they were. A package may pin the driver by name ("off",
// "m4a", "gax", "rdrv"); otherwise, and for any other name, the image is
// classified by SoundEngine::detect. The result is a one-line report for the
// user; the caller decides whether and where to print it.
//
// Never fails. An unknown pin prints one "DEGRADED: " line on standard
// error. Emulation thread only, between instructions.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolvak::core {
struct Machine;
}

namespace zolvak::sound {

struct Mp2kSite;

std::string arm_engine_hle(core::Machine& machine, std::optional<std::string_view> pin);

// Each site's SoundMainRAM address with bit 0 cleared, as "0x" and eight
// lower-case hexadecimal digits.
std::vector<std::string> format_hook_addresses(std::span<const Mp2kSite> sites);

}  // namespace zolvak::sound
