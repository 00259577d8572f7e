// The input bindings file input.cfg.
#include <cstdint>

#include "settings/input_bindings.hpp"
#include "settings_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    // Each input goes through the same round-trip check as av.cfg, here with the input.cfg parser
    // and writer.
    fuzz::check_settings_round_trip(data, size, settings::parse_input_cfg,
                                    settings::write_input_cfg);
    return 0;
}
