// BUILDING.md is the full reference the help text points to: every command
// of the command table, its synopsis and each of its options stand in it as
// the program prints them.
#include <gtest/gtest.h>

#include <string>

#include "app/commands.hpp"
#include "run_binary.hpp"

namespace zolvak::app {
namespace {

class BuildingDoc : public ::testing::TestWithParam<CommandHelp> {
protected:
    static void SetUpTestSuite() {
        text_ = new std::string(testing::slurp(ZOLVAK_SOURCE_DIR "/BUILDING.md"));
    }
    static void TearDownTestSuite() {
        delete text_;
        text_ = nullptr;
    }
    static std::string* text_;
};

std::string* BuildingDoc::text_ = nullptr;

TEST_P(BuildingDoc, DescribesTheCommandAsTheProgramDoes) {
    const CommandHelp& row = GetParam();
    ASSERT_FALSE(text_->empty());
    const std::string heading = "### " + std::string(row.name) + "\n\n    ";
    const std::size_t at = text_->find(heading + std::string(row.synopsis) + "\n");
    ASSERT_NE(at, std::string::npos) << row.name;
    const std::size_t end = text_->find("\n### ", at + 1);
    const std::string section = text_->substr(at, end == std::string::npos ? end : end - at);
    EXPECT_NE(section.find(std::string(row.description)), std::string::npos) << row.name;
    for (const std::string_view option : row.options) {
        EXPECT_NE(section.find("- " + std::string(option) + "\n"), std::string::npos) << option;
    }
}

INSTANTIATE_TEST_SUITE_P(Zolvak, BuildingDoc, ::testing::ValuesIn(COMMANDS), [](const auto& info) {
    std::string name(info.param.name);
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
});

}  // namespace
}  // namespace zolvak::app
