#pragma once
// A private X server for one test: Xvfb on a display it picks itself, shut
// down (only that process) when the scope ends. Tests that need a real X11
// window start one of these instead of assuming a running display, and read
// windows back with `xwd`.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zolvak::testing {

// Ends a child process of the test (only that one) and reaps it.
inline void stop_child(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

class XvfbServer {
public:
    // Starts Xvfb with one 24-bit screen; `ok()` is false when it could not
    // start (not installed, or it failed).
    explicit XvfbServer(const std::string& screen = "1280x800x24") {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return;
        }
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XvfbServer() { stop_child(pid_); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A window's contents as 0x00RRGGBB pixels, read from `xwd` output. On a
// screen of fewer than 8 bits per channel each channel keeps its top bits
// (a 5-bit red 0x1F reads 0xF8).
struct XwdImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

// The channel of pixel value `v` under `mask`, widened to 8 bits.
inline std::uint32_t pixel_channel(std::uint32_t v, std::uint32_t mask) {
    if (mask == 0) return 0u;
    while ((mask & 1) == 0) {
        mask >>= 1;
        v >>= 1;
    }
    int width = 0;
    for (std::uint32_t m = mask; m != 0; m >>= 1) ++width;
    v &= mask;
    return width >= 8 ? v >> (width - 8) : v << (8 - width);
}

// Parses an XWD (version 7) dump of a TrueColor window of 16 or 32 bits per
// pixel; none for anything else.
inline std::optional<XwdImage> parse_xwd(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    auto field = [&](std::size_t i) -> std::uint32_t {
        const auto* p = data + i * 4;
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
               (std::uint32_t{p[2]} << 8) | p[3];
    };
    if (bytes.size() < 100) return std::nullopt;
    const std::uint32_t header_size = field(0);
    const std::uint32_t bits = field(11);
    if (field(1) != 7 || field(2) != 2 || (bits != 32 && bits != 16)) return std::nullopt;
    const std::uint32_t bytes_per_pixel = bits / 8;
    XwdImage image;
    image.width = field(4);
    image.height = field(5);
    const std::uint32_t byte_order = field(7);  // 0: least significant byte first
    const std::uint32_t line = field(12);
    const std::uint32_t masks[3] = {field(14), field(15), field(16)};
    const std::uint32_t colours = field(19);
    const std::size_t start = header_size + std::size_t{colours} * 12;
    if (bytes.size() < start + std::size_t{line} * image.height) return std::nullopt;
    image.pixels.resize(std::size_t{image.width} * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const unsigned char* p = data + start + std::size_t{y} * line + x * bytes_per_pixel;
            std::uint32_t v = 0;
            for (std::uint32_t i = 0; i < bytes_per_pixel; ++i) {
                const std::uint32_t b = byte_order == 0 ? p[bytes_per_pixel - 1 - i] : p[i];
                v = (v << 8) | b;
            }
            image.pixels[std::size_t{y} * image.width + x] = (pixel_channel(v, masks[0]) << 16) |
                                                             (pixel_channel(v, masks[1]) << 8) |
                                                             pixel_channel(v, masks[2]);
        }
    }
    return image;
}

}  // namespace zolvak::testing
