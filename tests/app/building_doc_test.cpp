// BUILDING.md is the full reference the help text points to: every command
// of the command table, its synopsis and each of its options stand in it as
// the program prints them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The text between `heading` and the next heading of its level or above.
std::string section_of(const std::string& text, const std::string& heading) {
    const std::size_t at = text.find(heading + "\n");
    if (at == std::string::npos) return "";
    const std::size_t end = text.find("\n#", at + heading.size());
    return text.substr(at, end == std::string::npos ? end : end - at);
}

// Every identity option the build declares: BUILDING.md says what each one
// switches on, and the README names each one a player's build needs.
TEST(BuildingDocIdentity, EveryIdentityOptionIsDocumented) {
    std::vector<std::string> options;
    for (const char* file : {"/CMakeLists.txt", "/src/core/identity.cmake"}) {
        const std::string cmake = testing::slurp(std::string(ZOLVAK_SOURCE_DIR) + file);
        for (std::size_t at = cmake.find("set(ZOLVAK_"); at != std::string::npos;
             at = cmake.find("set(ZOLVAK_", at + 1)) {
            const std::string name = cmake.substr(at + 4, cmake.find(' ', at) - at - 4);
            if (name.ends_with("_SHA256")) options.push_back(name);
        }
    }
    ASSERT_EQ(options.size(), 11u);
    const std::string building = testing::slurp(ZOLVAK_SOURCE_DIR "/BUILDING.md");
    const std::string identity = section_of(building, "### Identity options");
    const std::string readme = testing::slurp(ZOLVAK_SOURCE_DIR "/README.md");
    for (const std::string& option : options) {
        EXPECT_NE(identity.find("`" + option + "`"), std::string::npos) << option;
        EXPECT_NE(readme.find("`" + option + "`"), std::string::npos) << option;
    }
}

// A document the help text points to is there.
TEST_P(BuildingDoc, DocumentsItNamesExist) {
    const std::string description(GetParam().description);
    for (std::size_t at = description.find("docs/"); at != std::string::npos;
         at = description.find("docs/", at + 1)) {
        const std::size_t end = description.find(".md", at);
        ASSERT_NE(end, std::string::npos) << description;
        const std::string path = description.substr(at, end + 3 - at);
        EXPECT_FALSE(testing::slurp(std::string(ZOLVAK_SOURCE_DIR) + "/" + path).empty()) << path;
    }
}

// How the translator's compiler is chosen, with every switch that changes
// the choice.
TEST(BuildingDocCompiler, NamesEverySwitchOfTheChoice) {
    const std::string building = testing::slurp(ZOLVAK_SOURCE_DIR "/BUILDING.md");
    const std::string compiler = section_of(building, "## Compiler");
    ASSERT_FALSE(compiler.empty());
    for (const char* word : {"GBA_ZOLVAK_CC", "tcc/libtcc.so", "QORV_TCC_LIBRARY",
                             "GBA_ZOLVAK_FORCE_TCC", "GBA_ZOLVAK_TCC_LIB", "PATH"}) {
        EXPECT_NE(compiler.find(word), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace zolvak::app
