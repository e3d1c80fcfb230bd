// The settings menu and overlay: clicks driven straight into Dear ImGui reach the
// settings and the preferences file; drawn frames show the menu and the overlay.
#include <imgui.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform_test_support.h"

namespace {

namespace fs = std::filesystem;

// A Dear ImGui context of our own, fed with a chosen display size and mouse.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        pztest::reset_platform_runtime_state();
        set_runtime_preferences_path_override(dir.file("runtime_prefs.ini"));
        ASSERT_TRUE(pz_platform_set_persistence_dir(dir.path().c_str()));
        load_runtime_preferences();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        g_menu_item_rects = &rects;
    }
    void TearDown() override {
        g_menu_item_rects = nullptr;
        ImGui::DestroyContext();
        set_runtime_preferences_path_override("");
        pz_platform_set_persistence_dir(nullptr);
        set_default_input_bindings();
        cancel_binding_capture();
        g_savestate_slot = 0;
        g_audio_muted.store(0);
        pztest::reset_platform_runtime_state();
    }

    void frame(float width, float height, ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        render_settings_menu(1.0f);
        ImGui::Render();
    }

    // Moves onto a widget, presses and releases; `fraction` picks the x position.
    void click(const std::string& label, float fraction = 0.5f, float width = 800, float height = 4000) {
        frame(width, height, ImVec2(-1, -1), false);
        ASSERT_TRUE(rects.count(label)) << label;
        const SDL_FRect r = rects[label];
        const ImVec2 at(r.x + r.w * fraction, r.y + r.h * 0.5f);
        frame(width, height, at, false);
        frame(width, height, at, true);
        frame(width, height, at, false);
    }

    std::string prefs() { return pztest::read_file(dir.file("runtime_prefs.ini")); }

    std::map<std::string, SDL_FRect> rects;
    pztest::TempDir dir;
};

TEST_F(MenuTest, CheckBoxesReachTheSettingsAndThePreferences) {
    click("Mute", 0.05f);
    EXPECT_EQ(g_audio_muted.load(), 1);
    EXPECT_NE(prefs().find("audio.muted=1\n"), std::string::npos);

    click("Show Overlay", 0.05f);  // not persisted
    EXPECT_EQ(g_show_overlay, 1);
    EXPECT_EQ(prefs().find("Overlay"), std::string::npos);

    click("Enable Audio Output", 0.05f);
    EXPECT_EQ(g_audio_output_enabled, 0);
    EXPECT_NE(prefs().find("audio.enabled=0\n"), std::string::npos);
    const std::string text = prefs();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 78);
}

TEST_F(MenuTest, SlidersAndButtons) {
    // A click at the right end of the slot slider picks slot 10.
    click("Active Slot", 0.6f);
    EXPECT_GE(g_savestate_slot, 1);
    click("Active Slot", 0.001f);
    EXPECT_EQ(g_savestate_slot, 0);
    EXPECT_NE(prefs().find("savestate.slot=0\n"), std::string::npos);

    click("Delete Slot");
    EXPECT_EQ(g_savestate_status, "Delete slot 1 failed: No active game context");

    g_speed_percent = 250;
    g_max_speed_mode = 1;
    click("Reset Speed");
    EXPECT_EQ(g_speed_percent, 100);
    EXPECT_EQ(g_max_speed_mode, 0);

    g_scale = 3;
    g_palette_idx = 2;
    g_render_filter_mode = 1;
    g_show_overlay = 1;
    click("Reset Display");
    EXPECT_EQ(g_scale, 5);
    EXPECT_EQ(g_palette_idx, 0);
    EXPECT_EQ(g_render_filter_mode, 0);
    EXPECT_EQ(g_show_overlay, 0);

    g_show_menu = 1;
    click("Resume");
    EXPECT_EQ(g_show_menu, 0);

    g_keyboard_bindings[PZ_ACTION_A][0] = {PZ_BINDING_KEY, 4};
    click("Reset Controls");
    EXPECT_EQ(g_keyboard_bindings[PZ_ACTION_A][0].code, 29);
    EXPECT_NE(prefs().find("keyboard.a.0=key:29\n"), std::string::npos);
}

TEST_F(MenuTest, BindingButtonsStartACaptureAndLayoutFollowsTheWidth) {
    click("Keyboard Gameplay/4/1");
    EXPECT_EQ(g_binding_capture_active, 1);
    EXPECT_EQ(g_binding_capture_device, PZ_CAPTURE_KEYBOARD);
    EXPECT_EQ(g_binding_capture_action, PZ_ACTION_A);
    EXPECT_EQ(g_binding_capture_slot, 1);
    frame(800, 4000, ImVec2(-1, -1), false);
    ASSERT_TRUE(rects.count("Cancel Capture"));
    click("Cancel Capture");
    EXPECT_EQ(g_binding_capture_active, 0);

    // Wide: both slots on the action's line, from 0.26 of the width.
    frame(1200, 4000, ImVec2(-1, -1), false);
    SDL_FRect slot0 = rects["Controller Shortcuts/9/0"], slot1 = rects["Controller Shortcuts/9/1"];
    EXPECT_EQ(slot0.y, slot1.y);
    EXPECT_GT(slot0.x, 0.25f * 1100);
    // Narrow: each slot on its own line.
    frame(600, 4000, ImVec2(-1, -1), false);
    slot0 = rects["Controller Shortcuts/9/0"];
    slot1 = rects["Controller Shortcuts/9/1"];
    EXPECT_LT(slot0.y, slot1.y);
    EXPECT_LT(slot0.x, 100.0f);
}

// The menu and the overlay drawn into a window and read back.
TEST(MenuScreenshot, MenuAndOverlayAreDrawnOverTheGame) {
    pztest::reset_platform_runtime_state();
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    pztest::TempDir dir;
    set_runtime_preferences_path_override(dir.file("runtime_prefs.ini"));
    testing::internal::CaptureStderr();
    const bool ok = pz_platform_init(5);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    const std::vector<u32> frame(kFramePixels, 0xFF88C070);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(g_renderer, &w, &h);
    std::vector<u32> shot(static_cast<size_t>(w) * h);
    auto read = [&] {
        ASSERT_EQ(SDL_RenderReadPixels(g_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, shot.data(), w * 4), 0);
    };
    auto count_game_pixels = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += (shot[static_cast<size_t>(y) * w + x] & 0xFFFFFF) == 0x88C070;
        return n;
    };

    pz_platform_render_frame(frame.data());
    read();
    EXPECT_EQ(count_game_pixels(0, 0, w, h), w * h);

    g_show_overlay = 1;
    pz_platform_render_frame(frame.data());
    pz_platform_render_frame(frame.data());
    read();
    EXPECT_LT(count_game_pixels(10, 10, 60, 30), 50 * 20) << "overlay box at the top left";
    EXPECT_EQ(count_game_pixels(w - 100, h - 100, w, h), 100 * 100) << "the rest of the game shows";

    g_show_menu = 1;  // the menu wins over the overlay and covers the window
    pz_platform_render_frame(frame.data());
    pz_platform_render_frame(frame.data());
    read();
    EXPECT_LT(count_game_pixels(0, 0, w, h), w * h / 20);

    g_show_menu = 0;
    g_show_overlay = 0;
    pz_platform_shutdown();
    set_runtime_preferences_path_override("");
    pztest::reset_platform_runtime_state();
}

}  // namespace
