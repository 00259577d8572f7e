// The compositor probe against a small compositor of the test's own, served
// by the Wayland server library on a socket in a private runtime folder.
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "screen/color_protocol.hpp"
#include "screen/gamut.hpp"

namespace zolvak::screen {
namespace {

namespace cp = color_protocol;
namespace fs = std::filesystem;

// Socket name that the fake compositor listens on and that the fixture puts in WAYLAND_DISPLAY.
constexpr const char* kSocketName = "zolvak-color-test";

// How the compositor answers for the output's image description.
enum class Answer : u8 { Primaries, IccThenPrimaries, NamedPrimaries, Failed, Silent };

// In-process compositor that serves the colour-management globals on its own thread and answers
// image-description requests according to answer_.
class FakeCompositor {
public:
    // Must be built after the fixture has set XDG_RUNTIME_DIR, because wl_display_add_socket
    // creates the socket in that folder.
    FakeCompositor(Answer answer, bool color_manager, bool output) : answer_(answer) {
        display_ = wl_display_create();
        if (wl_display_add_socket(display_, kSocketName) != 0) {
            ADD_FAILURE() << "no test socket";
        }
        // Each global is advertised only when its flag is set, so probe cases can leave out the
        // output or the manager.
        if (output) wl_global_create(display_, &wl_output_interface, 4, this, bind_output);
        if (color_manager) wl_global_create(display_, &cp::kColorManager, 1, this, bind_manager);
        // The loop flushes queued events to clients, then waits up to 10 ms for requests. This
        // bound is how often stop_ gets checked.
        thread_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                wl_display_flush_clients(display_);
                wl_event_loop_dispatch(loop, 10);
            }
        });
    }
    // Joins the loop thread before destroying clients and the display, so the thread never touches
    // a destroyed display.
    ~FakeCompositor() {
        stop_ = true;
        thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }

    int information_requests() const { return information_requests_; }

private:
    // Recovers the compositor from a resource's user data, which bind and child set to this.
    static FakeCompositor& self(void* resource) {
        return *static_cast<FakeCompositor*>(
            wl_resource_get_user_data(static_cast<wl_resource*>(resource)));
    }

    // Creates a new object for the same client at the parent's version, with a raw dispatcher that
    // receives requests by opcode instead of a typed implementation.
    wl_resource* child(void* parent, const wl_interface* interface, u32 id,
                       wl_dispatcher_func_t dispatcher) {
        auto* res = static_cast<wl_resource*>(parent);
        wl_resource* created = wl_resource_create(wl_resource_get_client(res), interface,
                                                  wl_resource_get_version(res), id);
        wl_resource_set_dispatcher(created, dispatcher, nullptr, this, nullptr);
        return created;
    }

    // The output object only needs to honour its destroy request.
    static void bind_output(wl_client* client, void* data, u32 version, u32 id) {
        wl_resource* res =
            wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
        wl_resource_set_dispatcher(res, destroy_only, nullptr, data, nullptr);
    }
    static void bind_manager(wl_client* client, void* data, u32 version, u32 id) {
        wl_resource* res =
            wl_resource_create(client, &cp::kColorManager, static_cast<int>(version), id);
        wl_resource_set_dispatcher(res, manager_requests, nullptr, data, nullptr);
        wl_resource_post_event(res, 3, 1u);  // supported_primaries_named: the probe ignores it
        wl_resource_post_event(res, 4);      // done
    }

    // Destroys the object on its destroy request and ignores every other request.
    static int destroy_only(const void*, void* target, u32 opcode, const wl_message*,
                            wl_argument*) {
        if (opcode == cp::kDestroy) wl_resource_destroy(static_cast<wl_resource*>(target));
        return 0;
    }

    static int manager_requests(const void*, void* target, u32 opcode, const wl_message*,
                                wl_argument* args) {
        if (opcode == cp::kDestroy) wl_resource_destroy(static_cast<wl_resource*>(target));
        // get_output creates the per-output colour object with the new id that the client sent as
        // the first argument.
        if (opcode == cp::kManagerGetOutput) {
            self(target).child(target, &cp::kColorManagementOutput, args[0].n, output_requests);
        }
        return 0;
    }

    // Answers each image-description request at once: Failed posts the failed event, Silent sends
    // nothing so the description never becomes ready, and every other answer posts ready.
    static int output_requests(const void*, void* target, u32 opcode, const wl_message*,
                               wl_argument* args) {
        if (opcode == cp::kDestroy) wl_resource_destroy(static_cast<wl_resource*>(target));
        if (opcode != cp::kOutputGetImageDescription) return 0;
        FakeCompositor& fake = self(target);
        wl_resource* description =
            fake.child(target, &cp::kImageDescription, args[0].n, description_requests);
        switch (fake.answer_) {
            case Answer::Failed:
                wl_resource_post_event(description, cp::kDescriptionFailed, 1u, "no description");
                break;
            case Answer::Silent:
                break;
            default:
                wl_resource_post_event(description, cp::kDescriptionReady, 7u);
                break;
        }
        return 0;
    }

    // get_information is counted, then answered on a one-shot info object: an optional ICC file,
    // then either named primaries or explicit primaries, then done.
    static int description_requests(const void*, void* target, u32 opcode, const wl_message*,
                                    wl_argument* args) {
        if (opcode == cp::kDestroy) wl_resource_destroy(static_cast<wl_resource*>(target));
        if (opcode != cp::kDescriptionGetInformation) return 0;
        FakeCompositor& fake = self(target);
        ++fake.information_requests_;
        wl_resource* info = fake.child(target, &cp::kImageDescriptionInfo, args[0].n, destroy_only);
        if (fake.answer_ == Answer::IccThenPrimaries) {
            int fds[2];
            // libwayland duplicates a descriptor when it marshals an event, so both pipe ends can
            // be closed here while the client still receives its own copy.
            if (::pipe(fds) == 0) {
                wl_resource_post_event(info, cp::kInfoIccFile, fds[0], 0u);
                ::close(fds[0]);
                ::close(fds[1]);
            }
        }
        if (fake.answer_ == Answer::NamedPrimaries) {
            wl_resource_post_event(info, cp::kInfoPrimariesNamed, 1u);
        } else {
            // Display P3 in millionths.
            wl_resource_post_event(info, cp::kInfoPrimaries, 680000, 320000, 265000, 690000, 150000,
                                   60000, 312700, 329000);
        }
        wl_resource_post_event(info, cp::kInfoDone);
        // The info object is destroyed right after done, so the client receives nothing more on
        // it.
        wl_resource_destroy(info);
        return 0;
    }

    Answer answer_;
    wl_display* display_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Atomic because the compositor thread increments it while the test thread reads it.
    std::atomic<int> information_requests_{0};
};

// One probe scenario: the answer style, which globals exist, whether primaries are expected, and
// how many get_information requests the compositor should see.
struct ProbeCase {
    const char* name;
    Answer answer;
    bool color_manager;
    bool output;
    bool expect_primaries;
    int information_requests;
};

// Fixture that points the Wayland client at the fake compositor through a private runtime folder.
class CompositorProbe : public ::testing::TestWithParam<ProbeCase> {
protected:
    void SetUp() override {
        runtime_ = fs::temp_directory_path() / ("zolvak-wl-" + std::to_string(::getpid()));
        fs::remove_all(runtime_);
        fs::create_directories(runtime_);
        // Owner-only permissions, like a real runtime folder.
        fs::permissions(runtime_, fs::perms::owner_all);
        runtime_env_.emplace("XDG_RUNTIME_DIR", runtime_.string());
    }
    void TearDown() override {
        // The runtime variable is restored before its folder is removed.
        runtime_env_.reset();
        fs::remove_all(runtime_);
    }

    fs::path runtime_;
    std::optional<testing::ScopedEnv> runtime_env_;
    testing::ScopedEnv display_env_{"WAYLAND_DISPLAY", kSocketName};
    // WAYLAND_SOCKET is unset, so the client has to connect by the socket name rather than through
    // an inherited descriptor.
    testing::ScopedEnv socket_env_{"WAYLAND_SOCKET", std::nullopt};
};

// Only a ready description leads to get_information. Named primaries alone, after that single
// request, still yield no answer.
const ProbeCase kProbeCases[] = {
    {"reports_primaries", Answer::Primaries, true, true, true, 1},
    {"icc_file_first", Answer::IccThenPrimaries, true, true, true, 1},
    {"named_primaries_only", Answer::NamedPrimaries, true, true, false, 1},
    {"description_failed", Answer::Failed, true, true, false, 0},
    {"never_ready", Answer::Silent, true, true, false, 0},
    {"no_color_manager", Answer::Primaries, false, true, false, 0},
    {"no_output", Answer::Primaries, true, false, false, 0},
};

TEST_P(CompositorProbe, AnswersFromTheImageDescription) {
    const ProbeCase& c = GetParam();
    std::optional<Primaries> got;
    int information_requests = 0;
    {
        // The compositor lives only in this block. The request count is read while it still
        // exists, and its thread is joined before any assertion runs.
        FakeCompositor compositor(c.answer, c.color_manager, c.output);
        got = probe_compositor_color();
        information_requests = compositor.information_requests();
    }
    if (c.expect_primaries) {
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, kDisplayP3Primaries);
    } else {
        EXPECT_FALSE(got);
    }
    EXPECT_EQ(information_requests, c.information_requests);
}

INSTANTIATE_TEST_SUITE_P(Answers, CompositorProbe, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No fake compositor is created, so the socket does not exist in the private folder and the probe
// must return nothing instead of failing.
TEST_F(CompositorProbe, NoCompositorMeansNoAnswer) {
    EXPECT_FALSE(probe_compositor_color());
}

}  // namespace
}  // namespace zolvak::screen
