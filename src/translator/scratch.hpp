#pragma once
// The scratch folder of one translation build: where its C units, objects
// and library are written before the library takes the output's name.
//
// Contract:
// - `BuildScratch::make` makes a new folder "{output name}.zolvak-build-XXXXXX"
//   beside the output (mkdtemp: mode 0700, a name nobody held before) and
//   holds an exclusive lock (flock) on it until the scratch is destroyed.
//   Nobody else writes in it, so a file opened in it never meets a link
//   someone planted; only this build's own files are ever in it.
// - The lock, not a process id, tells a running build's folder from one a
//   build killed outright left (the lock goes with the process): a folder
//   of that name is removed only by whoever takes its lock, so no build, in
//   whatever process or pid namespace, removes a running build's scratch.
// - Destroying the scratch removes its folder with what is left in it, then
//   the folders above the output that `make` created, when they are empty.
//   What is to outlast the build is moved out first.
// - Not shared between threads; any thread may make its own.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zolvak::translator {

// The parts of a scratch folder's name "{output name}.zolvak-build-XXXXXX":
// the output's file name and the six letters or digits mkdtemp chose.
struct ScratchFolderName {
    std::string_view output;
    std::string_view unique;
};
// Nothing for any other name.
std::optional<ScratchFolderName> scratch_folder_name(std::string_view name);

// Removes, in `folder`, the scratch folders that no running build holds:
// only real folders of this user with a scratch name whose lock is free,
// and holding no folder of their own (a build makes none). Links of such a
// name are left alone. Nothing when `folder` cannot be read.
void remove_stale_scratch(const std::filesystem::path& folder);

class BuildScratch {
public:
    // Creates the folders above `output` that are missing, removes the stale
    // scratch folders there and makes this build's own. Errors: "{folder}:
    // {reason}".
    static Result<BuildScratch> make(const std::filesystem::path& output);

    BuildScratch(BuildScratch&& other) noexcept;
    BuildScratch& operator=(BuildScratch&&) = delete;
    BuildScratch(const BuildScratch&) = delete;
    ~BuildScratch();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file(const std::filesystem::path& name) const { return folder_ / name; }

private:
    explicit BuildScratch(std::vector<std::filesystem::path> made) : made_(std::move(made)) {}

    int fd_ = -1;  // the folder, open and locked
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> made_;  // above the output, outermost first
};

}  // namespace zolvak::translator
