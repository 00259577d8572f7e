#pragma once
// The fuzz input as a real file in a folder of the harness's own, for the
// readers that need one: SQLite opens its database by name (and makes its
// journal beside it), the manifest reader looks for a fixed file name in a
// folder, and a slot falls back to its ".bak" sibling. The folder is made
// once per process and removed at exit.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace zolvak::fuzz {

class TempInput {
public:
    // Writes the input as `name` in the folder (replacing the last one) and
    // removes the other files a previous input left there.
    std::filesystem::path write(const std::string& name, const std::uint8_t* data,
                                std::size_t size) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
        const std::filesystem::path path = folder_ / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path;
    }
    const std::filesystem::path& folder() const { return folder_; }

    static TempInput& instance() {
        static TempInput input;
        return input;
    }

private:
    TempInput() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zolvak-fuzz-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
    }
    ~TempInput() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path folder_;
};

}  // namespace zolvak::fuzz
