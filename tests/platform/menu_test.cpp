// The settings menu and overlay: clicks and navigation input driven straight into Dear
// ImGui reach the settings and the preferences file; the lines drawn show the values
// they name; drawn frames show the menu and the overlay.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "audio/stats.h"
#include "platform_sdl/imgui_compat.h"
#include "platform_test_support.h"
#include "state/persistence.h"
#include "support/cartridge.h"

namespace {

namespace fs = std::filesystem;

// A Dear ImGui context of our own, fed with a chosen display size, mouse, keys and
// gamepad navigation inputs as the SDL2 backend would feed them.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        pztest::reset_platform_runtime_state();
        set_runtime_preferences_path_override(dir.file("runtime_prefs.ini"));
        ASSERT_TRUE(pz_platform_set_persistence_dir(dir.path().c_str()));
        load_runtime_preferences();
        start_imgui();
        g_menu_items = &items;
    }
    void TearDown() override {
        g_menu_items = nullptr;
        ImGui::DestroyContext();
        set_runtime_preferences_path_override("");
        pz_platform_set_persistence_dir(nullptr);
        set_default_input_bindings();
        cancel_binding_capture();
        g_savestate_slot = 0;
        g_audio_muted.store(0);
        g_exit_action = PZ_EXIT_ACTION_QUIT;
        g_registered_ctx = nullptr;
        pztest::reset_platform_runtime_state();
    }

    static void start_imgui() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // The key map the SDL2 backend sets (it indexes keys by scancode), and a gamepad.
        io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
        io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
        io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
        io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
        io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
        io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
        io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
        io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
        io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
        io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
        pz_imgui_enable_navigation();
    }

    void draw(float width, float height) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        pz_imgui_map_navigation_keys();
        ImGui::NewFrame();
        render_settings_menu(1.0f);
        ImGui::Render();
    }

    void frame(float width, float height, ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        draw(width, height);
    }

    // Moves onto a widget, presses and releases; `fraction` picks the x position.
    void click(const std::string& label, float fraction = 0.5f, float width = 800, float height = 4000) {
        frame(width, height, ImVec2(-1, -1), false);
        ASSERT_TRUE(items.count(label)) << label;
        const SDL_FRect r = items[label].rect;
        const ImVec2 at(r.x + r.w * fraction, r.y + r.h * 0.5f);
        frame(width, height, at, false);
        frame(width, height, at, true);
        frame(width, height, at, false);
    }

    // A navigation input: a key (SDL scancode) or a gamepad navigation input.
    struct NavInput {
        int scancode;
        int pad;
    };
    static constexpr NavInput key(SDL_Scancode scancode) { return {scancode, -1}; }
    static constexpr NavInput pad(ImGuiNavInput input) { return {-1, input}; }

    // One press and release of a navigation input, the mouse out of the picture, in an
    // 800 x 720 window (the 5x preset) unless a test chose another size.
    void press(NavInput input) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        for (int down = 1; down >= 0; --down) {
            if (input.scancode >= 0) io.KeysDown[input.scancode] = down != 0;
            if (input.pad >= 0 && down) io.NavInputs[input.pad] = 1.0f;
            draw(window.x, window.y);
        }
    }
    ImVec2 window{800, 720};

    // The tracked widget that has the navigation focus, or "" for any other.
    std::string focused() const {
        const ImGuiID id = ImGui::GetFocusID();
        for (const auto& [label, item] : items) {
            if (item.id == id && id != 0) return label;
        }
        return "";
    }

    // Presses `input` until `label` has the focus; false when it never gets it.
    bool move_to(const std::string& label, NavInput input) {
        for (int i = 0; i < 120 && focused() != label; ++i) press(input);
        return focused() == label;
    }

    std::string prefs() { return pztest::read_file(dir.file("runtime_prefs.ini")); }

    // The lines of text a draw call put on screen, read through Dear ImGui's own log: the
    // window's End hands what it logged to the clipboard, here a string of ours.
    template <typename Draw>
    std::vector<std::string> lines_of(Draw draw_windows) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 4000);
        io.DeltaTime = 1.0f / 60.0f;
        std::string logged;
        io.ClipboardUserData = &logged;
        io.SetClipboardTextFn = [](void* user, const char* text) { *static_cast<std::string*>(user) = text; };
        for (int pass = 0; pass < 2; ++pass) {  // the second pass, once windows have their size
            logged.clear();
            ImGui::NewFrame();
            ImGui::LogToClipboard();
            draw_windows();
            ImGui::Render();
        }
        io.SetClipboardTextFn = nullptr;
        io.ClipboardUserData = nullptr;
        std::vector<std::string> lines;
        std::istringstream text(logged);
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> menu_lines() {
        return lines_of([] { render_settings_menu(1.0f); });
    }
    std::vector<std::string> overlay_lines() { return lines_of([] { render_overlay(); }); }
    static bool has_line(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::map<std::string, PZMenuItem> items;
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
    ASSERT_TRUE(items.count("Cancel Capture"));
    click("Cancel Capture");
    EXPECT_EQ(g_binding_capture_active, 0);

    // Wide: both slots on the action's line, from 0.26 of the width.
    frame(1200, 4000, ImVec2(-1, -1), false);
    SDL_FRect slot0 = items["Controller Shortcuts/9/0"].rect, slot1 = items["Controller Shortcuts/9/1"].rect;
    EXPECT_EQ(slot0.y, slot1.y);
    EXPECT_GT(slot0.x, 0.25f * 1100);
    // Narrow: each slot on its own line.
    frame(600, 4000, ImVec2(-1, -1), false);
    slot0 = items["Controller Shortcuts/9/0"].rect;
    slot1 = items["Controller Shortcuts/9/1"].rect;
    EXPECT_LT(slot0.y, slot1.y);
    EXPECT_LT(slot0.x, 100.0f);
}

// Without a mouse: the arrow keys reach every widget of the menu, the settings inside the
// scrolling region included, and the region scrolls to keep the focus in view.
TEST_F(MenuTest, ArrowKeysReachEveryWidget) {
    const NavInput up = key(SDL_SCANCODE_UP), down = key(SDL_SCANCODE_DOWN);
    const NavInput left = key(SDL_SCANCODE_LEFT), right = key(SDL_SCANCODE_RIGHT);
    std::set<std::string> visited;
    auto step = [&](NavInput input) {
        const std::string before = focused();
        press(input);
        visited.insert(focused());
        return focused() != before;
    };
    step(down);
    while (step(up)) {
    }
    EXPECT_EQ(focused(), "Resume");
    for (int row = 0; row < 200; ++row) {
        int moved = 0;
        while (moved < 8 && step(right)) ++moved;
        for (int i = 0; i < moved; ++i) step(left);
        if (!step(down)) break;
    }
    EXPECT_EQ(focused(), "Reset Display");
    EXPECT_GT(ImGui::FindWindowByName("Travine")->DC.ChildWindows[0]->Scroll.y, 0.0f);
    ASSERT_GT(items.size(), 100u);
    for (const auto& [label, item] : items) EXPECT_TRUE(visited.count(label)) << label << " cannot be reached";
}

// Palette, window size, a check box and a slider changed by navigation alone: arrow keys
// with Space or Enter, or the D-pad with the A button.
TEST_F(MenuTest, NavigationInputChangesSettings) {
    struct Case {
        const char* name;
        NavInput up, down, right, activate;
    };
    const Case cases[] = {
        {"arrows and Space", key(SDL_SCANCODE_UP), key(SDL_SCANCODE_DOWN), key(SDL_SCANCODE_RIGHT),
         key(SDL_SCANCODE_SPACE)},
        {"arrows and Enter", key(SDL_SCANCODE_UP), key(SDL_SCANCODE_DOWN), key(SDL_SCANCODE_RIGHT),
         key(SDL_SCANCODE_RETURN)},
        {"D-pad and A", pad(ImGuiNavInput_DpadUp), pad(ImGuiNavInput_DpadDown), pad(ImGuiNavInput_DpadRight),
         pad(ImGuiNavInput_Activate)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImGui::DestroyContext();
        start_imgui();
        items.clear();
        g_palette_idx = 0;
        g_scale = 5;
        g_show_overlay = 0;
        g_speed_percent = 100;

        ASSERT_TRUE(move_to("Show Overlay", c.down));
        press(c.activate);
        EXPECT_EQ(g_show_overlay, 1);

        ASSERT_TRUE(move_to("Speed %", c.down));
        press(c.activate);  // takes hold of the slider
        press(c.right);
        press(c.right);
        press(c.activate);  // lets go
        EXPECT_GT(g_speed_percent, 100);
        press(c.right);
        const int speed = g_speed_percent;
        ASSERT_TRUE(move_to("Palette", c.down)) << "the slider let go of the focus";
        EXPECT_EQ(g_speed_percent, speed);

        press(c.activate);  // opens the list on the chosen preset
        press(c.down);
        press(c.activate);
        EXPECT_EQ(g_palette_idx, 1);
        EXPECT_EQ(focused(), "Palette");

        ASSERT_TRUE(move_to("Window Size", c.up));
        press(c.activate);
        press(c.down);
        press(c.activate);
        EXPECT_EQ(g_scale, 6);
        EXPECT_EQ(g_windowed_width, 960);
        EXPECT_EQ(g_windowed_height, 864);
    }
    reset_display_settings();
}

// Every setting the menu can change, and the capture it can start.
struct MenuSettings {
    int fullscreen, scaling, filter, scale, vsync, overlay, smooth, speed, max_speed, palette;
    int audio_enabled, muted, volume, latency, slot, capture;
    std::string device;
    std::vector<std::pair<u32, i16>> bindings;
    bool operator==(const MenuSettings&) const = default;
};

void PrintTo(const MenuSettings& s, std::ostream* out) {
    *out << "speed " << s.speed << ", volume " << s.volume << ", latency " << s.latency << ", slot " << s.slot + 1
         << ", the others as listed";
}

MenuSettings menu_settings() {
    MenuSettings s{g_fullscreen,
                   g_render_scaling_mode,
                   g_render_filter_mode,
                   g_scale,
                   g_vsync,
                   g_show_overlay,
                   g_smooth_lcd_transitions,
                   g_speed_percent,
                   g_max_speed_mode,
                   g_palette_idx,
                   g_audio_output_enabled,
                   g_audio_muted.load(),
                   g_audio_volume_percent.load(),
                   static_cast<int>(g_audio_latency_ms),
                   g_savestate_slot,
                   g_binding_capture_active,
                   g_audio_target_device_name,
                   {}};
    for (const auto* table : {g_keyboard_bindings, g_controller_bindings})
        for (u32 a = 0; a < PZ_ACTION_COUNT; ++a)
            for (int slot = 0; slot < 2; ++slot) s.bindings.emplace_back(table[a][slot].kind, table[a][slot].code);
    return s;
}

// No widget takes typed text: neither Tab, nor Ctrl+click on a slider, nor Enter or the
// controller's input button on a focused slider turns one into a text field, so digits
// and Enter typed after them change no setting and write no preferences ("Speed %" can
// never leave 10 to 500).
TEST_F(MenuTest, NoWidgetTakesTypedText) {
    // Every slider at its least value, where a click at its left end leaves it.
    auto settle = [] {
        g_speed_percent = 10;
        g_audio_volume_percent.store(0);
        g_audio_latency_ms = 20;
        g_savestate_slot = 0;
        save_runtime_preferences();
    };
    settle();
    const std::string stored = prefs();
    const MenuSettings before = menu_settings();

    const char* const sliders[] = {"Speed %", "Master Volume (%)", "Target Audio Latency (ms)", "Active Slot"};
    enum class Way { tab, tab_twice, ctrl_click, enter, input_button };
    struct Case {
        Way way;
        const char* slider;
    };
    std::vector<Case> cases = {{Way::tab, ""}, {Way::tab_twice, ""}};
    for (const char* slider : sliders) {
        for (Way way : {Way::ctrl_click, Way::enter, Way::input_button}) cases.push_back({way, slider});
    }
    const NavInput tab = key(SDL_SCANCODE_TAB), enter = key(SDL_SCANCODE_RETURN);
    window = ImVec2(800, 4000);  // every slider in view, so that Tab could reach each
    for (const Case& c : cases) {
        static const char* const kWays[] = {"Tab", "Tab twice", "Ctrl+click", "arrows and Enter", "input button"};
        SCOPED_TRACE(std::string(kWays[static_cast<int>(c.way)]) + (*c.slider ? " on " : "") + c.slider);
        settle();
        ImGui::DestroyContext();
        start_imgui();
        items.clear();
        draw(window.x, window.y);
        switch (c.way) {
            case Way::tab_twice:
                press(tab);
                [[fallthrough]];
            case Way::tab:
                press(tab);
                break;
            case Way::ctrl_click:
                ImGui::GetIO().KeyCtrl = true;
                click(c.slider, 0.001f, window.x, window.y);
                ImGui::GetIO().KeyCtrl = false;
                break;
            case Way::enter:
                ASSERT_TRUE(move_to(c.slider, key(SDL_SCANCODE_DOWN)));
                press(enter);
                break;
            case Way::input_button:
                ASSERT_TRUE(move_to(c.slider, pad(ImGuiNavInput_DpadDown)));
                press(pad(ImGuiNavInput_Input));
                break;
        }
        for (const char digit : {'3', '7'}) {
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(digit));
            draw(window.x, window.y);
        }
        press(enter);
        press(tab);
        EXPECT_EQ(menu_settings(), before);
        EXPECT_TRUE(prefs() == stored) << "the preferences file was rewritten";
    }
    reset_display_settings();
    g_audio_volume_percent.store(100);
    g_audio_latency_ms = 80;
}

// Quit asks the loop to end as closing the window does: the exit action is set and the
// next poll ends the run; shutting down and destroying the context then write the
// battery file.
TEST_F(MenuTest, QuitEndsTheRunAndTheBatteryIsSaved) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    pztest::CartridgeSpec spec;
    spec.type = 0x03;      // banked with RAM and battery
    spec.ram_code = 0x02;  // 8 KiB
    const pztest::Cartridge cart(spec);
    PZConfig config{};
    PZContext* ctx = pz_context_create(&config);
    ASSERT_TRUE(ctx);
    pz_context_set_save_id(ctx, "varnolt");
    pz_platform_register_context(ctx);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pz_context_load_rom(ctx, cart.bytes().data(), cart.bytes().size()));
    ctx->eram[0] = 0x5A;

    g_exit_action = 0xEE;
    click("Quit");
    EXPECT_EQ(pz_platform_get_exit_action(), PZ_EXIT_ACTION_QUIT);
    EXPECT_FALSE(pz_platform_poll_events(ctx));
    EXPECT_TRUE(pz_platform_poll_events(ctx)) << "one quit request";

    pz_platform_shutdown();
    pz_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
    const std::string saved = pztest::read_file(dir.file("varnolt.sav"));
    ASSERT_EQ(saved.size(), 0x2000u);
    EXPECT_EQ(static_cast<u8>(saved[0]), 0x5A);
}

// The output devices listed are the ring's; choosing one saves the choice and reopens
// the ring on it, and the audio lines show the request and the open device.
TEST_F(MenuTest, OutputDeviceChoiceReopensTheRingOnIt) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    testing::internal::CaptureStderr();
    refresh_audio_output_devices();
    reopen_audio_output_device(false);
    ASSERT_FALSE(g_audio_output_devices.empty());
    const std::string device = g_audio_output_devices.back();
    EXPECT_TRUE(has_line(menu_lines(), "Active Output: System Default"));

    click("Output Device");
    frame(800, 4000, ImVec2(-1, -1), false);
    for (const std::string& name : g_audio_output_devices) EXPECT_TRUE(items.count("Output Device/" + name)) << name;
    EXPECT_EQ(g_audio_output_devices.size() + 1,
              static_cast<size_t>(std::count_if(items.begin(), items.end(), [](const auto& item) {
                  return item.first.rfind("Output Device/", 0) == 0;
              })));
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    click("Output Device/" + device);
    const std::string reopened = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_NE(reopened.find("[SDL] Audio initialized: 44100 Hz, 2 channels, device '" + device + "'"),
              std::string::npos)
        << reopened;
    EXPECT_EQ(g_audio_target_device_name, device);
    EXPECT_NE(prefs().find("audio.device_name=" + device + "\n"), std::string::npos);
    EXPECT_EQ(g_audio_active_device_name, device);
    EXPECT_NE(g_audio_device, 0u);
    std::vector<std::string> lines = menu_lines();
    EXPECT_TRUE(has_line(lines, "Requested Output: " + device));
    EXPECT_TRUE(has_line(lines, "Active Output: " + device));
    EXPECT_FALSE(has_line(lines, "Requested device is unavailable. Using the default output when possible."));

    click("Output Device");
    click("Output Device/System Default");
    EXPECT_EQ(g_audio_target_device_name, "");
    EXPECT_NE(prefs().find("audio.device_name=\n"), std::string::npos);
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    lines = menu_lines();
    EXPECT_TRUE(has_line(lines, "Requested Output: System Default"));
    EXPECT_TRUE(has_line(lines, "Active Output: System Default"));

    g_audio_target_device_name = "Unplugged";
    lines = menu_lines();
    EXPECT_TRUE(has_line(lines, "Requested Output: Unplugged"));
    EXPECT_TRUE(has_line(lines, "Requested device is unavailable. Using the default output when possible."));
    close_audio_output_device();
    lines = menu_lines();
    EXPECT_TRUE(has_line(lines, "Active Output: Unavailable"));
    EXPECT_TRUE(has_line(lines, "Device: 44100 Hz, device buffer 0, start 0, low-water 0"));
    testing::internal::GetCapturedStderr();
    g_audio_target_device_name.clear();
    g_audio_output_devices.clear();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The overlay's lines against the values they show: four lines before the first paced
// frame; then timings, the ring, the statistics text as it is, and the interpreter lines
// when the context has fallen back to the interpreter.
TEST_F(MenuTest, OverlayLinesShowTheirValues) {
    g_game_viewport = {0, 0, 640, 576};
    g_render_scaling_mode = 1;
    g_timing_frame_count = 0;
    const std::vector<std::string> first = {"FPS: 60.0", "Press ESC for Menu",
                                            "Use F1 or a shortcut binding for Overlay",
                                            "Viewport: 640 x 576 (Aspect Fit)"};
    EXPECT_EQ(overlay_lines(), first);

    g_timing_frame_count = 4;
    g_timing_render_total = 10.0;
    g_timing_vsync_total = 50.0;
    g_last_timing.upload_ms = 0.125;
    g_last_timing.compose_ms = 1.5;
    g_last_timing.present_ms = 2.25;
    g_audio_producer_write_pos = 300;
    g_audio_write_pos.store(300);
    g_audio_read_pos.store(100);
    g_audio_underruns.store(0x100000005ull);  // shown limited to 32 bits
    g_smooth_lcd_transitions = 0;
    std::vector<std::string> lines = overlay_lines();
    std::vector<std::string> expected = first;
    expected.push_back("Render: 2.5ms, VSync: 12.5ms");
    expected.push_back("Upload: 0.12 Compose: 1.50 Present: 2.25");
    expected.push_back("AudioBuf: 200/16384, Underruns:4294967295");
    expected.push_back("Smooth Slow Frames: Off");
    std::istringstream summary(audio_stats_get_summary());  // shown as it is, its '%' included
    for (std::string line; std::getline(summary, line);) expected.push_back(line);
    ASSERT_NE(expected.back().find('%'), std::string::npos);
    EXPECT_EQ(lines, expected);

    struct ContextDeleter {
        void operator()(PZContext* ctx) const { std::free(ctx); }
    };
    std::unique_ptr<PZContext, ContextDeleter> ctx(static_cast<PZContext*>(std::calloc(1, sizeof(PZContext))));
    g_registered_ctx = ctx.get();
    EXPECT_EQ(overlay_lines(), expected) << "no interpreter activity, no interpreter lines";
    ctx->frame_fallbacks = 3;
    ctx->dispatch_fallbacks = 5000000000ull;
    ctx->interpreter_entries = 7;
    lines = overlay_lines();
    ASSERT_EQ(lines.size(), expected.size() + 2);
    EXPECT_EQ(lines[expected.size()], "--------------------------------");  // the separator
    EXPECT_EQ(lines.back(), "Interp: frame 3 total 5000000000 entries 7");
    // The hotspot line: only for a first entry that is used and was entered.
    const struct {
        u8 used;
        u64 entries;
        const char* last_line;
    } hotspots[] = {
        {1, 9, "Hotspot: 002:4ABC (9 hits)"},
        {1, 0, "Interp: frame 3 total 5000000000 entries 7"},
        {0, 9, "Interp: frame 3 total 5000000000 entries 7"},
    };
    for (const auto& h : hotspots) {
        ctx->hotspots[0].used = h.used;
        ctx->hotspots[0].bank = 2;
        ctx->hotspots[0].address = 0x4ABC;
        ctx->hotspots[0].entries = h.entries;
        lines = overlay_lines();
        EXPECT_EQ(lines.back(), h.last_line) << "used " << int(h.used) << ", entries " << h.entries;
        EXPECT_EQ(lines.size(), expected.size() + (h.used && h.entries ? 3 : 2));
    }

    g_registered_ctx = nullptr;
    g_timing_frame_count = 0;
    g_timing_render_total = 0.0;
    g_timing_vsync_total = 0.0;
    g_last_timing = {};
    g_audio_producer_write_pos = 0;
    g_audio_write_pos.store(0);
    g_audio_read_pos.store(0);
    g_audio_underruns.store(0);
    g_smooth_lcd_transitions = 1;
    g_render_scaling_mode = 0;
}

// The menu and the overlay drawn into a window and read back.
using MenuScreenshot = pztest::PlatformFixture;

TEST_F(MenuScreenshot, MenuAndOverlayAreDrawnOverTheGame) {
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

    // The text has a filter of its own: linear, while the picture keeps nearest.
    auto scale_mode = [](SDL_Texture* texture) {
        SDL_ScaleMode mode = SDL_ScaleModeBest;
        EXPECT_EQ(SDL_GetTextureScaleMode(texture, &mode), 0) << SDL_GetError();
        return mode;
    };
    SDL_Texture* font = static_cast<SDL_Texture*>(ImGui::GetIO().Fonts->TexID);
    EXPECT_NE(font, nullptr);
    if (font) {
        EXPECT_EQ(scale_mode(font), SDL_ScaleModeLinear);
        EXPECT_EQ(scale_mode(g_texture), SDL_ScaleModeNearest);
        g_render_filter_mode = 1;
        update_render_filter();
        pz_platform_render_frame(frame.data());
        EXPECT_EQ(scale_mode(g_texture), SDL_ScaleModeLinear);
        EXPECT_EQ(scale_mode(font), SDL_ScaleModeLinear);
        g_render_filter_mode = 0;
    }

    g_show_menu = 0;
    g_show_overlay = 0;
}

}  // namespace

