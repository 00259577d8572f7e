// The package manifest, read from its fixed name in a folder. An accepted
// manifest names its translation inside the package folder.
#include <cstdint>
#include <cstdlib>

#include "session/manifest.hpp"
#include "temp_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolvak;
    fuzz::TempInput& input = fuzz::TempInput::instance();
    input.write(std::string(session::kPackManifestName), data, size);
    const auto manifest = session::read_pack_manifest_in(input.folder());
    if (manifest && *manifest) {
        const std::filesystem::path file((*manifest)->translation_file);
        if (file.is_absolute() || file.empty()) std::abort();
        for (const auto& part : file) {
            if (part == "..") std::abort();
        }
    }
    return 0;
}
