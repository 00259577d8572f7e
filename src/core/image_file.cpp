/*
 * Reads user-named cartridge and BIOS files through read_file with a byte cap, then applies each
 * kind's size rule. A cartridge must hold at least its header, and a BIOS must be exactly
 * kBiosSize bytes.
 */
#include "core/image_file.hpp"

#include "common/file.hpp"

namespace zolvak::core {

Result<std::vector<u8>> read_image_bytes(const std::filesystem::path& path) {
    return read_file(path, kCartridgeMaxBytes);
}

Result<std::vector<u8>> read_cartridge_image(const std::filesystem::path& path) {
    Result<std::vector<u8>> bytes = read_image_bytes(path);
    // A read error is passed on unchanged.
    if (!bytes) return bytes;
    // A file smaller than the 0xC0-byte header is refused; for example, a 100-byte file gets the
    // too-short message.
    if (bytes->size() < kCartridgeHeaderBytes) {
        return fail("{}: too short for a cartridge image ({} bytes; at least {})", path.string(),
                    bytes->size(), kCartridgeHeaderBytes);
    }
    return bytes;
}

Result<std::vector<u8>> read_bios_file(const std::filesystem::path& path) {
    Result<std::vector<u8>> bytes = read_file(path, kBiosSize);
    if (!bytes) {
        // A larger file is still reported as a BIOS of the wrong size.
        std::error_code error;
        // These are the non-throwing overloads. If either reports an error, or the path is not a
        // regular file, read_file's own error is returned as is.
        const auto size = std::filesystem::file_size(path, error);
        if (!error && std::filesystem::is_regular_file(path, error) && size > kBiosSize) {
            return fail("{}: expected a {}-byte BIOS image, got {} bytes", path.string(), kBiosSize,
                        size);
        }
        return bytes;
    }
    // A successful capped read can still be shorter than kBiosSize, and that size is refused here.
    if (bytes->size() != kBiosSize) {
        return fail("{}: expected a {}-byte BIOS image, got {} bytes", path.string(), kBiosSize,
                    bytes->size());
    }
    return bytes;
}

}  // namespace zolvak::core
