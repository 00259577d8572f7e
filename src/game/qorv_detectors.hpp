#pragma once
// The screen detectors the battle, shop and roster actions read, in one
// include.
#include <optional>
#include <vector>

#include "common/types.hpp"
#include "game/qorv_map_tiles.hpp"
#include "game/qorv_menu_cursor.hpp"
#include "game/qorv_roster.hpp"
#include "game/qorv_screens.hpp"
#include "game/qorv_windows.hpp"
#include "game/ui_probe.hpp"
