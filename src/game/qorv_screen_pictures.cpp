// Frame setup, full-screen pictures: the world picture, the repeating
// pattern screens and the curved panel screen with its sky colours.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <cmath>

#include "common/assert.hpp"
#include "game/qorv_addresses.hpp"
#include "game/qorv_screen_analysis.hpp"

namespace zolvak::game::qorv_screens {

namespace {

// Full-screen pictures.
constexpr u16 kPictureBg0Cnt = 0x8A01;
constexpr u16 kPictureBg1Cnt = 0x8C0A;

// A BG0/BG1 control pair, together with the map address whose 64 by 32 entries must all follow
// kPattern.
struct PatternScreen {
    u16 bg0cnt;
    u16 bg1cnt;
    u32 map;
};

constexpr std::array<PatternScreen, 2> kPatternScreens{{
    {0xAE0B, 0xAC0A, 0x7000},
    {0xAD0B, 0xAC09, 0x6800},
}};

// The pattern repeats every 2 rows and 4 columns. Example: row 1, column 6 uses index (1 & 1) * 4
// + (6 & 3) = 6.
constexpr std::array<u16, 8> kPattern{0xA03C, 0xA03D, 0xA43D, 0xA43C,
                                      0xA83C, 0xA83D, 0xAC3D, 0xAC3C};

// The curved panel screen: two 64-row maps (BG0's in `kMapBlock`, BG1's
// here) of which 44 rows are shown.
constexpr u32 kCurvedBg1Map = 0x6000;
constexpr u32 kCurvedTileRows = 44;
// Only VRAM below this offset, the palette and the blend registers are hashed.
constexpr u32 kCurvedHashedVram = 0x7000;

// SipHash-1-3 with zero keys: a change detector for the curved screen's
// inputs, not a digest.
class InputHash {
public:
    // The MAC algorithm is fetched once per process (static local), while each InputHash owns its
    // own context. Each object is fed by add() and read once by finish(). A failed OpenSSL call
    // stops at its assert.
    InputHash() {
        static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
        ZOLVAK_ASSERT(mac != nullptr, "SipHash unavailable");
        ctx_ = EVP_MAC_CTX_new(mac);
        ZOLVAK_ASSERT(ctx_ != nullptr, "SipHash context");
        unsigned int c_rounds = 1, d_rounds = 3;
        size_t size = 8;
        const std::array<unsigned char, 16> key{};
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                                     OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
                                     OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                                     OSSL_PARAM_construct_end()};
        ZOLVAK_ASSERT(EVP_MAC_init(ctx_, key.data(), key.size(), params) == 1, "SipHash init");
    }
    ~InputHash() { EVP_MAC_CTX_free(ctx_); }
    InputHash(const InputHash&) = delete;
    InputHash& operator=(const InputHash&) = delete;

    void add(std::span<const u8> bytes) {
        ZOLVAK_ASSERT(EVP_MAC_update(ctx_, bytes.data(), bytes.size()) == 1, "SipHash update");
    }
    u64 finish() {
        std::array<unsigned char, 8> out{};
        size_t len = 0;
        ZOLVAK_ASSERT(EVP_MAC_final(ctx_, out.data(), &len, out.size()) == 1 && len == 8,
                      "SipHash final");
        u64 v = 0;
        // The 8 output bytes are assembled little-endian, so the value does not depend on host
        // byte order.
        for (std::size_t i = 0; i < 8; ++i) v |= static_cast<u64>(out[i]) << (8 * i);
        return v;
    }

private:
    EVP_MAC_CTX* ctx_ = nullptr;
};

// One 5-bit channel of a 15-bit colour. Shifts 0, 5 and 10 select red, green and blue.
u32 ch(u16 c, u32 shift) {
    return (c >> shift) & 31;
}

}  // namespace

// A full-screen picture: BG0 numbered in reading order, or a repeating pattern.
void FrameSetup::full_screen_picture() {
    // The flag is cleared first, so every early return leaves it off.
    line_.bg0_fills_frame = 0;
    if (!gates_.both() || (ppu::dispcnt(bus_) & 0x187) != 0x100) return;
    const u16 c0 = ppu::bgcnt(bus_, 0), c1 = ppu::bgcnt(bus_, 1);
    if (c0 == kPictureBg0Cnt && c1 == kPictureBg1Cnt) {
        // One tile per cell, numbered in reading order.
        for (u32 row = 0; row < 20; ++row) {
            for (u32 col = 0; col < 30; ++col) {
                // Every visible 30 by 20 cell must hold its reading-order tile number. For
                // example, cell (row 2, column 5) needs tile 65. The first mismatch returns.
                if ((map(kMapBlock, row, col) & 0x3FF) != row * 30 + col) return;
            }
        }
        line_.bg0_fills_frame = 1;
        return;
    }
    for (const PatternScreen& p : kPatternScreens) {
        if (c0 != p.bg0cnt || c1 != p.bg1cnt) continue;
        for (u32 row = 0; row < 64; ++row) {
            for (u32 col = 0; col < 32; ++col) {
                // One mismatch returns at once, without trying the other pattern screen.
                if (map(p.map, row, col) != kPattern[(row & 1) * 4 + (col & 3)]) return;
            }
        }
        line_.bg0_fills_frame = 1;
        return;
    }
}

// The curved panel screen and the average colours of its sky.
void FrameSetup::curved_screen() {
    // The screen qualifies only when columns 30 and 31 of the first 44 rows are entry 0 in both
    // BG0's and BG1's maps.
    bool on = is_stage_layer_alt(bus_, 0) && gates_.first;
    for (u32 row = 0; on && row < kCurvedTileRows; ++row) {
        for (u32 col = 30; col < 32; ++col) {
            if (map(kMapBlock, row, col) != 0 || map(kCurvedBg1Map, row, col) != 0) {
                on = false;
            }
        }
    }
    st_.curved_screen = on ? 1 : 0;
    if (!on) return;

    InputHash hash;
    hash.add(std::span<const u8>(bus_.vram).first(kCurvedHashedVram));
    hash.add(std::span<const u8>(bus_.palette).first(512));
    hash.add(std::span<const u8>(bus_.io).subspan(core::kIoBldCnt, 4));
    const u64 h = hash.finish();
    // If the hash is unchanged and the cache is full size, the recount is skipped and
    // curved_colours and curved_cache keep their values.
    if (h == st_.curved_hash && st_.curved_cache.size() == kCurvedCacheEntries) return;

    const u16 alpha = bus_.io_regs().bldalpha();
    // Both blend weights are capped at 16, since the blend below treats them as sixteenths.
    const u32 eva = std::min<u32>(alpha & 31, 16), evb = std::min<u32>((alpha >> 8) & 31, 16);
    std::array<std::array<u64, 3>, 3> sums{};  // BG0, BG1, blend
    u64 n = 0;
    for (u32 row = 0; row < kCurvedTileRows; ++row) {
        for (u32 col = 0; col < 30; ++col) {
            const u16 c1 = ppu::sample_bg_pixel(bus_, 1, 8 * col, 8 * row);
            // A cell counts as sky only when BG1's pixel at its top-left corner has green and blue
            // each more than 3 above red. Example: red 4, green 10, blue 12 counts, but green 7
            // would not.
            if (!(ch(c1, 5) > ch(c1, 0) + 3 && ch(c1, 10) > ch(c1, 0) + 3)) continue;
            const u16 c0 = ppu::sample_bg_pixel(bus_, 0, 8 * col, 8 * row);
            for (u32 k = 0; k < 3; ++k) {
                const u32 a = ch(c0, 5 * k), b = ch(c1, 5 * k);
                sums[0][k] += a;
                sums[1][k] += b;
                // Example: a = 8, b = 20, eva = 12, evb = 4 gives (240 + 32) >> 4 = 17.
                sums[2][k] += std::min<u32>((b * eva + a * evb) >> 4, 31);
            }
            ++n;
        }
    }
    if (n == 0) {
        // With no sky cell, all three colours take BG0's pixel at (0, 0).
        st_.curved_colours.fill(ppu::sample_bg_pixel(bus_, 0, 0, 0));
    } else {
        for (std::size_t i = 0; i < 3; ++i) {
            u16 c = 0;
            for (u32 k = 0; k < 3; ++k) {
                // Each channel average is rounded to nearest. Example: sum 25 over n = 4 gives (25
                // + 2) / 4 = 6.
                c |= static_cast<u16>(((sums[i][k] + n / 2) / n) << (5 * k));
            }
            st_.curved_colours[i] = c;
        }
    }
    st_.curved_hash = h;
    // Every cache entry is invalidated whenever the inputs change.
    st_.curved_cache.assign(kCurvedCacheEntries, 0xFFFF);
}

}  // namespace zolvak::game::qorv_screens
