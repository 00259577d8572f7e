#include "screen/software_presenter.hpp"

namespace zolvak::screen {

void draw_software_frame(const PixelTarget&, const SoftwareFrame&) {}

void SoftwarePresenter::present(Window&, const SoftwareFrame&) {}

}  // namespace zolvak::screen
