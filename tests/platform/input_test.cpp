// Input routing with synthetic SDL events on the dummy video driver: bindings, the
// joypad bytes and interrupt, hot keys, shortcuts, capture; plus the label tables.
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "core/flags.h"
#include "platform_test_support.h"

namespace {

// Same pairing as the calloc-built context: the io block is freed first, then the context holding
// it.
struct ContextDeleter {
    void operator()(PZContext* ctx) const {
        if (ctx) std::free(ctx->io);
        std::free(ctx);
    }
};
using FakeContext = std::unique_ptr<PZContext, ContextDeleter>;

// A zeroed context with a 129-byte io block whose P1 byte at 0x00 comes from the caller; each test
// picks the selected joypad groups through it.
FakeContext make_context(u8 p1) {
    FakeContext ctx(static_cast<PZContext*>(std::calloc(1, sizeof(PZContext))));
    ctx->io = static_cast<u8*>(std::calloc(129, 1));
    ctx->io[0x00] = p1;
    return ctx;
}

// Queues one keyboard event for the next poll. The key code is looked up from the scancode, repeat
// marks an auto-repeat, and mod carries modifiers such as Alt.
void push_key(SDL_Scancode code, bool down, bool repeat = false, Uint16 mod = KMOD_NONE) {
    SDL_Event event = {};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = code;
    event.key.keysym.sym = SDL_GetKeyFromScancode(code);
    event.key.keysym.mod = mod;
    SDL_PushEvent(&event);
}

// Controller events are built zeroed, so they carry no controller instance id; only the type, the
// button or axis, and the state or value are set.
void push_button(int button, bool down) {
    SDL_Event event = {};
    event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    event.cbutton.button = static_cast<Uint8>(button);
    event.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&event);
}

void push_axis(int axis, int value) {
    SDL_Event event = {};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = static_cast<Uint8>(axis);
    event.caxis.value = static_cast<Sint16>(value);
    SDL_PushEvent(&event);
}

// Each test runs against an initialized platform whose prefs go to the temp directory, which is
// where runtime_prefs.ini is read back. Startup events are flushed so the first poll sees only
// what the test pushes. TearDown restores the default bindings and recomputes the joypad bytes
// from them.
class InputTest : public pztest::PlatformFixture {
protected:
    void SetUp() override {
        PlatformFixture::SetUp();
        ASSERT_TRUE(pz_platform_set_persistence_dir(dir.path().c_str()));
        testing::internal::CaptureStderr();
        const bool ok = pz_platform_init(1);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        PlatformFixture::TearDown();
        set_default_input_bindings();
        update_effective_joypad_state();
    }

    static bool poll(PZContext* ctx) { return pz_platform_poll_events(ctx); }
};

// A line is released only when every source holding it is released. Here the right arrow and the
// controller d-pad both press R (bit 0), so lifting the key alone leaves 0xFE. J, a second
// keyboard binding, presses A.
TEST_F(InputTest, KeyAndControllerHoldTheSameLineTogether) {
    auto ctx = make_context(0xFF);
    push_key(SDL_SCANCODE_RIGHT, true);
    push_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    push_key(SDL_SCANCODE_RIGHT, false);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFE) << "the button still holds it";
    push_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    // The second keyboard slot works the same way.
    push_key(SDL_SCANCODE_J, true);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_joypad_buttons, 0xFE);
}

// P1 bit 5 low selects the d-pad and bit 4 low selects the buttons. At 0x20 Right interrupts but Z
// does not, 0x10 is the reverse, 0x30 allows neither and 0x00 both. A raised interrupt sets 0x10
// in io[0x0F] and clears halted. Each case releases its key, so the next case starts with a fresh
// press.
TEST_F(InputTest, JoypadInterruptFollowsP1AndIgnoresRepeats) {
    struct Case {
        u8 p1;
        SDL_Scancode key;
        bool interrupt;
    };
    const Case cases[] = {
        {0x20, SDL_SCANCODE_RIGHT, true},  {0x20, SDL_SCANCODE_Z, false}, {0x10, SDL_SCANCODE_Z, true},
        {0x10, SDL_SCANCODE_DOWN, false},  {0x30, SDL_SCANCODE_RIGHT, false}, {0x00, SDL_SCANCODE_X, true},
    };
    for (const Case& c : cases) {
        auto ctx = make_context(c.p1);
        ctx->halted = 1;
        push_key(c.key, true);
        ASSERT_TRUE(poll(ctx.get()));
        EXPECT_EQ((ctx->io[0x0F] & 0x10) != 0, c.interrupt) << "P1 " << int(c.p1) << " key " << c.key;
        EXPECT_EQ(ctx->halted == 0, c.interrupt);
        ctx->io[0x0F] = 0;
        push_key(c.key, true, /*repeat=*/true);
        ASSERT_TRUE(poll(ctx.get()));
        EXPECT_EQ(ctx->io[0x0F], 0) << "a repeat raises nothing";
        push_key(c.key, false);
        ASSERT_TRUE(poll(ctx.get()));
        EXPECT_EQ(ctx->io[0x0F], 0) << "a release raises nothing";
    }
}

// The stick presses a direction at a magnitude of 16000 or more. At 15999 it stays released; 16000
// presses right (0xFE) and raises the interrupt, since the d-pad is selected. -16000 swaps right
// for left (0xFD), and Y at -32768 presses up.
TEST_F(InputTest, StickThresholds) {
    auto ctx = make_context(0x20);
    push_axis(SDL_CONTROLLER_AXIS_LEFTX, 15999);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(ctx->io[0x0F], 0);
    push_axis(SDL_CONTROLLER_AXIS_LEFTX, 16000);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_EQ(ctx->io[0x0F] & 0x10, 0x10);
    push_axis(SDL_CONTROLLER_AXIS_LEFTX, -16000);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFD);
    push_axis(SDL_CONTROLLER_AXIS_LEFTX, -15999);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    push_axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_joypad_dpad, 0xFB);  // up
}

// saved counts each poll that set any status. The first F5 fails for lack of a context but still
// counts, the three repeats add none, and a release followed by a press counts again, giving 2.
TEST_F(InputTest, HeldSaveKeySavesOnce) {
    int saves = 0;
    auto saved = [&] {
        if (!g_savestate_status.empty()) ++saves;
        g_savestate_status.clear();
    };
    g_savestate_status.clear();
    push_key(SDL_SCANCODE_F5, true);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_savestate_status, "Save slot 1 failed: No active game context");
    saved();
    for (int i = 0; i < 3; ++i) push_key(SDL_SCANCODE_F5, true, true);
    ASSERT_TRUE(poll(nullptr));
    saved();
    push_key(SDL_SCANCODE_F5, false);
    push_key(SDL_SCANCODE_F5, true);
    ASSERT_TRUE(poll(nullptr));
    saved();
    EXPECT_EQ(saves, 2);
}

// F6 moves to slot 9, shown one-based as slot 10, and F7 then wraps back to 0. F6 is released
// first so that F7 is a separate press. Each change, like muting with M, is written to
// runtime_prefs.ini. Mute is cleared by hand because TearDown does not clear it.
TEST_F(InputTest, SlotShortcutsWrapAndSaveThePreferences) {
    push_key(SDL_SCANCODE_F6, true);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_savestate_slot, 9);
    EXPECT_EQ(g_savestate_status, "Selected slot 10");
    EXPECT_NE(pztest::read_file(dir.file("runtime_prefs.ini")).find("savestate.slot=9\n"), std::string::npos);
    push_key(SDL_SCANCODE_F6, false);
    push_key(SDL_SCANCODE_F7, true);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_savestate_slot, 0);
    push_key(SDL_SCANCODE_M, true);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_audio_muted.load(), 1);
    EXPECT_NE(pztest::read_file(dir.file("runtime_prefs.ini")).find("audio.muted=1\n"), std::string::npos);
    g_audio_muted.store(0);
}

// Holding Tab runs at 250 percent, empties the ring that held 64 samples and drops new samples.
// Releasing Tab ends fast-forward with audio not yet restarted. The grave key toggles max speed on
// each fresh press, so it is released between its two presses.
TEST_F(InputTest, SpeedShortcutsResetTheSoundRing) {
    const SDL_AudioDeviceID real = g_audio_device;
    ASSERT_NE(real, 0u) << "the dummy audio driver opens a device";
    for (int i = 0; i < 64; ++i) on_audio_sample(nullptr, 1, 1);
    EXPECT_EQ(audio_ring_fill(), 64u);
    push_key(SDL_SCANCODE_TAB, true);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_fast_forward_active, 1);
    EXPECT_EQ(effective_speed_percent(), 250);
    EXPECT_EQ(audio_ring_fill(), 0u);
    for (int i = 0; i < 64; ++i) on_audio_sample(nullptr, 1, 1);
    EXPECT_EQ(audio_ring_fill(), 0u) << "paused output drops samples";
    push_key(SDL_SCANCODE_TAB, false);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_fast_forward_active, 0);
    EXPECT_FALSE(g_audio_started);

    push_key(SDL_SCANCODE_GRAVE, true);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_max_speed_mode, 1);
    push_key(SDL_SCANCODE_GRAVE, false);
    push_key(SDL_SCANCODE_GRAVE, true);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_max_speed_mode, 0);
}

// With a context and Alt held, Enter toggles fullscreen and never reaches the bindings. Plain
// Enter presses Start, clearing bit 3 (0xF7), and leaves fullscreen as the first toggle set it.
TEST_F(InputTest, AltEnterTogglesFullscreenAndEnterPressesStart) {
    auto ctx = make_context(0xFF);
    push_key(SDL_SCANCODE_RETURN, true, false, KMOD_LALT);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_joypad_buttons, 0xFF) << "Alt+Enter never reaches the bindings";
    const u8 after_alt_enter = g_fullscreen;
    push_key(SDL_SCANCODE_RETURN, false, false, KMOD_LALT);
    push_key(SDL_SCANCODE_RETURN, true);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    EXPECT_EQ(g_fullscreen, after_alt_enter);
    // Without a context Alt+Enter is just Enter.
    push_key(SDL_SCANCODE_RETURN, false);
    push_key(SDL_SCANCODE_KP_ENTER, true, false, KMOD_RALT);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_fullscreen, after_alt_enter);
}

// Escape toggles the menu, its repeat is ignored, and the controller Guide button toggles the menu
// back off.
TEST_F(InputTest, HotKeysWorkWhateverTheBindings) {
    auto ctx = make_context(0xFF);
    push_key(SDL_SCANCODE_ESCAPE, true);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_show_menu, 1);
    push_key(SDL_SCANCODE_ESCAPE, true, true);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_show_menu, 1) << "repeats are consumed";
    push_button(SDL_CONTROLLER_BUTTON_GUIDE, true);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_show_menu, 0);

    // F1 toggles the overlay even after toggle_overlay moved to another key; that key too.
    assign_binding_slot(PZ_CAPTURE_KEYBOARD, PZ_ACTION_TOGGLE_OVERLAY, 0, {PZ_BINDING_KEY, SDL_SCANCODE_O});
    push_key(SDL_SCANCODE_F1, true);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_show_overlay, 1);
    push_key(SDL_SCANCODE_O, true);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_show_overlay, 0);
    // F1 is released and pressed again so that it is a new press, and with no context it changes
    // nothing.
    push_key(SDL_SCANCODE_F1, false);
    push_key(SDL_SCANCODE_F1, true);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_show_overlay, 0) << "F1 needs a context";
}

// Escape during a capture cancels it: the slot keeps its code, and the menu is not toggled.
TEST_F(InputTest, CaptureIsCancelledByEscapeAndCommitsTheNextInput) {
    const PZInputBinding before = g_keyboard_bindings[PZ_ACTION_A][1];
    g_binding_capture_active = 1;
    g_binding_capture_device = PZ_CAPTURE_KEYBOARD;
    g_binding_capture_action = PZ_ACTION_A;
    g_binding_capture_slot = 1;
    push_key(SDL_SCANCODE_ESCAPE, true);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_binding_capture_active, 0);
    EXPECT_EQ(g_show_menu, 0) << "the menu does not toggle";
    EXPECT_EQ(g_keyboard_bindings[PZ_ACTION_A][1].code, before.code);

    // P1 0x10 selects the buttons, so a press of A by Q would show in io[0x0F], and none does. Q
    // is committed to slot 1 of A and saved as key:20, SDL's scancode value for Q.
    auto ctx = make_context(0x10);
    g_binding_capture_active = 1;
    g_binding_capture_device = PZ_CAPTURE_KEYBOARD;
    g_binding_capture_action = PZ_ACTION_A;
    g_binding_capture_slot = 1;
    push_key(SDL_SCANCODE_Q, true);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_binding_capture_active, 0);
    EXPECT_EQ(g_keyboard_bindings[PZ_ACTION_A][1].kind, PZ_BINDING_KEY);
    EXPECT_EQ(g_keyboard_bindings[PZ_ACTION_A][1].code, SDL_SCANCODE_Q);
    EXPECT_EQ(g_joypad_buttons, 0xFF) << "the captured key does not press anything";
    EXPECT_EQ(ctx->io[0x0F], 0);
    EXPECT_NE(pztest::read_file(dir.file("runtime_prefs.ini")).find("keyboard.a.1=key:20\n"), std::string::npos);

    // Controller capture: small motions are ignored, a push commits an axis binding.
    g_binding_capture_active = 1;
    g_binding_capture_device = PZ_CAPTURE_CONTROLLER;
    g_binding_capture_action = PZ_ACTION_B;
    g_binding_capture_slot = 0;
    push_key(SDL_SCANCODE_Z, true);  // swallowed
    push_axis(SDL_CONTROLLER_AXIS_RIGHTY, -100);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_binding_capture_active, 1);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    // A value of -100 is too small to count as a push, so the capture stays on. -20000 commits a
    // negative-direction binding on the right stick's Y axis.
    push_axis(SDL_CONTROLLER_AXIS_RIGHTY, -20000);
    ASSERT_TRUE(poll(ctx.get()));
    EXPECT_EQ(g_binding_capture_active, 0);
    EXPECT_EQ(g_controller_bindings[PZ_ACTION_B][0].kind, PZ_BINDING_AXIS_NEGATIVE);
    EXPECT_EQ(g_controller_bindings[PZ_ACTION_B][0].code, SDL_CONTROLLER_AXIS_RIGHTY);
}

// A resize of the platform's own window stores the event's 640 x 480 as the windowed size.
TEST_F(InputTest, WindowAndApplicationEvents) {
    SDL_Event event = {};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_RESIZED;
    event.window.windowID = SDL_GetWindowID(g_window);
    event.window.data1 = 640;
    event.window.data2 = 480;
    SDL_PushEvent(&event);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_windowed_width, 640);
    EXPECT_EQ(g_windowed_height, 480);

    // Background then foreground: suspended in between, the texture is made again after.
    SDL_Event app = {};
    app.type = SDL_APP_WILLENTERBACKGROUND;
    SDL_PushEvent(&app);
    // The poll blocks while the app is suspended, so the foreground event has to come from another
    // thread after a short delay.
    std::thread resume([] {
        SDL_Delay(50);
        SDL_Event foreground = {};
        foreground.type = SDL_APP_DIDENTERFOREGROUND;
        SDL_PushEvent(&foreground);
    });
    ASSERT_TRUE(poll(nullptr));  // blocks until the foreground event arrives
    resume.join();
    EXPECT_EQ(g_app_suspended, 0);
    EXPECT_EQ(g_renderer_reset_pending, 1);
    const std::vector<u32> frame(kFramePixels, 0xFF000000);
    // Rendering a frame is what clears the pending flag.
    pz_platform_render_frame(frame.data());
    EXPECT_EQ(g_renderer_reset_pending, 0);
    EXPECT_NE(g_texture, nullptr);

    // A renderer reset makes the texture again at once.
    SDL_Event reset = {};
    reset.type = SDL_RENDER_TARGETS_RESET;
    SDL_PushEvent(&reset);
    ASSERT_TRUE(poll(nullptr));
    EXPECT_EQ(g_renderer_reset_pending, 0);
    EXPECT_NE(g_texture, nullptr);

    // Suspended and then quit: the blocking wait ends with the quit.
    SDL_PushEvent(&app);
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(poll(nullptr));
    // The quit ended the poll while the app was still suspended, so the flag is cleared by hand
    // for the rest of the test.
    g_app_suspended = 0;

    // Closing another window is ignored; closing ours quits.
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    event.window.windowID = SDL_GetWindowID(g_window) + 100;
    SDL_PushEvent(&event);
    EXPECT_TRUE(poll(nullptr));
    event.window.windowID = SDL_GetWindowID(g_window);
    SDL_PushEvent(&event);
    EXPECT_FALSE(poll(nullptr));
}

TEST_F(InputTest, QuitEndsThePoll) {
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(poll(nullptr));
}

// An unknown scancode shows its number. Axis 5 positive is the right trigger and axis 1 negative
// is left stick up, while axis 9 and button 15 fall back to generic texts. Profiles 0 to 3 rename
// the bottom face button and the start button.
TEST(InputLabels, BindingTextsAndProfiles) {
    g_controller_label_profile = 0;
    EXPECT_EQ(binding_display_label({PZ_BINDING_KEY, 300}), "Scancode 300");
    EXPECT_EQ(binding_display_label({PZ_BINDING_KEY, SDL_SCANCODE_Z}), "Z");
    EXPECT_EQ(binding_display_label({PZ_BINDING_NONE, 0}), "Unbound");
    EXPECT_EQ(binding_display_label({PZ_BINDING_AXIS_POSITIVE, 5}), "Right Trigger");
    EXPECT_EQ(binding_display_label({PZ_BINDING_AXIS_NEGATIVE, 1}), "Left Stick Up");
    EXPECT_EQ(binding_display_label({PZ_BINDING_AXIS_NEGATIVE, 9}), "Axis -");
    EXPECT_EQ(binding_display_label({PZ_BINDING_BUTTON, 15}), "Controller Button");
    const char* const south[] = {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"};
    const char* const start[] = {"Start", "Menu / Start", "Options", "+"};
    for (int profile = 0; profile < 4; ++profile) {
        g_controller_label_profile = profile;
        EXPECT_EQ(binding_display_label({PZ_BINDING_BUTTON, 0}), south[profile]);
        EXPECT_EQ(binding_display_label({PZ_BINDING_BUTTON, 6}), start[profile]);
    }
    g_controller_label_profile = 0;

    char text[64];
    // Config form of each binding kind. An unknown kind such as 9 is written as none whatever its
    // code, like NONE.
    const struct {
        PZInputBinding binding;
        const char* text;
    } forms[] = {{{PZ_BINDING_KEY, 44}, "key:44"},
                 {{PZ_BINDING_BUTTON, 3}, "button:3"},
                 {{PZ_BINDING_AXIS_POSITIVE, 5}, "axis:5:+"},
                 {{PZ_BINDING_AXIS_NEGATIVE, 0}, "axis:0:-"},
                 {{PZ_BINDING_NONE, 7}, "none"},
                 {{9, 7}, "none"}};
    for (const auto& f : forms) {
        binding_to_config_value(f.binding, text);
        EXPECT_STREQ(text, f.text);
    }

    // Profile lookup by controller name falls back to 0. The substring test ignores case and is
    // false for an empty haystack or a null needle. Type 14 and action index 18 are past their
    // tables and get Unknown and unknown. Action names parse only in their exact lowercase form.
    EXPECT_EQ(controller_profile_from_name("Generic PS4 pad"), 2);
    EXPECT_EQ(controller_profile_from_name("XInput Gamepad"), 1);
    EXPECT_EQ(controller_profile_from_name("Some Pad"), 0);
    EXPECT_TRUE(string_contains_case_insensitive("USB KeyBoard Bridge", "keyboard"));
    EXPECT_FALSE(string_contains_case_insensitive("", "x"));
    EXPECT_FALSE(string_contains_case_insensitive("x", nullptr));
    EXPECT_STREQ(controller_type_name(SDL_CONTROLLER_TYPE_PS5), "PlayStation 5");
    EXPECT_STREQ(controller_type_name(static_cast<SDL_GameControllerType>(14)), "Unknown");
    EXPECT_STREQ(input_action_config_name(17), "toggle_port_ui");
    EXPECT_STREQ(input_action_config_name(18), "unknown");
    PZInputAction action;
    EXPECT_TRUE(parse_input_action_name("next_state_slot", &action));
    EXPECT_EQ(action, PZ_ACTION_NEXT_STATE_SLOT);
    EXPECT_FALSE(parse_input_action_name("Next_State_Slot", &action));
}

}  // namespace
