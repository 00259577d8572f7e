// Widening words and the switches that set the picture unit's widening.
#include "session/widescreen_env.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/switches.hpp"
#include "core/boot.hpp"
#include "core/bus.hpp"
#include "ppu/ppu.hpp"
#include "scoped_env.hpp"

namespace zolvak::session {
namespace {
using testing::ScopedEnv;

// Each case passes one text to both parsers. play and headless hold what parse_widescreen and
// parse_widescreen_headless must return; in this table they differ only for "auto", which gives 22
// against 0.
struct WordCase {
    const char* text;
    u64 play;
    u64 headless;
};

TEST(Widescreen, WordsAndNumbers) {
    // Surrounding spaces, tabs and line feeds are trimmed. "AUTO" fails where "auto" works, and
    // any stray inner or trailing character gives 0. A lone sign and "0" give 0. One leading "+"
    // is accepted, but "-" never is. A number past the u64 range gives 0, while the u64 maximum
    // comes back whole.
    const WordCase cases[] = {
        {"16:9", 22, 22},
        {" 16:9 ", 22, 22},
        {"\t20:9\n", 58, 58},
        {"21:9", 66, 66},
        {"32:9", 164, 164},
        {"16:10", 8, 8},
        {"auto", 22, 0},
        {"AUTO", 0, 0},
        {"16:9x", 0, 0},
        {"1 6:9", 0, 0},
        {"off", 0, 0},
        {"3:2", 0, 0},
        {"", 0, 0},
        {"+", 0, 0},
        {"-", 0, 0},
        {"0", 0, 0},
        {"+40", 40, 40},
        {"-40", 0, 0},
        {"++40", 0, 0},
        {"2000", 2000, 2000},
        {"99999999999999999999", 0, 0},
        {"18446744073709551615", 18446744073709551615u, 18446744073709551615u},
    };
    for (const WordCase& c : cases) {
        EXPECT_EQ(parse_widescreen(c.text), c.play) << c.text;
        EXPECT_EQ(parse_widescreen_headless(c.text), c.headless) << c.text;
    }
}

TEST(Widescreen, EnvironmentChoosesTheMachinesPicture) {
    struct EnvCase {
        std::optional<std::string> widescreen;
        std::optional<std::string> parallel;
        u64 wide_x;
        bool parallel_zoom;
    };
    // Widths above 648 in QORV_WIDESCREEN come back as 648, even though parse_widescreen returns
    // 2000 for "2000". Only the exact text "0" in QORV_PARALLEL_ZOOM turns parallel margins off;
    // "00", "false", " 0", empty and unset all leave them on.
    const EnvCase cases[] = {
        {std::nullopt, std::nullopt, 0, true},
        {"16:9", "0", 22, false},
        {"auto", "00", 0, true},
        {" 32:9 ", "false", 164, true},
        {"648", "", 648, true},
        {"649", " 0", 648, true},
        {"2000", "1", 648, true},
    };
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(c.widescreen.value_or("<unset>") + " / " + c.parallel.value_or("<unset>"));
        ScopedEnv wide("QORV_WIDESCREEN", c.widescreen);
        ScopedEnv zoom("QORV_PARALLEL_ZOOM", c.parallel);
        const WidescreenChoice choice = widescreen_from_env();
        EXPECT_EQ(choice.margins, (ppu::Margins{c.wide_x, 0}));
        EXPECT_EQ(choice.switches.parallel_margins, c.parallel_zoom);
        // The machine takes what was chosen, whatever it held before.
        auto bus = std::make_unique<core::Bus>(std::vector<u8>{});
        // Margins of {99, 7} and the opposite zoom switch are set first. The checks below then
        // pass only if apply_widescreen overwrites both, which includes turning the vertical 7
        // into 0.
        bus->set_margins({99, 7});
        ppu::PictureSwitches picture = bus->picture_switches();
        picture.parallel_margins = !c.parallel_zoom;
        bus->set_picture_switches(picture);
        apply_widescreen(*bus, choice);
        EXPECT_EQ(bus->margins(), choice.margins);
        EXPECT_EQ(bus->picture_switches().parallel_margins, c.parallel_zoom);
    }
}

TEST(Widescreen, BootSetsInterfaceLayerSwitch) {
    // QORV_UI_LAYER gives 0 only for the exact text "0"; unset, " 0", empty and "1" all give 1.
    const std::pair<std::optional<std::string>, u8> cases[] = {
        {std::nullopt, 1}, {"0", 0}, {" 0", 1}, {"", 1}, {"1", 1}};
    for (const auto& [value, expected] : cases) {
        ScopedEnv layer("QORV_UI_LAYER", value);
        // As a command boots: it reads the switch, the boot reads none.
        const auto machine =
            core::boot_machine(std::vector<u8>(512, 0), std::nullopt,
                               core::BootOptions{nullptr, interface_layer_switch()});
        EXPECT_EQ(machine->bus.line.ui_layer, expected) << value.value_or("<unset>");
    }
}

}  // namespace
}  // namespace zolvak::session
