// Dump writers: exact PPM, WAV and FIFO record bytes, and write failures.
#include "app/dump.hpp"
#include "support/bus_access.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/ppm.hpp"
#include "core/machine.hpp"
#include "ppu/ppu.hpp"
#include "run_binary.hpp"

namespace zolvak::app {
namespace {

// The encoders return bytes, so the expected text is turned into bytes for comparison.
std::vector<u8> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Dump, PpmHeaderAndChannelExpansion) {
    std::vector<u16> pixels(240 * 160, 0);
    // white, red 1, bit 15 alone, full green, full blue, red 16 and blue 1
    const u16 firsts[] = {0x7FFF, 0x0001, 0x8000, 0x03E0, 0x7C00, 0x0410};
    std::copy(std::begin(firsts), std::end(firsts), pixels.begin());
    pixels.back() = 0x7FFF;
    const std::vector<u8> ppm = encode_ppm(pixels, 240, 160);
    // 15 header bytes ("P6\n" + "240 160\n" + "255\n") plus 240 * 160 * 3 = 115200 RGB bytes.
    ASSERT_EQ(ppm.size(), 15u + 115200u);
    EXPECT_EQ(std::vector<u8>(ppm.begin(), ppm.begin() + 15), bytes_of("P6\n240 160\n255\n"));
    const std::vector<u8> body_start(ppm.begin() + 15, ppm.begin() + 15 + 18);
    // Each 5-bit channel c becomes (c << 3) | (c >> 2): 31 gives 255, red 1 gives 8, red 16 gives
    // 132, blue 1 gives 8. Bit 15 is dropped, so 0x8000 is black.
    EXPECT_EQ(body_start,
              (std::vector<u8>{255, 255, 255, 8, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 132, 0, 8}));
    // The last pixel, set to white, checks that the body reaches the end of the buffer.
    EXPECT_EQ(std::vector<u8>(ppm.end() - 3, ppm.end()), (std::vector<u8>{255, 255, 255}));
}

class FramePpm : public ::testing::Test {
protected:
    std::unique_ptr<core::Machine> machine = zolvak::testing::blank_machine(512);
    testing::TempDir dir;
};

TEST_F(FramePpm, WidthFollowsWideXAndSourceFollowsIt) {
    for (size_t i = 0; i < machine->bus.frame.size(); ++i) machine->bus.frame[i] = 0x001F;
    // Entry i's red channel is i % 32, so each pixel in the file shows which entry it came from.
    for (size_t i = 0; i < machine->bus.wide_frame.size(); ++i) {
        machine->bus.wide_frame[i] = static_cast<u16>(i % 32);
    }
    const std::string path = (dir.path() / "x.ppm").string();

    machine->bus.set_margins({0, 0});
    ASSERT_TRUE(write_frame_ppm(*machine, path).ok());
    std::string file = testing::slurp(path);
    ASSERT_EQ(file.size(), 15u + 240u * 160u * 3u);
    EXPECT_EQ(file.substr(0, 15), "P6\n240 160\n255\n");
    // With no margins the native frame is written, every pixel of it full red.
    EXPECT_EQ(static_cast<u8>(file[15 + 3 * 1000]), 255);  // native frame: all red

    // A margin of 22 on each side: 240 + 2 * 22 = 284 pixels wide.
    machine->bus.set_margins({22, 0});
    ASSERT_TRUE(write_frame_ppm(*machine, path).ok());
    file = testing::slurp(path);
    ASSERT_EQ(file.size(), 15u + 284u * 160u * 3u);
    EXPECT_EQ(file.substr(0, 15), "P6\n284 160\n255\n");
    // Widened frame packed with the picture's own width: pixel i is entry i.
    for (const size_t i : {size_t{0}, size_t{1}, size_t{283}, size_t{284}, size_t{284 * 160 - 1}}) {
        const u16 red = static_cast<u16>(i % 32);
        EXPECT_EQ(static_cast<u8>(file[15 + 3 * i]), (red << 3) | (red >> 2)) << i;
    }
    // With no path given, the call succeeds.
    EXPECT_TRUE(write_frame_ppm(*machine, std::nullopt).ok());
}

TEST_F(FramePpm, WriteFailureNamesThePath) {
    const std::string path = (dir.path() / "no-such-dir" / "x.ppm").string();
    const Status status = write_frame_ppm(*machine, path);
    ASSERT_FALSE(status.ok());
    // The error text is the path, then ": ", then the system's text, as format_path_error builds
    // it.
    EXPECT_EQ(status.error_text(), path + ": No such file or directory (os error 2)");
    EXPECT_EQ(error_to_string(status.error(), path), "No such file or directory (os error 2)");
    EXPECT_EQ(format_path_error("a/b", "gone"), "a/b: gone");
}

TEST(Dump, WavHeaderAndSamplesLittleEndian) {
    const s16 samples[] = {1, -2, 0x7FFF, -32768};
    // A 44-byte header: RIFF size 36 + 8, PCM format 1, 2 channels, 65536 Hz, 65536 * 4 = 262144
    // bytes/s, block 4, 16 bits, 8 data bytes. Then the samples little-endian: -2 is FE FF and
    // -32768 is 00 80.
    const std::vector<u8> expected =
        {
            'R', 'I', 'F', 'F',  44,   0,    0,    0,    'W',  'A', 'V',
            'E', 'f', 'm', 't',  ' ',  16,   0,    0,    0,    1,   0,
            2,   0,   0,   0,    1,    0,    0,    0,    4,    0,  // 65536 Hz, 262144 B/s
            4,   0,   16,  0,    'd',  'a',  't',  'a',  8,    0,   0,
            0,   1,   0,   0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80,
        };
    EXPECT_EQ(encode_wav(samples), expected);
    const std::vector<u8> empty = encode_wav({});
    ASSERT_EQ(empty.size(), 44u);
    // Without samples, the RIFF size is 36 and the data size at byte 40 is 0.
    EXPECT_EQ(empty[4], 36);
    EXPECT_EQ(empty[40], 0);
}

TEST(Dump, FloatSamplesSaturateAndTruncate) {
    const float inf = std::numeric_limits<float>::infinity();
    // Input is scaled by 32768, clamped to the s16 range and truncated toward zero: 0.5 gives
    // 16384, 1.0 gives 32768 clamped to 32767, -1.5/32768 gives -1, and -0.00001 gives 0. NaN maps
    // to 0.
    const std::pair<float, s16> cases[] = {
        {1.0f, 32767},          {-1.0f, -32768},   {0.5f, 16384},      {-0.5f, -16384},
        {-0.00001f, 0},         {0.99999f, 32767}, {2.0f, 32767},      {-1e30f, -32768},
        {inf, 32767},           {-inf, -32768},    {std::nanf(""), 0}, {1.5f / 32768.0f, 1},
        {-1.5f / 32768.0f, -1},
    };
    for (const auto& [in, out] : cases) {
        const float one[] = {in};
        EXPECT_EQ(f32_to_i16_samples(one), std::vector<s16>{out}) << in;
    }
}

TEST(Dump, FifoEventRecords) {
    const core::FifoEvent events[] = {{-1, 512}, {127, 70000}};
    // Five bytes per event: the s8 value, then the u32 little-endian. 512 is 00 02 00 00, and
    // 70000 = 0x11170 is 70 11 01 00.
    EXPECT_EQ(encode_fifo_events(events),
              (std::vector<u8>{0xFF, 0x00, 0x02, 0x00, 0x00, 0x7F, 0x70, 0x11, 0x01, 0x00}));
}

TEST(Dump, AudioDumpWritesItsFilesInOrder) {
    testing::TempDir dir;
    auto machine = zolvak::testing::blank_machine(512);
    AudioCollection audio;
    // The outputs are filled through the test access, standing for one frame of each stream.
    core::BusTestAccess::audio_out(machine->bus).mix = {1, 2, 3, 4};
    core::BusTestAccess::audio_out(machine->bus).psg = {5, 6};
    core::BusTestAccess::audio_out(machine->bus).fifo[1] = {{-1, 512}};
    core::BusTestAccess::audio_out(machine->bus).hle = {0.5f, -0.5f};
    ASSERT_TRUE(audio.take_frame(machine->bus, true, false).ok());
    EXPECT_TRUE(machine->bus.audio_out().mix.empty());
    EXPECT_EQ(machine->bus.audio_out().hle.size(), 2u);  // shadow output stays without the shadow

    const std::string prefix = (dir.path() / "a").string();
    ASSERT_TRUE(write_audio_dump(prefix, audio, machine->bus).ok());
    const s16 mixed[] = {1, 2, 3, 4};
    EXPECT_EQ(bytes_of(testing::slurp(prefix + ".mixed.wav")), encode_wav(mixed));
    // 44 header bytes plus two 16-bit samples gives 48.
    EXPECT_EQ(testing::slurp(prefix + ".psg.wav").size(), 48u);
    // Nothing was taken for hle in the first frame, so no hle file is written.
    EXPECT_FALSE(std::filesystem::exists(prefix + ".hle.wav"));
    // Both FIFO files are written, the empty one with zero bytes; fifo1 holds its single 5-byte
    // record.
    EXPECT_EQ(testing::slurp(prefix + ".fifo0.bin").size(), 0u);
    EXPECT_EQ(testing::slurp(prefix + ".fifo1.bin").size(), 5u);

    ASSERT_TRUE(audio.take_frame(machine->bus, false, true).ok());
    ASSERT_TRUE(write_audio_dump(prefix, audio, machine->bus).ok());
    // The two hle floats pass through the same conversion: ±0.5 gives ±16384.
    const s16 hle[] = {16384, -16384};
    EXPECT_EQ(bytes_of(testing::slurp(prefix + ".hle.wav")), encode_wav(hle));

    const std::string bad = (dir.path() / "none" / "a").string();
    // The error names mixed.wav, the first file of the dump, which shows the files are written in
    // order.
    EXPECT_EQ(write_audio_dump(bad, audio, machine->bus).error_text(),
              bad + ".mixed.wav: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zolvak::app
