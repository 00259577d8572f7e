/*
 * Builds a test fixture on the game's file-screen machine: each test gets a temporary folder, a
 * Saves path inside it and, from SetUp, an autosave manager whose cartridge save is game.sav in
 * that folder.
 */
#pragma once
// The game's file screens (game/file_screen_fixture.hpp) with a save-slot
// manager over a folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/file_screen_fixture.hpp"
#include "session/autosave.hpp"
#include "support/fixtures.hpp"

namespace zolvak::session::testing {

using game::testing::fixture_image;
using game::testing::game_header;
using game::testing::kSelector;
using game::testing::release_b_machine;

// Every manager in these tests, including those created again inside a test, is given this same
// key.
inline const std::string kImageKey =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class FileScreenTest : public game::testing::FileScreenMachine {
public:
    explicit FileScreenTest(std::vector<u8> image) : FileScreenMachine(std::move(image)) {}

    void SetUp() override {
        manager = AutosaveManager::create(dir.path() / "game.sav", kImageKey, saves);
    }

    ::zolvak::testing::TempDir dir;
    // Declared after dir so that dir is already constructed when its path is read here.
    std::filesystem::path saves = dir.path() / "Saves";
    std::unique_ptr<AutosaveManager> manager;
};

}  // namespace zolvak::session::testing
