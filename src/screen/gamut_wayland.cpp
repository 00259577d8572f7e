// The compositor half of the display-gamut probe: a short-lived Wayland
// client of its own that asks the colour-management protocol how the
// compositor describes the first output.
#include "screen/gamut.hpp"

#if ZOLVAK_HAVE_WAYLAND_CLIENT

#include <wayland-client.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "screen/color_protocol.hpp"

namespace zolvak::screen {
namespace color_protocol {
namespace {

const wl_interface* const kUntyped[] = {nullptr, nullptr};
// Entries follow the signature's arguments in order: the new color-management output, then the
// wl_output it describes.
const wl_interface* const kGetOutputTypes[] = {&kColorManagementOutput, &wl_output_interface};
const wl_interface* const kGetSurfaceTypes[] = {nullptr, &wl_surface_interface};
const wl_interface* const kNewDescriptionTypes[] = {&kImageDescription};
const wl_interface* const kNewInfoTypes[] = {&kImageDescriptionInfo};

// The pointer arrays are const, the library's field is not: it never writes
// through them.
const wl_interface** types(const wl_interface* const* list) {
    return const_cast<const wl_interface**>(list);
}

// Request and event tables are in opcode order. wl_proxy_marshal_flags and the dispatchers pick
// messages by position, so an entry cannot be moved or removed from the middle.
const wl_message kManagerRequests[] = {
    {"destroy", "", types(kUntyped)},
    {"get_output", "no", types(kGetOutputTypes)},
    {"get_surface", "no", types(kGetSurfaceTypes)},
    {"get_surface_feedback", "no", types(kGetSurfaceTypes)},
    {"create_icc_creator", "n", types(kUntyped)},
    {"create_parametric_creator", "n", types(kUntyped)},
    {"create_windows_scrgb", "n", types(kNewDescriptionTypes)},
};
// No dispatcher is attached to the manager, so these events are decoded but never acted on.
const wl_message kManagerEvents[] = {
    {"supported_intent", "u", types(kUntyped)},
    {"supported_feature", "u", types(kUntyped)},
    {"supported_tf_named", "u", types(kUntyped)},
    {"supported_primaries_named", "u", types(kUntyped)},
    {"done", "", types(kUntyped)},
};
const wl_message kOutputRequests[] = {
    {"destroy", "", types(kUntyped)},
    {"get_image_description", "n", types(kNewDescriptionTypes)},
};
const wl_message kOutputEvents[] = {
    {"image_description_changed", "", types(kUntyped)},
};
const wl_message kDescriptionRequests[] = {
    {"destroy", "", types(kUntyped)},
    {"get_information", "n", types(kNewInfoTypes)},
};
const wl_message kDescriptionEvents[] = {
    {"failed", "us", types(kUntyped)},
    {"ready", "u", types(kUntyped)},
};
// dispatch_info acts only on primaries and icc_file; every other event here becomes Other.
// icc_file's "h" argument carries a file descriptor.
const wl_message kInfoEvents[] = {
    {"done", "", types(kUntyped)},
    {"icc_file", "hu", types(kUntyped)},
    {"primaries", "iiiiiiii", types(kUntyped)},
    {"primaries_named", "u", types(kUntyped)},
    {"tf_power", "u", types(kUntyped)},
    {"tf_named", "u", types(kUntyped)},
    {"luminances", "uuu", types(kUntyped)},
    {"target_primaries", "iiiiiiii", types(kUntyped)},
    {"target_luminance", "uu", types(kUntyped)},
    {"target_max_cll", "u", types(kUntyped)},
    {"target_max_fall", "u", types(kUntyped)},
};

// The array length as the int that wl_interface expects.
template <std::size_t N>
constexpr int count(const wl_message (&)[N]) {
    return static_cast<int>(N);
}

}  // namespace

const wl_interface kColorManager{kColorManagerName,       1,
                                 count(kManagerRequests), kManagerRequests,
                                 count(kManagerEvents),   kManagerEvents};
const wl_interface kColorManagementOutput{"wp_color_management_output_v1",
                                          1,
                                          count(kOutputRequests),
                                          kOutputRequests,
                                          count(kOutputEvents),
                                          kOutputEvents};
const wl_interface kImageDescription{"wp_image_description_v1",   1,
                                     count(kDescriptionRequests), kDescriptionRequests,
                                     count(kDescriptionEvents),   kDescriptionEvents};
// The information object has no requests, so it is released with a plain wl_proxy_destroy.
const wl_interface kImageDescriptionInfo{
    "wp_image_description_info_v1", 1, 0, nullptr, count(kInfoEvents), kInfoEvents};

}  // namespace color_protocol

namespace {

namespace cp = color_protocol;

// Each wait for the compositor gives up after this many round trips.
constexpr int kMaxRoundTrips = 6;
constexpr u32 kManagerVersion = 1;
// The output is bound at the lower of the advertised version and 4. That version decides how the
// destructor releases it.
constexpr u32 kMaxOutputVersion = 4;
constexpr u32 kOutputReleaseSince = 3;  // wl_output.release, opcode 0

struct Global {
    u32 name;
    std::string interface;
    u32 version;
};

// Every announced global is recorded, and run() uses the first match of each interface. Removals
// are ignored because the list is read only right after the first round trip.
void on_global(void* data, wl_registry*, u32 name, const char* interface, u32 version) {
    static_cast<std::vector<Global>*>(data)->push_back(Global{name, interface, version});
}
void on_global_remove(void*, wl_registry*, u32) {}
const wl_registry_listener kRegistryListener{on_global, on_global_remove};

// Gets the ColorProbeState set as user data by wl_proxy_add_dispatcher. Opcodes other than ready
// and failed become Other.
int dispatch_description(const void*, void* target, u32 opcode, const wl_message*, wl_argument*) {
    auto& state =
        *static_cast<ColorProbeState*>(wl_proxy_get_user_data(static_cast<wl_proxy*>(target)));
    ImageDescriptionEvent event = ImageDescriptionEvent::Other;
    if (opcode == cp::kDescriptionReady) event = ImageDescriptionEvent::Ready;
    if (opcode == cp::kDescriptionFailed) event = ImageDescriptionEvent::Failed;
    on_image_description_event(state, event);
    return 0;
}

int dispatch_info(const void*, void* target, u32 opcode, const wl_message*, wl_argument* args) {
    auto& state =
        *static_cast<ColorProbeState*>(wl_proxy_get_user_data(static_cast<wl_proxy*>(target)));
    ImageDescriptionInfoEvent event;
    if (opcode == cp::kInfoPrimaries) {
        event.kind = ImageDescriptionInfoEvent::Kind::Primaries;
        // The eight signed integers arrive in the order Primaries is built from in
        // on_image_description_info_event.
        for (std::size_t i = 0; i < event.values.size(); ++i) event.values[i] = args[i].i;
    } else if (opcode == cp::kInfoIccFile) {
        event.kind = ImageDescriptionInfoEvent::Kind::IccFile;
        // The descriptor is handed over; on_image_description_info_event closes it.
        event.fd = args[0].h;
    }
    on_image_description_info_event(state, event);
    return 0;
}

// Everything the probe creates, released in reverse order on every path.
class ProbeConnection {
public:
    // A null name makes libwayland use the display from the environment. On failure display_ stays
    // null and run() returns nothing.
    ProbeConnection() : display_(wl_display_connect(nullptr)) {}
    // Children are released before their parents: info, description, colour output, output,
    // manager, registry. Null members are skipped, so a run that stopped halfway is torn down the
    // same way. The flush sends the destroy requests before the disconnect.
    ~ProbeConnection() {
        if (info_) wl_proxy_destroy(info_);
        destroy_with_request(description_);
        destroy_with_request(cm_output_);
        if (output_) {
            // From version 3 the release request is sent and destroys the proxy with it. Older
            // outputs have no such request and are destroyed on the client side only.
            if (output_version_ >= kOutputReleaseSince) {
                wl_proxy_marshal_flags(output_, 0, nullptr, output_version_,
                                       WL_MARSHAL_FLAG_DESTROY);
            } else {
                wl_proxy_destroy(output_);
            }
        }
        destroy_with_request(manager_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) {
            wl_display_flush(display_);
            wl_display_disconnect(display_);
        }
    }
    ProbeConnection(const ProbeConnection&) = delete;
    ProbeConnection& operator=(const ProbeConnection&) = delete;

    std::optional<Primaries> run() {
        if (!display_) return std::nullopt;  // no Wayland display (an X11 session)
        registry_ = wl_display_get_registry(display_);
        if (!registry_) return std::nullopt;
        std::vector<Global> globals;
        wl_registry_add_listener(registry_, &kRegistryListener, &globals);
        // The first round trip fills globals through on_global.
        if (wl_display_roundtrip(display_) < 0) return std::nullopt;

        const auto find = [&](std::string_view name) {
            return std::find_if(globals.begin(), globals.end(),
                                [&](const Global& g) { return g.interface == name; });
        };
        const auto manager = find(cp::kColorManagerName);
        const auto output = find(wl_output_interface.name);
        // Only the first output announced is probed.
        if (manager == globals.end() || output == globals.end()) return std::nullopt;
        if (manager->version < kManagerVersion) return std::nullopt;

        manager_ = static_cast<wl_proxy*>(
            wl_registry_bind(registry_, manager->name, &cp::kColorManager, kManagerVersion));
        output_version_ = std::min(output->version, kMaxOutputVersion);
        output_ = static_cast<wl_proxy*>(
            wl_registry_bind(registry_, output->name, &wl_output_interface, output_version_));
        if (!manager_ || !output_) return std::nullopt;

        // The new proxy takes the null in the new-id position, and output_ fills the object
        // argument.
        cm_output_ =
            wl_proxy_marshal_flags(manager_, cp::kManagerGetOutput, &cp::kColorManagementOutput,
                                   kManagerVersion, 0, nullptr, output_);
        if (!cm_output_) return std::nullopt;
        description_ = wl_proxy_marshal_flags(cm_output_, cp::kOutputGetImageDescription,
                                              &cp::kImageDescription, kManagerVersion, 0, nullptr);
        if (!description_) return std::nullopt;
        // state_ is a member, so it outlives every proxy whose dispatcher writes to it; the
        // destructor destroys the proxies first.
        wl_proxy_add_dispatcher(description_, dispatch_description, nullptr, &state_);

        // Waits until the description reports ready or failed, for at most kMaxRoundTrips. A round
        // trip that fails ends the probe.
        for (int i = 0; i < kMaxRoundTrips && state_.ready == DescriptionReady::Unset; ++i) {
            if (wl_display_roundtrip(display_) < 0) return std::nullopt;
        }
        // A failed description, or one with no answer after the last round trip, yields nothing.
        if (state_.ready != DescriptionReady::Ready) return std::nullopt;

        info_ = wl_proxy_marshal_flags(description_, cp::kDescriptionGetInformation,
                                       &cp::kImageDescriptionInfo, kManagerVersion, 0, nullptr);
        if (!info_) return std::nullopt;
        wl_proxy_add_dispatcher(info_, dispatch_info, nullptr, &state_);
        // When only named primaries are reported, primaries stays empty and the loop runs out, so
        // nothing is returned.
        for (int i = 0; i < kMaxRoundTrips && !state_.primaries; ++i) {
            if (wl_display_roundtrip(display_) < 0) return std::nullopt;
        }
        return state_.primaries;
    }

private:
    // The destroy request goes out at the proxy's own version, and WL_MARSHAL_FLAG_DESTROY frees
    // the proxy after marshalling.
    void destroy_with_request(wl_proxy* proxy) {
        if (proxy) {
            wl_proxy_marshal_flags(proxy, cp::kDestroy, nullptr, wl_proxy_get_version(proxy),
                                   WL_MARSHAL_FLAG_DESTROY);
        }
    }

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_proxy* manager_ = nullptr;
    wl_proxy* output_ = nullptr;
    u32 output_version_ = 0;
    wl_proxy* cm_output_ = nullptr;
    wl_proxy* description_ = nullptr;
    wl_proxy* info_ = nullptr;
    ColorProbeState state_;
};

}  // namespace

// Each call opens its own connection, and the destructor tears it down whatever run() returned.
std::optional<Primaries> probe_compositor_color() {
    ProbeConnection connection;
    return connection.run();
}

}  // namespace zolvak::screen

#else

namespace zolvak::screen {

// Without a compositor answer, auto falls back to the EDID panel alone and reports that no
// colour-management protocol exists.
std::optional<Primaries> probe_compositor_color() {
    return std::nullopt;
}

}  // namespace zolvak::screen

#endif
