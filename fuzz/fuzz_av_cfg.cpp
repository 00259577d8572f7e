// The A/V settings file av.cfg.
#include <cstdint>

#include "settings/av_settings.hpp"
#include "settings_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    // Each input is parsed and written back through the shared round-trip check, with the av.cfg
    // parser and writer.
    fuzz::check_settings_round_trip(data, size, settings::parse_av_cfg, settings::write_av_cfg);
    return 0;
}
