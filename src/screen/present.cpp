/*
 * Presents the emulator's frame through OpenGL ES 3 on an SDL window that was created for OpenGL.
 * `GpuPresenter::create` makes the context, checks the adapter's version, its texture limit and an
 * 8-bit back buffer, and links the interface-layer program; each screen-pass variant (one per
 * scale mode, without and with the grid) is linked only when first drawn. Every draw uploads the
 * frame into a source texture that only grows, writes the grid block, clears to black and draws
 * one full-window triangle. Then each visible interface layer is drawn over it under a scissor.
 * `set_ui_layers` must run before the draw it should affect; it hides every slot, then uploads
 * only the textures whose contents changed. The public methods that touch GL first make the
 * context current.
 */
#include "screen/present.hpp"

#include "common/assert.hpp"

#include <GLES3/gl3.h>
#include <SDL.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <fmt/format.h>

namespace zolvak::screen {
namespace {

// The colour-table texture has one texel per table entry: 256 x 128 = 32,768, the count
// `set_ui_layers` asserts for `frame.lut`.
constexpr u32 kLutColumns = 256;
constexpr u32 kLutRows = 128;

// The 80-byte "UiParams" block of the layer program.
struct UiLayerParams {
    // Five vec4 members, 5 x 16 = 80 bytes, in the order the layer program's std140 block expects;
    // `upload` fills every member but `flags`, whose only set slot is `flags[0]`.
    float rect[4];
    float clip[4];
    float world_view[4];
    float flags[4];
    float world_rect[4];
};
static_assert(sizeof(UiLayerParams) == 80);

// Half-open box of non-transparent texels; it starts inverted (x0 at the plane width, x1 at 0), so
// it reads as empty until some texel widens it.
struct Bounds {
    u32 x0 = ppu::kPlaneWidth, y0 = ppu::kPlaneHeight, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The reported length counts the terminator; the buffer has at least one byte so `data()` is
// writable when the length is 0, and `strlen` trims the terminator back off.
std::string shader_log(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    return log;
}

// Empty pieces, such as absent defines, are dropped, and explicit lengths are passed, so no piece
// needs a NUL terminator; on failure the shader is deleted and the info log becomes the error.
Result<GLuint> compile(GLenum kind, std::initializer_list<std::string_view> pieces,
                       std::string_view name) {
    const GLuint shader = glCreateShader(kind);
    std::vector<const char*> sources;
    std::vector<GLint> lengths;
    for (std::string_view piece : pieces) {
        if (piece.empty()) continue;
        sources.push_back(piece.data());
        lengths.push_back(static_cast<GLint>(piece.size()));
    }
    glShaderSource(shader, static_cast<GLsizei>(sources.size()), sources.data(), lengths.data());
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::string log = shader_log(shader);
        glDeleteShader(shader);
        return fail("graphics device: shader {}: {}", name, log);
    }
    return shader;
}

// Every program pairs the shared full-window vertex shader with a fragment shader built from
// prelude, defines and body; the shaders are deleted right after linking, since the program keeps
// what it needs, and a failed link is deleted and reported with its log.
Result<GLuint> link_program(std::string_view fragment, std::string_view name,
                            std::string_view defines = {}) {
    auto vs = compile(GL_VERTEX_SHADER, {kFullWindowVertexShader}, name);
    if (!vs) return vs.error();
    auto fs = compile(GL_FRAGMENT_SHADER, {kFragmentPrelude, defines, fragment}, name);
    if (!fs) {
        glDeleteShader(*vs);
        return fs.error();
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, *vs);
    glAttachShader(program, *fs);
    glLinkProgram(program);
    glDeleteShader(*vs);
    glDeleteShader(*fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
        glGetProgramInfoLog(program, length, nullptr, log.data());
        log.resize(std::strlen(log.c_str()));
        glDeleteProgram(program);
        return fail("graphics device: program {}: {}", name, log);
    }
    return program;
}

// Integer textures are incomplete with any filter but nearest; the float
// ones are read with texelFetch only, so nearest serves them too.
GLuint make_texture(GLenum internal, u32 w, u32 h) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Storage is immutable with one level, so a change of size needs a new texture rather than a
    // re-specification.
    glTexStorage2D(GL_TEXTURE_2D, 1, internal, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    return texture;
}

GLuint make_uniform_buffer(std::size_t bytes) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    // The storage starts undefined; every later write goes through `write_uniform_buffer`, which
    // overwrites it from offset 0.
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
    return buffer;
}

void write_uniform_buffer(GLuint buffer, const void* data, std::size_t bytes) {
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
}

std::string gl_text(GLenum name) {
    // `glGetString` returns null on error, which becomes "unknown" here.
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? text : "unknown";
}

// Software rasterisers run the whole pipeline on the CPU; the adapter line
// says so, the presenter accepts them all the same.
bool software_renderer(const std::string& renderer) {
    // A substring test, so any renderer string that contains one of these names counts as
    // software.
    for (const char* name : {"llvmpipe", "softpipe", "swrast"}) {
        if (renderer.find(name) != std::string::npos) return true;
    }
    return false;
}

std::array<float, 4> as_array(const UiRect& r) {
    return {r.x, r.y, r.w, r.h};
}

// Equal only for the same length and identical bytes; two empty spans are equal without calling
// `memcmp` on possibly null data.
template <class T>
bool same_contents(const std::vector<T>& cached, std::span<const T> fresh) {
    return cached.size() == fresh.size() &&
           (fresh.empty() || std::memcmp(cached.data(), fresh.data(), fresh.size_bytes()) == 0);
}

// One interface-layer slot: its textures, block and caches.
struct UiLayerGpu {
    GLuint ui = 0, world = 0, lut = 0, params = 0;
    u32 world_w = 0, world_h = 0;
    std::vector<SidePixel> cached_ui;
    std::vector<u16> cached_world;
    std::vector<Rgba8> cached_lut;
    Bounds bounds;
    UiPlacement placement;
    // Set when some non-transparent texel has a nonzero `below`, meaning the layer shows the raw
    // world picture; the world texture is uploaded only then.
    bool needs_world = false;
    // Cleared for every slot at each `set_ui_layers` call and set again only by `upload`, so a
    // slot that got no frame is skipped by `draw` yet keeps its textures and caches.
    bool visible = false;

    // Needs the presenter's context current, as `set_ui_layers` makes it before creating a slot.
    UiLayerGpu() {
        ui = make_texture(GL_RGBA8UI, ppu::kPlaneWidth, ppu::kPlaneHeight);
        lut = make_texture(GL_RGBA8, kLutColumns, kLutRows);
        params = make_uniform_buffer(sizeof(UiLayerParams));
    }
    UiLayerGpu(const UiLayerGpu&) = delete;
    UiLayerGpu& operator=(const UiLayerGpu&) = delete;
    // `world` may still be 0 here; GL ignores the name 0 in deletes.
    ~UiLayerGpu() {
        const std::array<GLuint, 3> textures{ui, world, lut};
        glDeleteTextures(3, textures.data());
        glDeleteBuffers(1, &params);
    }

    // Recreates the texture only when the size changes. A 0 x 0 world gets a 1 x 1 texture but
    // keeps `world_w` = 0, so `upload` finds no texels to send.
    void bind(u32 w, u32 h) {
        if (world != 0 && w == world_w && h == world_h) return;
        if (world != 0) glDeleteTextures(1, &world);
        world = make_texture(GL_R16UI, std::max(w, 1u), std::max(h, 1u));
        world_w = w;
        world_h = h;
        // A new texture holds nothing of the old picture.
        cached_world.clear();
    }

    // The interface plane, the world picture and the colour table are each compared with their
    // cache and sent only when they differ. The bounds and `needs_world` are rescanned only when
    // the plane changes; for example, a lone opaque texel at index 481 gives x = 1, y = 1 and
    // bounds (1, 1, 2, 2).
    void upload(const UiLayerFrame& frame, bool srgb_surface) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (!same_contents(cached_ui, frame.ui)) {
            glBindTexture(GL_TEXTURE_2D, ui);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ppu::kPlaneWidth, ppu::kPlaneHeight,
                            GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, frame.ui.data());
            cached_ui.assign(frame.ui.begin(), frame.ui.end());
            bounds = Bounds{};
            needs_world = false;
            for (std::size_t i = 0; i < cached_ui.size(); ++i) {
                const SidePixel t = cached_ui[i];
                if (texel_transparent(t)) continue;
                const auto x = static_cast<u32>(i % ppu::kPlaneWidth);
                const auto y = static_cast<u32>(i / ppu::kPlaneWidth);
                bounds.x0 = std::min(bounds.x0, x);
                bounds.y0 = std::min(bounds.y0, y);
                bounds.x1 = std::max(bounds.x1, x + 1);
                bounds.y1 = std::max(bounds.y1, y + 1);
                if (t.below != 0) needs_world = true;
            }
        }
        // Only the first `world_w * world_h` texels are compared and sent; `set_ui_layers` asserts
        // that `raw_world` holds at least that many.
        const std::size_t world_texels = static_cast<std::size_t>(world_w) * world_h;
        const auto world_used = frame.raw_world.first(world_texels);
        if (needs_world && world_texels > 0 && !same_contents(cached_world, world_used)) {
            glBindTexture(GL_TEXTURE_2D, world);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(world_w),
                            static_cast<GLsizei>(world_h), GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                            world_used.data());
            cached_world.assign(world_used.begin(), world_used.end());
        }
        if (!same_contents(cached_lut, frame.lut)) {
            glBindTexture(GL_TEXTURE_2D, lut);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kLutColumns, kLutRows, GL_RGBA,
                            GL_UNSIGNED_BYTE, frame.lut.data());
            cached_lut.assign(frame.lut.begin(), frame.lut.end());
        }
        // The parameter block is rebuilt and written on every call, because placement and world
        // view can change while the textures stay the same.
        UiLayerParams p{};
        const auto rect = as_array(frame.placement.rect);
        const auto clip = as_array(frame.placement.clip);
        const auto view = as_array(frame.world_view);
        const auto where = as_array(frame.world_rect);
        std::copy(rect.begin(), rect.end(), p.rect);
        std::copy(clip.begin(), clip.end(), p.clip);
        std::copy(view.begin(), view.end(), p.world_view);
        std::copy(where.begin(), where.end(), p.world_rect);
        p.flags[0] = srgb_surface ? 1.0f : 0.0f;
        write_uniform_buffer(params, &p, sizeof p);
        placement = frame.placement;
        visible = true;
    }

    // Only the bounding box of the non-transparent texels is rasterised.
    void draw(GLuint program, u32 surface_w, u32 surface_h) const {
        if (!visible || bounds.empty()) return;
        const UiRect& r = placement.rect;
        const UiRect& c = placement.clip;
        const float fx0 = std::floor(std::max(bounds.x0 / 480.0f * r.w + r.x, c.x));
        const float fy0 = std::floor(std::max(bounds.y0 / 160.0f * r.h + r.y, c.y));
        const float fx1 = std::ceil(std::min(bounds.x1 / 480.0f * r.w + r.x, c.x + c.w));
        const float fy1 = std::ceil(std::min(bounds.y1 / 160.0f * r.h + r.y, c.y + c.h));
        const auto limit = [](float v, u32 end) {
            return static_cast<s64>(std::clamp(v, 0.0f, static_cast<float>(end)));
        };
        const s64 x0 = limit(fx0, surface_w), y0 = limit(fy0, surface_h);
        const s64 x1 = limit(fx1, surface_w), y1 = limit(fy1, surface_h);
        // An empty result, such as a panel fully clipped or off the surface, draws nothing and
        // leaves the scissor test untouched.
        if (x0 >= x1 || y0 >= y1) return;
        // GL numbers scissor rows from the bottom.
        glScissor(static_cast<GLint>(x0), static_cast<GLint>(surface_h - y1),
                  static_cast<GLsizei>(x1 - x0), static_cast<GLsizei>(y1 - y0));
        glEnable(GL_SCISSOR_TEST);
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, ui);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, world);
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, lut);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, params);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glDisable(GL_SCISSOR_TEST);
    }
};

// The screen pass's variants: one per scale mode, without and with the grid.
constexpr std::size_t kScaleModes = 4;
constexpr std::size_t kScreenVariants = 2 * kScaleModes;

// Scale mode modulo 4, plus 4 when the grid is drawn: mode 2 with the grid gives variant 6.
std::size_t screen_variant(const GridSettings& grid) {
    return static_cast<std::size_t>(grid.scale_mode) % kScaleModes +
           (screen_grid_drawn(grid) ? kScaleModes : 0);
}

struct ScreenProgram {
    GLuint program = 0;
    // The location of `surface_h` stays -1 until linking; GL ignores `glUniform1f` at location -1.
    GLint surface_h = -1;
};

}  // namespace

struct GpuPresenter::Impl {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    std::array<ScreenProgram, kScreenVariants> screen_programs{};
    GLuint ui_program = 0;
    bool cpu_rasteriser = false;
    GLuint vertex_array = 0;
    GLuint source = 0;  // "screen-src"
    GLuint params = 0;  // "screen-params"
    // The layer program's `surface_h` location, set once for all layers before they are drawn.
    GLint ui_surface_h = -1;
    // The size of the source texture, which only grows; a frame may fill just its top-left part.
    u32 texture_w = 0, texture_h = 0;
    // Never below 1, even for a zero-sized window, so scissor and viewport arithmetic keep a
    // positive size.
    u32 surface_w = 1, surface_h = 1;
    bool srgb_surface = false;
    bool vsync_active = false;
    // Slot i belongs to frame index i of `set_ui_layers`; it stays null until that index first
    // carries a frame.
    std::vector<std::unique_ptr<UiLayerGpu>> layers;

    // The context is made current so that every delete reaches it, and the layers go first because
    // their destructors issue GL calls.
    ~Impl() {
        if (!context) return;
        SDL_GL_MakeCurrent(window, context);
        layers.clear();
        glDeleteTextures(1, &source);
        glDeleteBuffers(1, &params);
        glDeleteVertexArrays(1, &vertex_array);
        for (const ScreenProgram& screen : screen_programs) glDeleteProgram(screen.program);
        glDeleteProgram(ui_program);
        SDL_GL_DeleteContext(context);
    }

    Status make_current() {
        if (SDL_GL_MakeCurrent(window, context) != 0) return fail("surface: {}", SDL_GetError());
        return {};
    }

    // The old texture is discarded without copying; each draw uploads its whole frame, so nothing
    // is lost.
    Status grow_source(u32 w, u32 h) {
        if (w > kGpuTextureLimit || h > kGpuTextureLimit) {
            return fail("UI texture exceeds device limits");
        }
        if (source != 0) glDeleteTextures(1, &source);
        source = make_texture(GL_RGBA8, w, h);
        texture_w = w;
        texture_h = h;
        return {};
    }

    Status draw(std::span<const Rgba8> frame, u32 frame_w, u32 frame_h, u32 window_w, u32 window_h,
                const GridSettings& grid, const ViewRect& view);

    // Steps of GpuPresenter::create, each with the context current.
    Status check_adapter();
    Status check_surface(bool vsync);
    Status link_programs();
    // The screen pass's program of a variant (`screen_variant`), linked when
    // first asked for.
    Result<const ScreenProgram*> screen_program(std::size_t v);
};

// These attributes take effect only if set before `SDL_GL_CreateContext`: an ES 3.0 context with 8
// bits for red, green and blue, double-buffered.
void prepare_gpu_window() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

Status GpuPresenter::Impl::check_adapter() {
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    // Querying `GL_MAJOR_VERSION` raises an error on contexts older than 3, so pending errors are
    // drained here instead of failing the final check in `create`.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (major < 3)
        return fail("no graphics adapter: {} offers no OpenGL ES 3", gl_text(GL_VERSION));

    const std::string renderer = gl_text(GL_RENDERER);
    cpu_rasteriser = software_renderer(renderer);
    std::fprintf(stderr, "%s",
                 fmt::format("video: adapter={} backend=OpenGL ES type={} driver={} ({})\n",
                             renderer, software_renderer(renderer) ? "Cpu" : "Gpu",
                             gl_text(GL_VENDOR), gl_text(GL_VERSION))
                     .c_str());

    // `grow_source` and the timing window both rely on textures up to `kGpuTextureLimit` per side,
    // so a smaller device limit is refused up front.
    GLint max_texture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
    if (max_texture < static_cast<GLint>(kGpuTextureLimit)) {
        return fail("graphics device: 2D textures limited to {} texels", max_texture);
    }
    return {};
}

Status GpuPresenter::Impl::check_surface(bool vsync) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::array<GLint, 4> bits{};
    const std::array<GLenum, 4> channels{
        GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
        GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE};
    for (std::size_t i = 0; i < channels.size(); ++i) {
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK, channels[i], &bits[i]);
    }
    if (bits[0] < 8 || bits[1] < 8 || bits[2] < 8) {
        return fail("no 8-bit surface format in [R{}G{}B{}A{}]", bits[0], bits[1], bits[2],
                    bits[3]);
    }
    // If the encoding query is unsupported, `encoding` keeps `GL_LINEAR`, so the surface counts as
    // non-sRGB; the error it may raise is drained below.
    GLint encoding = GL_LINEAR;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK,
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    srgb_surface = encoding == GL_SRGB;
    while (glGetError() != GL_NO_ERROR) {
    }

    // True only when vsync was asked for and the driver accepted the swap interval.
    vsync_active = SDL_GL_SetSwapInterval(vsync ? 1 : 0) == 0 && vsync;
    return {};
}

Result<const ScreenProgram*> GpuPresenter::Impl::screen_program(std::size_t v) {
    ScreenProgram& variant = screen_programs[v];
    if (variant.program != 0) return &variant;
    // Linked on first use: a session draws with one variant until the
    // player changes the scaling or the grid, and linking all of them at
    // the start would hold up the first picture for programs it never uses.
    const auto mode = static_cast<ScaleMode>(v % kScaleModes);
    const std::string defines = screen_grid_defines(mode, v >= kScaleModes);
    auto screen = link_program(kScreenGridFragmentShader, "screen-grid", defines);
    if (!screen) return screen.error();
    variant.program = *screen;
    // Its sampler unit and block binding are fixed once: the screen pass
    // reads unit 0 and block 0.
    glUseProgram(variant.program);
    glUniform1i(glGetUniformLocation(variant.program, "src"), 0);
    glUniformBlockBinding(variant.program, glGetUniformBlockIndex(variant.program, "Params"), 0);
    // Read back per variant because each variant is a separate program.
    variant.surface_h = glGetUniformLocation(variant.program, "surface_h");
    return &variant;
}

Status GpuPresenter::Impl::link_programs() {
    // The layers read units 0-2 and block 1.
    auto ui = link_program(kNativeUiFragmentShader, "native-ui");
    if (!ui) return ui.error();
    ui_program = *ui;
    // The layer program's sampler units and block binding never change, so they are fixed once
    // here; `UiLayerGpu::draw` binds its textures to the same units.
    glUseProgram(ui_program);
    glUniform1i(glGetUniformLocation(ui_program, "ui"), 0);
    glUniform1i(glGetUniformLocation(ui_program, "world"), 1);
    glUniform1i(glGetUniformLocation(ui_program, "colors"), 2);
    glUniformBlockBinding(ui_program, glGetUniformBlockIndex(ui_program, "UiParams"), 1);
    ui_surface_h = glGetUniformLocation(ui_program, "surface_h");
    return {};
}

// The steps run in a fixed order: window check, context attributes, context, making it current,
// adapter, software refusal, surface, programs, then the vertex array, grid block and source
// texture. An early return destroys `impl`, whose destructor deletes the context.
Result<GpuPresenter> GpuPresenter::create(SDL_Window* window, u32 texture_w, u32 texture_h,
                                          bool vsync, bool refuse_cpu_rasteriser) {
    if (window == nullptr) return fail("surface: no window");
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) == 0) {
        return fail("surface: the window was not created for OpenGL");
    }
    prepare_gpu_window();
    auto impl = std::make_unique<Impl>();
    impl->window = window;
    impl->context = SDL_GL_CreateContext(window);
    if (!impl->context) return fail("no graphics adapter: {}", SDL_GetError());
    if (auto current = impl->make_current(); !current) return current.error();

    if (auto adapter = impl->check_adapter(); !adapter) return adapter.error();
    if (refuse_cpu_rasteriser && impl->cpu_rasteriser) {
        return fail("the adapter draws on the CPU, whose processors are all busy");
    }
    if (auto surface = impl->check_surface(vsync); !surface) return surface.error();
    if (auto programs = impl->link_programs(); !programs) return programs.error();

    glGenVertexArrays(1, &impl->vertex_array);
    impl->params = make_uniform_buffer(sizeof(GridParams));
    // A zero texture size is raised to 1 so that the texture always exists.
    if (auto grown = impl->grow_source(std::max(texture_w, 1u), std::max(texture_h, 1u)); !grown) {
        return grown.error();
    }
    // Catches any GL error left by setup steps that are not checked one by one.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        return fail("graphics device: GL error 0x{:04x}", error);
    }
    return GpuPresenter(std::move(impl));
}

GpuPresenter::GpuPresenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GpuPresenter::GpuPresenter(GpuPresenter&&) noexcept = default;
GpuPresenter& GpuPresenter::operator=(GpuPresenter&&) noexcept = default;
GpuPresenter::~GpuPresenter() = default;

Status GpuPresenter::Impl::draw(std::span<const Rgba8> frame, u32 frame_w, u32 frame_h,
                                u32 window_w, u32 window_h, const GridSettings& grid,
                                const ViewRect& view) {
    // A zero frame size is treated as 1; the frame must still hold `fw * fh` pixels.
    const u32 fw = std::max(frame_w, 1u), fh = std::max(frame_h, 1u);
    ZOLVAK_ASSERT(frame.size() >= static_cast<std::size_t>(fw) * fh, "frame shorter than its size");
    if (auto current = make_current(); !current) return current;
    surface_w = std::max(window_w, 1u);
    surface_h = std::max(window_h, 1u);

    // Each side grows to the larger of old and new: a 240 x 160 texture given a 256 x 160 frame
    // becomes 256 x 160.
    if (fw > texture_w || fh > texture_h) {
        if (auto grown = grow_source(std::max(texture_w, fw), std::max(texture_h, fh)); !grown) {
            return grown;
        }
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A row length of 0 means rows are packed at `fw` pixels; only the `fw x fh` corner is
    // overwritten, and the grid block is told that size through `make_grid_params`.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, source);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(fw), static_cast<GLsizei>(fh),
                    GL_RGBA, GL_UNSIGNED_BYTE, frame.data());

    const GridParams block =
        make_grid_params(fw, fh, surface_w, surface_h, grid, view, srgb_surface);
    write_uniform_buffer(params, &block, sizeof block);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(surface_w), static_cast<GLsizei>(surface_h));
    // Blending, depth and scissor are turned off for the screen pass and stay off for the layers,
    // apart from the scissor each layer enables and disables itself.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindVertexArray(vertex_array);
    // The first draw with a new scale mode or grid setting links its variant here.
    const Result<const ScreenProgram*> screen = screen_program(screen_variant(grid));
    if (!screen) return screen.error();
    glUseProgram((*screen)->program);
    glUniform1f((*screen)->surface_h, static_cast<float>(surface_h));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, params);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    glUseProgram(ui_program);
    glUniform1f(ui_surface_h, static_cast<float>(surface_h));
    // Layers draw in slot order, so a later slot covers an earlier one where they overlap.
    for (const auto& layer : layers) {
        if (layer) layer->draw(ui_program, surface_w, surface_h);
    }
    // Reports the first GL error raised since the last check, from any step of this draw.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        return fail("graphics: GL error 0x{:04x}", error);
    }
    return {};
}

Status GpuPresenter::draw(std::span<const Rgba8> frame, u32 frame_w, u32 frame_h, u32 window_w,
                          u32 window_h, const GridSettings& grid, const ViewRect& view) {
    return impl_->draw(frame, frame_w, frame_h, window_w, window_h, grid, view);
}

Status GpuPresenter::present(std::span<const Rgba8> frame, u32 frame_w, u32 frame_h, u32 window_w,
                             u32 window_h, const GridSettings& grid, const ViewRect& view) {
    // The swap happens only after a successful draw, so a failed frame never shows a half-drawn
    // buffer.
    if (auto drawn = impl_->draw(frame, frame_w, frame_h, window_w, window_h, grid, view); !drawn) {
        return drawn;
    }
    SDL_GL_SwapWindow(impl_->window);
    return {};
}

// Times draws of a black frame at the given sizes, with the window side clamped to the texture
// limit. A count of 0 counts as 1, and the loop stops early once the running mean falls below
// `enough_below_ms`: for a count of 10 and 2 ms, a first timed draw of 1.5 ms ends it after one.
Result<GpuPresenter::UnshownPresents> GpuPresenter::unshown_present_ms(u32 frame_w, u32 frame_h,
                                                                       u32 window_w, u32 window_h,
                                                                       const GridSettings& grid,
                                                                       u32 count,
                                                                       double enough_below_ms) {
    Impl& impl = *impl_;
    const u32 fw = std::max(frame_w, 1u);
    const u32 fh = std::max(frame_h, 1u);
    const u32 w = std::clamp(window_w, 1u, kGpuTextureLimit);
    const u32 h = std::clamp(window_h, 1u, kGpuTextureLimit);
    const std::vector<Rgba8> frame(static_cast<std::size_t>(fw) * fh);
    const ViewRect view{0.0f, 0.0f, static_cast<float>(fw), static_cast<float>(fh)};
    // Timed into the window's back buffer, which no swap shows: the next
    // real present clears and draws it whole, and the programs built here
    // are the ones it uses, so the timing costs the first picture no
    // second build.
    // The first draw compiles the program and is not timed.
    if (Status drawn = impl.draw(frame, fw, fh, w, h, grid, view); !drawn) return drawn.error();
    // `glFinish` makes the untimed draw and each timed draw complete before the clock is read, so
    // the time covers the GPU's work and not just the submission.
    glFinish();
    UnshownPresents timed;
    const auto start = std::chrono::steady_clock::now();
    while (timed.presents < std::max(count, 1u)) {
        if (Status drawn = impl.draw(frame, fw, fh, w, h, grid, view); !drawn) {
            return drawn.error();
        }
        glFinish();
        ++timed.presents;
        const std::chrono::duration<double, std::milli> spent =
            std::chrono::steady_clock::now() - start;
        timed.mean_ms = spent.count() / static_cast<double>(timed.presents);
        if (timed.mean_ms < enough_below_ms) break;
    }
    return timed;
}

bool GpuPresenter::cpu_rasteriser() const {
    return impl_->cpu_rasteriser;
}

// Slots grow to the number of frames and never shrink; every slot is hidden first, then each
// present frame is bound and uploaded into its own index, so the caches keep matching their
// frames.
void GpuPresenter::set_ui_layers(std::span<const std::optional<UiLayerFrame>> frames) {
    if (!impl_->make_current()) return;
    if (impl_->layers.size() < frames.size()) impl_->layers.resize(frames.size());
    for (auto& layer : impl_->layers) {
        if (layer) layer->visible = false;
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i]) continue;
        const UiLayerFrame& frame = *frames[i];
        ZOLVAK_ASSERT(frame.ui.size() == ppu::kPlaneTexels, "layer is not 480 x 160 texels");
        ZOLVAK_ASSERT(frame.lut.size() == ColorLut::kEntries, "layer table is not 32,768 entries");
        ZOLVAK_ASSERT(
            frame.raw_world.size() >= static_cast<std::size_t>(frame.world_w) * frame.world_h,
            "layer world picture shorter than its size");
        auto& layer = impl_->layers[i];
        if (!layer) layer = std::make_unique<UiLayerGpu>();
        layer->bind(frame.world_w, frame.world_h);
        layer->upload(frame, impl_->srgb_surface);
    }
}

// Reads the default framebuffer with y counted from the top, flipping the rows that GL returns
// bottom-up; for h = 3, rows 0 and 2 swap and row 1 stays. A zero-sized request returns an empty
// vector.
std::vector<Rgba8> GpuPresenter::read_pixels(u32 x, u32 y, u32 w, u32 h) const {
    std::vector<Rgba8> pixels(static_cast<std::size_t>(w) * h);
    if (pixels.empty() || !impl_->make_current()) return pixels;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL reads rows bottom-up.
    const auto bottom = static_cast<GLint>(impl_->surface_h) - static_cast<GLint>(y + h);
    glReadPixels(static_cast<GLint>(x), bottom, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                 GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (u32 row = 0; row < h / 2; ++row) {
        std::swap_ranges(pixels.begin() + static_cast<std::ptrdiff_t>(row) * w,
                         pixels.begin() + static_cast<std::ptrdiff_t>(row + 1) * w,
                         pixels.begin() + static_cast<std::ptrdiff_t>(h - 1 - row) * w);
    }
    return pixels;
}

// Looks the block up in screen variant 0, linking it if needed, then in the layer program, and
// reports the first program that declares it; member names longer than 127 characters are cut at
// the buffer size.
std::optional<GpuPresenter::BlockLayout> GpuPresenter::block_layout(std::string_view block) const {
    if (!impl_->make_current()) return std::nullopt;
    const std::string name(block);
    // Every screen variant declares the one block: the first serves.
    const Result<const ScreenProgram*> screen = impl_->screen_program(0);
    if (!screen) return std::nullopt;
    for (GLuint program : {(*screen)->program, impl_->ui_program}) {
        const GLuint index = glGetUniformBlockIndex(program, name.c_str());
        if (index == GL_INVALID_INDEX) continue;
        BlockLayout layout;
        glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &layout.data_size);
        GLint count = 0;
        glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_ACTIVE_UNIFORMS, &count);
        std::vector<GLint> members(static_cast<std::size_t>(count));
        glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_ACTIVE_UNIFORM_INDICES,
                                  members.data());
        for (GLint member : members) {
            const auto uniform = static_cast<GLuint>(member);
            GLint offset = 0;
            glGetActiveUniformsiv(program, 1, &uniform, GL_UNIFORM_OFFSET, &offset);
            std::array<char, 128> text{};
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, uniform, static_cast<GLsizei>(text.size()), &length, &size,
                               &type, text.data());
            layout.members.push_back(
                {std::string(text.data(), static_cast<std::size_t>(length)), offset});
        }
        return layout;
    }
    return std::nullopt;
}

bool GpuPresenter::srgb_surface() const {
    return impl_->srgb_surface;
}
u32 GpuPresenter::texture_width() const {
    return impl_->texture_w;
}
u32 GpuPresenter::texture_height() const {
    return impl_->texture_h;
}
u32 GpuPresenter::surface_width() const {
    return impl_->surface_w;
}
u32 GpuPresenter::surface_height() const {
    return impl_->surface_h;
}
bool GpuPresenter::vsync_active() const {
    return impl_->vsync_active;
}
void GpuPresenter::release_current() {
    // Leaves the window with no current context; the next method that touches GL makes it current
    // again.
    SDL_GL_MakeCurrent(impl_->window, nullptr);
}

void GpuPresenter::set_vsync(bool on) {
    if (!impl_->make_current()) return;
    // As in `check_surface`, vsync counts as active only when it was asked for and the swap
    // interval was accepted.
    impl_->vsync_active = SDL_GL_SetSwapInterval(on ? 1 : 0) == 0 && on;
}

}  // namespace zolvak::screen
