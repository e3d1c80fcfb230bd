// Platform start-up and shutdown (benchmark and windowed, on SDL's dummy drivers or
// under a virtual X server), presentation counters, dumps, titles, the viewport and a
// screenshot of a presented frame.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform_test_support.h"
#include "video/ppu.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kGreen0 = 0xFFE0F8D0;
constexpr u32 kGreen3 = 0xFF081820;

std::vector<u32> solid_frame(u32 colour) { return std::vector<u32>(kFramePixels, colour); }

// Left half colour 0 of the green preset, right half colour 3.
std::vector<u32> split_frame() {
    std::vector<u32> frame(kFramePixels);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) frame[y * kFrameWidth + x] = x < 80 ? kGreen0 : kGreen3;
    }
    return frame;
}

class ShellTest : public pztest::PlatformFixture {
protected:
    void SetUp() override {
        PlatformFixture::SetUp();
        g_dump_count = 0;
        g_dump_present_count = 0;
        g_screenshot_prefix = "screenshot";
    }
    void TearDown() override {
        PlatformFixture::TearDown();
        g_dump_count = 0;
        g_dump_present_count = 0;
        g_screenshot_prefix = "screenshot";
        g_palette_idx = 0;
        g_render_scaling_mode = 0;
        unsetenv("TRAVINE_BENCHMARK");
    }

    // Reads the whole window back as ARGB pixels.
    static std::vector<u32> screenshot(int* w, int* h) {
        SDL_GetRendererOutputSize(g_renderer, w, h);
        std::vector<u32> pixels(static_cast<size_t>(*w) * static_cast<size_t>(*h));
        EXPECT_EQ(SDL_RenderReadPixels(g_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), *w * 4), 0)
            << SDL_GetError();
        return pixels;
    }
};

TEST_F(ShellTest, BenchmarkModeStartsAndShutsDownWithoutDisplayOrAudio) {
    unsetenv("SDL_AUDIODRIVER");
    pz_platform_set_benchmark_mode(true);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pz_platform_init(5));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no "[SDL] " start-up lines
    EXPECT_EQ(g_window, nullptr);
    EXPECT_EQ(g_renderer, nullptr);
    EXPECT_EQ(g_audio_device, 0u);
    EXPECT_STREQ(SDL_getenv("SDL_AUDIODRIVER"), "dummy");
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0u);
    EXPECT_EQ(pz_platform_get_exit_action(), PZ_EXIT_ACTION_QUIT);

    // Frames are counted, kept and dumped; nothing is drawn.
    pz_platform_set_screenshot_prefix(dir.file("run").c_str());
    pz_platform_set_dump_frames("2");
    const std::vector<u32> a = solid_frame(0xFF112233), b = solid_frame(0xFF445566);
    testing::internal::CaptureStdout();
    pz_platform_render_frame(a.data());
    pz_platform_render_frame(b.data());
    pz_platform_present_framebuffer(a.data());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_frame_count, 2u);
    EXPECT_EQ(g_present_count, 3u);
    EXPECT_EQ(g_last_guest_framebuffer[0], 0xFF445566u);
    EXPECT_NE(out.find("[AUTO] Saved screenshot: " + dir.file("run_00002.ppm")), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.file("run_00002.ppm")));
    PZTimingInfo info;
    pz_platform_get_timing_info(&info);
    EXPECT_EQ(info.upload_ms, 0.0);
    EXPECT_EQ(info.compose_ms, 0.0);
    EXPECT_EQ(info.present_ms, 0.0);
    EXPECT_EQ(info.render_ms, 0.0);
    EXPECT_TRUE(pz_platform_poll_events(nullptr));
    pz_platform_vsync(0);
    pz_platform_shutdown();
    pz_platform_shutdown();  // twice is harmless

    // A driver the user chose is left alone.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    ASSERT_TRUE(pz_platform_init(5));
    EXPECT_STREQ(SDL_getenv("SDL_AUDIODRIVER"), "disk");
    pz_platform_shutdown();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST_F(ShellTest, ShutdownWithoutInitIsHarmless) { pz_platform_shutdown(); }

TEST_F(ShellTest, BenchmarkEnvironmentValues) {
    struct Case {
        const char* value;
        bool benchmark;
    };
    const Case cases[] = {{"1", true},   {"true", true},   {"TRUE", true}, {"yes", true},   {"YES", true},
                          {"ON", true},  {"on", true},     {"0", false},   {"false", false}, {"On", false},
                          {"True", false}, {"", false}};
    for (const Case& c : cases) {
        g_benchmark_mode = 0;
        setenv("TRAVINE_BENCHMARK", c.value, 1);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(pz_platform_init(1)) << c.value;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_benchmark_mode != 0, c.benchmark) << "'" << c.value << "'";
        EXPECT_EQ(g_window == nullptr, c.benchmark) << "'" << c.value << "'";
        pz_platform_shutdown();
    }
}

TEST_F(ShellTest, WindowScaleIsClampedToOneToEight) {
    const std::array<std::array<int, 3>, 4> cases = {{{0, 160, 144}, {-3, 160, 144}, {12, 1280, 1152}, {3, 480, 432}}};
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        ASSERT_TRUE(pz_platform_init(c[0]));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[SDL] Window created.\n"), std::string::npos);
        int w = 0, h = 0;
        SDL_GetWindowSize(g_window, &w, &h);
        EXPECT_EQ(w, c[1]) << c[0];
        EXPECT_EQ(h, c[2]) << c[0];
        EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Travine");
        EXPECT_NE(g_texture, nullptr);
        pz_platform_shutdown();
        EXPECT_EQ(g_window, nullptr);
        EXPECT_EQ(g_texture, nullptr);
    }
}

TEST_F(ShellTest, ViewportByScalingMode) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pz_platform_init(5));
    testing::internal::GetCapturedStderr();
    SDL_SetWindowMinimumSize(g_window, 1, 1);
    struct Case {
        int w, h, mode;
        SDL_Rect viewport;
    };
    const Case cases[] = {
        {500, 300, 0, {90, 6, 320, 288}},     {100, 100, 0, {-30, -22, 160, 144}},
        {1920, 1080, 0, {400, 36, 1120, 1008}}, {1920, 1080, 1, {360, 0, 1200, 1080}},
        {1920, 1080, 2, {0, -324, 1920, 1728}}, {1920, 1080, 3, {0, 0, 1920, 1080}},
        {800, 720, 7, {0, 0, 800, 720}},
    };
    for (const Case& c : cases) {
        SDL_SetWindowSize(g_window, c.w, c.h);
        g_render_scaling_mode = c.mode;
        update_game_viewport();
        EXPECT_EQ(g_game_viewport.x, c.viewport.x) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(g_game_viewport.y, c.viewport.y) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(g_game_viewport.w, c.viewport.w) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(g_game_viewport.h, c.viewport.h) << c.w << "x" << c.h << " mode " << c.mode;
    }
}

TEST_F(ShellTest, FullscreenRestoresTheWindowSizeAndPresetsWaitForIt) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pz_platform_init(4));
    testing::internal::GetCapturedStderr();
    SDL_SetWindowSize(g_window, 700, 500);
    set_fullscreen_enabled(false);  // already off: nothing
    EXPECT_EQ(g_fullscreen, 0);
    set_fullscreen_enabled(true);
    if (!g_fullscreen) GTEST_SKIP() << "this video driver refuses fullscreen";
    EXPECT_EQ(g_windowed_width, 700);
    g_scale = 2;
    apply_window_scale_preset();  // while fullscreen: only the stored size changes
    EXPECT_EQ(g_windowed_width, 320);
    EXPECT_EQ(g_windowed_height, 288);
    set_fullscreen_enabled(false);
    EXPECT_EQ(g_fullscreen, 0);
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 288);
}

TEST_F(ShellTest, KeptFrameBlankFrameAndTitles) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pz_platform_init(1));
    testing::internal::GetCapturedStderr();
    const std::vector<u32> partial = solid_frame(0xFF123456);

    pz_platform_render_frame(nullptr);  // counts nothing
    EXPECT_EQ(g_present_count, 0u);

    // Before the first complete frame: the given buffer, or the blank frame.
    for (int i = 0; i < 29; ++i) pz_platform_present_framebuffer(partial.data());
    pz_platform_render_lcd_off_frame();  // the 30th present
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Travine - Starting... (1)");
    EXPECT_EQ(g_lcd_off_framebuffer[0], kGreen0);
    int w = 0, h = 0;
    std::vector<u32> shot = screenshot(&w, &h);
    EXPECT_EQ(shot[(h / 2) * w + w / 2] & 0xFFFFFF, kGreen0 & 0xFFFFFF);
    pz_platform_present_framebuffer(partial.data());
    shot = screenshot(&w, &h);
    EXPECT_EQ(shot[(h / 2) * w + w / 2] & 0xFFFFFF, 0x123456u);

    // After it, every re-present shows the kept frame.
    const std::vector<u32> done = solid_frame(0xFF654321);
    for (int i = 0; i < 60; ++i) pz_platform_render_frame(done.data());
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Travine - Frame 60");
    pz_platform_render_lcd_off_frame();
    shot = screenshot(&w, &h);
    EXPECT_EQ(shot[(h / 2) * w + w / 2] & 0xFFFFFF, 0x654321u);
    pz_platform_present_framebuffer(partial.data());
    shot = screenshot(&w, &h);
    EXPECT_EQ(shot[(h / 2) * w + w / 2] & 0xFFFFFF, 0x654321u);
    PZTimingInfo info;
    pz_platform_get_timing_info(&info);
    EXPECT_GE(info.render_ms, info.present_ms);
}

TEST_F(ShellTest, UploadFollowsThePitchAndThePalettePreset) {
    std::vector<u32> frame = split_frame();
    frame[5] = 0xFF000001;  // not a preset colour: passes unchanged
    const int pitch = 800;  // wider rows than the frame
    std::vector<u8> texture(static_cast<size_t>(pitch) * kFrameHeight, 0xAB);
    for (int preset = 0; preset < 3; ++preset) {
        upload_frame_rows(texture.data(), pitch, frame.data(), preset);
        u32 first, last, odd;
        std::memcpy(&first, &texture[static_cast<size_t>(pitch) * 143], 4);
        std::memcpy(&last, &texture[static_cast<size_t>(pitch) * 143 + 159 * 4], 4);
        std::memcpy(&odd, &texture[5 * 4], 4);
        EXPECT_EQ(first, g_palettes[preset][0]) << preset;
        EXPECT_EQ(last, g_palettes[preset][3]) << preset;
        EXPECT_EQ(odd, 0xFF000001u);
        EXPECT_EQ(texture[640], 0xAB) << "bytes past the row untouched";
    }
}

TEST(NoDisplay, OnlyADriverThatShowsNothingAndThatNobodyAskedForIsRefused) {
    struct Case {
        const char* driver;
        const char* requested;
        bool refused;
    } cases[] = {
        {"offscreen", nullptr, true}, {"dummy", nullptr, true},      {"offscreen", "", true},
        {"x11", nullptr, false},      {"wayland", nullptr, false},   {"dummy", "dummy", false},
        {"offscreen", "offscreen", false}, {nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(video_driver_shows_nothing(c.driver, c.requested), c.refused)
            << (c.driver ? c.driver : "(none)") << " / " << (c.requested ? c.requested : "(unset)");
    }
}

// SDL's off-screen driver chosen without SDL_VIDEODRIVER (as SDL falls back to it on a
// machine without a display): the windowed start fails at once with one line naming
// "--headless" and leaves no window behind.
TEST_F(ShellTest, WindowedStartWithoutADisplayIsRefused) {
    const char* saved = std::getenv("SDL_VIDEODRIVER");
    const std::string kept = saved ? saved : "";
    unsetenv("SDL_VIDEODRIVER");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    testing::internal::CaptureStderr();
    const bool started = pz_platform_init(1);
    const std::string err = testing::internal::GetCapturedStderr();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, nullptr);
    if (saved) setenv("SDL_VIDEODRIVER", kept.c_str(), 1);
    if (started && err.find("offscreen") == std::string::npos && !g_window) GTEST_SKIP() << "no off-screen driver";
    EXPECT_FALSE(started);
    EXPECT_EQ(g_window, nullptr);
    EXPECT_NE(err.find("No display"), std::string::npos) << err;
    EXPECT_NE(err.find("--headless"), std::string::npos) << err;
    EXPECT_EQ(err.find("Creating window"), std::string::npos) << err;
}

// A monochrome game's frame holds the picture unit's own shades: each preset recolours
// shade i to its colour i, and preset 0 shows the frame as the picture unit made it.
TEST_F(ShellTest, PalettePresetsRecolourTheMonochromeShades) {
    std::vector<u32> frame(kFramePixels);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = ppu_rgb555_to_argb(ulm_palette_rgb555[i % 4]);
    const int pitch = kFrameWidth * 4;
    std::vector<u8> texture(static_cast<size_t>(pitch) * kFrameHeight);
    for (int preset = 0; preset < 3; ++preset) {
        upload_frame_rows(texture.data(), pitch, frame.data(), preset);
        for (size_t i = 0; i < 8; ++i) {
            u32 shown;
            std::memcpy(&shown, &texture[i * 4], 4);
            const u32 want = preset == 0 ? frame[i] : g_palettes[preset][i % 4];
            EXPECT_EQ(shown, want) << "preset " << preset << " shade " << i % 4;
        }
    }
    EXPECT_NE(g_palettes[1][0], frame[0]) << "the shades are not preset 0's colours, so the mapping matters";
}

// The frame drawn into a window and read back: scaled and placed as the mode says.
void check_scaled_screenshot(bool expect_exact_window) {
    ASSERT_TRUE(pz_platform_init(1));
    SDL_SetWindowMinimumSize(g_window, 1, 1);
    SDL_SetWindowSize(g_window, 500, 300);
    update_game_viewport();
    const std::vector<u32> frame = split_frame();
    g_render_scaling_mode = 0;
    update_game_viewport();
    pz_platform_render_frame(frame.data());
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(g_renderer, &w, &h);
    std::vector<u32> shot(static_cast<size_t>(w) * h);
    ASSERT_EQ(SDL_RenderReadPixels(g_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, shot.data(), w * 4), 0)
        << SDL_GetError();
    if (expect_exact_window) {
        ASSERT_EQ(w, 500);
        ASSERT_EQ(h, 300);
    }
    if (w != 500 || h != 300) GTEST_SKIP() << "window manager kept another size";
    auto at = [&](int x, int y) { return shot[static_cast<size_t>(y) * w + x] & 0xFFFFFF; };
    // Pixel Perfect in 500 x 300: (90, 6, 320, 288), each guest pixel 2 x 2.
    EXPECT_EQ(at(89, 150), 0u);                       // black border
    EXPECT_EQ(at(90, 6), kGreen0 & 0xFFFFFF);         // top-left guest pixel
    EXPECT_EQ(at(90 + 159, 150), kGreen0 & 0xFFFFFF);  // last column of the left half
    EXPECT_EQ(at(90 + 160, 150), kGreen3 & 0xFFFFFF);  // first column of the right half
    EXPECT_EQ(at(409, 293), kGreen3 & 0xFFFFFF);      // bottom-right guest pixel
    EXPECT_EQ(at(410, 150), 0u);
    EXPECT_EQ(at(250, 295), 0u);

    // Stretch with the black-and-white preset: the whole window, recoloured.
    g_render_scaling_mode = 3;
    g_palette_idx = 1;
    update_game_viewport();
    pz_platform_render_frame(frame.data());
    ASSERT_EQ(SDL_RenderReadPixels(g_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, shot.data(), w * 4), 0);
    EXPECT_EQ(at(0, 0), 0xFFFFFFu);
    EXPECT_EQ(at(499, 299), 0x000000u);
    EXPECT_EQ(at(240, 150), 0xFFFFFFu);
    EXPECT_EQ(at(260, 150), 0x000000u);
}

TEST_F(ShellTest, ScreenshotShowsTheFrameScaledOnTheDummyDriver) {
    testing::internal::CaptureStderr();
    check_scaled_screenshot(true);
    testing::internal::GetCapturedStderr();
}

// The same check, and the menu and overlay screenshot, in a real X window: the test
// program runs itself under xvfb-run.
TEST_F(ShellTest, ScreenshotShowsTheFrameScaledUnderXvfb) {
    if (std::getenv("PZ_XVFB_CHILD")) {
        std::printf("PZ_XVFB_CHILD_STARTED\n");
        std::fflush(stdout);
        check_scaled_screenshot(false);
        return;
    }
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string log = dir.file("xvfb.log");
    const std::string command =
        // The software renderer keeps the presented picture in the window surface, so
        // it can be read back after the present (a GL back buffer is undefined then).
        "PZ_XVFB_CHILD=1 SDL_VIDEODRIVER=x11 SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy "
        "ASAN_OPTIONS=detect_leaks=0 "
        // One virtual server at a time: two xvfb-run -a started together can pick the same
        // display, and the loser's program then talks to the other's server.
        // The server must not reset when the first test's window closes: a connection
        // made during that reset is refused, and the second test then finds no display.
        "timeout 60 flock /tmp/varnolt-test-xvfb.lock xvfb-run -a -s '-noreset -screen 0 1024x768x24' '" + self +
        "' --gtest_filter=ShellTest.ScreenshotShowsTheFrameScaledUnderXvfb:MenuScreenshot.* > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = pztest::read_file(log);
    if (output.find("PZ_XVFB_CHILD_STARTED") == std::string::npos) {
        GTEST_SKIP() << "no X server could be started:\n" << output;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[       OK ] MenuScreenshot.MenuAndOverlayAreDrawnOverTheGame"), std::string::npos)
        << output;
}

}  // namespace
