// Drawing the overlay menu: play redraws a whole page into a fresh canvas
// whenever the menu changes, so one render is what a key press costs.
#include <benchmark/benchmark.h>

#include <vector>

#include "menu/draw.hpp"

namespace zolvak::menu {
namespace {

void render_page(benchmark::State& state, MenuPage page) {
    const auto w = static_cast<u32>(state.range(0));
    const auto h = static_cast<u32>(state.range(1));
    Menu menu = Menu::create(true);
    menu.open_root();
    if (page != MenuPage::Root) menu.push_page(page);
    const AvSettings av;
    const InputBindings bindings = settings::default_bindings();
    std::vector<u8> frame(static_cast<std::size_t>(w) * h * 4, 128);
    for (auto _ : state) {
        menu.render(av, bindings, frame, w, h);
        benchmark::DoNotOptimize(frame.data());
    }
}

void BM_RootPage(benchmark::State& state) {
    render_page(state, MenuPage::Root);
}
void BM_GamepadPage(benchmark::State& state) {
    render_page(state, MenuPage::Gamepad);
}
BENCHMARK(BM_RootPage)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GamepadPage)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zolvak::menu
