#pragma once
// Test support: turns discovered blocks into C units, compiles them with the
// system C compiler (strict warnings) into a shared object and loads it.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "support/fixtures.hpp"
#include "translator/c_interface.hpp"
#include "translator/discovery.hpp"
#include "translator/native_library.hpp"

namespace zolvak::translator::testing {

using zolvak::testing::TempDir;

// The C compilers to check against: "cc", and "clang" when it is on PATH.
std::vector<std::string> c_compilers();

// The strict flags every unit must compile cleanly with.
std::vector<std::string> strict_flags();

// Stand-alone block functions spread over `unit_count` units (each with the
// prelude); the last one also holds the block table.
std::vector<std::string> emit_units(const CodeMap& blocks, const CodeImage& image,
                                    std::size_t unit_count);

// Compiles one unit file into an object (-fPIC) with the strict flags.
Status compile_object(const std::string& compiler, const std::filesystem::path& c_path,
                      const std::filesystem::path& object);

// A loaded shared object built from C units.
class NativeLib {
public:
    static Result<NativeLib> build(const std::vector<std::string>& units,
                                   const std::filesystem::path& dir, const std::string& compiler);
    NativeLib(NativeLib&& other) noexcept;
    NativeLib& operator=(NativeLib&&) = delete;
    ~NativeLib();

    // The block for an entry key, or an empty entry.
    BlockEntry find(u32 key) const;
    u64 count() const { return count_; }

private:
    NativeLib() = default;
    void* handle_ = nullptr;
    const ZcgBlock* rows_ = nullptr;
    u64 count_ = 0;
};

}  // namespace zolvak::translator::testing
