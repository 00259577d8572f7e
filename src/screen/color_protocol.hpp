#pragma once
// The client's description of the Wayland colour-management protocol
// (wp_color_manager_v1 and the objects it creates), as the Wayland library
// needs it to marshal requests and decode events. Only the display probe
// uses it, and only a handful of its messages; every message keeps its place
// so that opcodes match the protocol. Interfaces the probe never creates are
// left untyped.
//
// Available only when the build found the Wayland client library.
#include <wayland-util.h>

#include "common/types.hpp"

namespace zolvak::screen::color_protocol {

extern const wl_interface kColorManager;           // wp_color_manager_v1
extern const wl_interface kColorManagementOutput;  // wp_color_management_output_v1
extern const wl_interface kImageDescription;       // wp_image_description_v1
extern const wl_interface kImageDescriptionInfo;   // wp_image_description_info_v1

inline constexpr const char* kColorManagerName = "wp_color_manager_v1";

// Requests.
inline constexpr u32 kDestroy = 0;  // every interface here with requests
inline constexpr u32 kManagerGetOutput = 1;
inline constexpr u32 kOutputGetImageDescription = 1;
inline constexpr u32 kDescriptionGetInformation = 1;

// Events.
inline constexpr u32 kDescriptionFailed = 0;
inline constexpr u32 kDescriptionReady = 1;
inline constexpr u32 kInfoDone = 0;
inline constexpr u32 kInfoIccFile = 1;
inline constexpr u32 kInfoPrimaries = 2;
inline constexpr u32 kInfoPrimariesNamed = 3;

}  // namespace zolvak::screen::color_protocol
