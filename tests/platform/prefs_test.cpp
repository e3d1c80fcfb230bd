// The preferences file: the lenient reader line by line, the migration rule, and the
// transactional writer with all 78 lines.
#include <algorithm>
#include <vector>

#include "platform_test_support.h"

namespace {

namespace fs = std::filesystem;

// Each test reads and writes its preferences file inside its own temporary directory. The path
// override is set before the first load, and that load finds no file, so every test starts from
// the defaults that DefaultsWithoutAFile checks.
class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_runtime_preferences_path_override(dir.file("runtime_prefs.ini"));
        load_runtime_preferences();  // no file: the defaults
    }
    // Clearing the override sends the path back to its normal value. The bindings and the device
    // name are globals, so they are put back here so that the next test does not see what this one
    // changed.
    void TearDown() override {
        set_runtime_preferences_path_override("");
        set_default_input_bindings();
        g_audio_target_device_name.clear();
    }

    // Each load starts again from the defaults rather than from the previous state. The tables
    // below rely on this: after "audio.enabled=0", the next case "audio.enabled=false" reads back
    // 1, not 0.
    void load_text(const std::string& text) {
        pztest::write_file(dir.file("runtime_prefs.ini"), text);
        load_runtime_preferences();
    }

    pztest::TempDir dir;
};

// Two bindings count as equal when their kind and code match.
bool same(const PZInputBinding& a, const PZInputBinding& b) { return a.kind == b.kind && a.code == b.code; }

// The defaults are checked through a few sample bindings, including one empty second slot:
// keyboard start slot 1 is unbound.
TEST_F(PrefsTest, DefaultsWithoutAFile) {
    EXPECT_EQ(g_audio_output_enabled, 1);
    EXPECT_EQ(g_audio_muted.load(), 0);
    EXPECT_EQ(g_audio_latency_ms, 80u);
    EXPECT_EQ(g_audio_volume_percent.load(), 100);
    EXPECT_TRUE(g_audio_target_device_name.empty());
    EXPECT_EQ(g_savestate_slot, 0);
    EXPECT_TRUE(same(g_keyboard_bindings[PZ_ACTION_RIGHT][0], {PZ_BINDING_KEY, 79}));
    EXPECT_TRUE(same(g_controller_bindings[PZ_ACTION_UP][1], {PZ_BINDING_AXIS_NEGATIVE, 1}));
    EXPECT_TRUE(same(g_controller_bindings[PZ_ACTION_TOGGLE_PORT_UI][0], {PZ_BINDING_BUTTON, 8}));
    EXPECT_TRUE(same(g_keyboard_bindings[PZ_ACTION_START][1], {PZ_BINDING_NONE, 0}));
}

// Each line is loaded alone. Keys and values are trimmed at both ends, but an '=' inside the value
// is kept. "audio.enabled" takes only numbers, so "false" and an empty value leave 1. A volume of
// 350 is clamped to 200, while -5 is rejected and 100 stays. A latency of 0 is rejected, and
// "40ms" keeps its leading digits, giving 40. The slot accepts 0 to 9.
TEST_F(PrefsTest, SingleKeysFollowTheLenientRules) {
    struct Case {
        const char* line;
        int enabled, muted;
        u32 latency;
        int volume, slot;
        const char* device;
    };
    const Case cases[] = {
        {"audio.enabled=0", 0, 0, 80, 100, 0, ""},
        {"audio.enabled=false", 1, 0, 80, 100, 0, ""},
        {"audio.enabled=", 1, 0, 80, 100, 0, ""},
        {"  audio.muted =  1  ", 1, 1, 80, 100, 0, ""},
        {"audio.muted=no", 1, 1, 80, 100, 0, ""},
        {"audio.volume_percent=350", 1, 0, 80, 200, 0, ""},
        {"audio.volume_percent=-5", 1, 0, 80, 100, 0, ""},
        {"audio.volume_percent=0", 1, 0, 80, 0, 0, ""},
        {"audio.latency_ms=0", 1, 0, 80, 100, 0, ""},
        {"audio.latency_ms=40ms", 1, 0, 40, 100, 0, ""},
        {"audio.latency_ms=abc", 1, 0, 80, 100, 0, ""},
        {"audio.latency_ms=1000", 1, 0, 1000, 100, 0, ""},
        {"savestate.slot=10", 1, 0, 80, 100, 0, ""},
        {"savestate.slot=9", 1, 0, 80, 100, 9, ""},
        {"savestate.slot=-1", 1, 0, 80, 100, 0, ""},
        {"audio.device_name=  USB Headset = Left  ", 1, 0, 80, 100, 0, "USB Headset = Left"},
        {"# audio.enabled=0", 1, 0, 80, 100, 0, ""},
        {"audio.enabled 0", 1, 0, 80, 100, 0, ""},
        {"=0", 1, 0, 80, 100, 0, ""},
        {"unknown.key=0", 1, 0, 80, 100, 0, ""},
    };
    for (const Case& c : cases) {
        load_text(std::string(c.line) + "\n");
        EXPECT_EQ(g_audio_output_enabled, c.enabled) << c.line;
        EXPECT_EQ(g_audio_muted.load(), c.muted) << c.line;
        EXPECT_EQ(g_audio_latency_ms, c.latency) << c.line;
        EXPECT_EQ(g_audio_volume_percent.load(), c.volume) << c.line;
        EXPECT_EQ(g_savestate_slot, c.slot) << c.line;
        EXPECT_EQ(g_audio_target_device_name, c.device) << c.line;
    }
    // A later line overrides an earlier one; the rest of a file survives a bad line.
    load_text("audio.latency_ms=30\nnonsense\naudio.latency_ms=50\r\naudio.muted=1");
    // The "\r" before the newline is tolerated, and the later 50 replaces the earlier 30.
    EXPECT_EQ(g_audio_latency_ms, 50u);
    // The last line has no trailing newline and is still applied.
    EXPECT_EQ(g_audio_muted.load(), 1);
}

// A binding line has the form device.action.slot=kind:code. Only slots 0 and 1 are used, and a
// slot without digits reads as 0. Action names are case-sensitive. A rejected line keeps the
// default: key 29 for keyboard a slot 0, button 11 for controller up slot 0. Key codes run from 1
// to 511 and button codes up to 20. Keyboard lines take only key, and controller lines take only
// button or axis. An axis direction of "+" is positive and any other text is negative.
TEST_F(PrefsTest, BindingLinesFollowTheLenientRules) {
    struct Case {
        const char* line;
        bool keyboard;
        PZInputAction action;
        int slot;
        PZInputBinding expected;
    };
    const PZInputBinding none = {PZ_BINDING_NONE, 0};
    const Case cases[] = {
        {"keyboard.a.0=key:44", true, PZ_ACTION_A, 0, {PZ_BINDING_KEY, 44}},
        {"keyboard.a.2=key:44", true, PZ_ACTION_A, 0, {PZ_BINDING_KEY, 29}},   // slot 2 ignored
        {"keyboard.a.x=key:44", true, PZ_ACTION_A, 0, {PZ_BINDING_KEY, 44}},   // no digits: slot 0
        {"keyboard.A.0=key:44", true, PZ_ACTION_A, 0, {PZ_BINDING_KEY, 29}},   // case-sensitive
        {"keyboard.a.0=button:3", true, PZ_ACTION_A, 0, {PZ_BINDING_KEY, 29}},
        {"keyboard.a.1=none", true, PZ_ACTION_A, 1, none},
        {"keyboard.a.0=key:0", true, PZ_ACTION_A, 0, {PZ_BINDING_KEY, 29}},
        {"keyboard.a.0=key:511", true, PZ_ACTION_A, 0, {PZ_BINDING_KEY, 511}},
        {"keyboard.a.0=key:512", true, PZ_ACTION_A, 0, {PZ_BINDING_KEY, 29}},
        {"keyboard.a.0=key:-1", true, PZ_ACTION_A, 0, {PZ_BINDING_KEY, 29}},
        {"keyboard.toggle_port_ui.0=key:60", true, PZ_ACTION_TOGGLE_PORT_UI, 0, {PZ_BINDING_KEY, 60}},
        {"keyboard.nothing.0=key:60", true, PZ_ACTION_A, 0, {PZ_BINDING_KEY, 29}},
        {"controller.up.1=axis:1:-", false, PZ_ACTION_UP, 1, {PZ_BINDING_AXIS_NEGATIVE, 1}},
        {"controller.up.1=axis:3:+", false, PZ_ACTION_UP, 1, {PZ_BINDING_AXIS_POSITIVE, 3}},
        {"controller.up.1=axis:3::+", false, PZ_ACTION_UP, 1, {PZ_BINDING_AXIS_POSITIVE, 3}},
        {"controller.up.1=axis:3:x", false, PZ_ACTION_UP, 1, {PZ_BINDING_AXIS_NEGATIVE, 3}},
        {"controller.up.1=axis:1", false, PZ_ACTION_UP, 1, none},
        {"controller.up.1=axis:7:+", false, PZ_ACTION_UP, 1, {PZ_BINDING_AXIS_NEGATIVE, 1}},
        {"controller.up.0=button:20", false, PZ_ACTION_UP, 0, {PZ_BINDING_BUTTON, 20}},
        {"controller.up.0=button:21", false, PZ_ACTION_UP, 0, {PZ_BINDING_BUTTON, 11}},
        {"controller.up.0=key:5", false, PZ_ACTION_UP, 0, {PZ_BINDING_BUTTON, 11}},
        {"controller.up.0=none", false, PZ_ACTION_UP, 0, none},
    };
    // The expected binding is read from the keyboard or the controller table, as the case says.
    for (const Case& c : cases) {
        load_text(std::string(c.line) + "\n");
        const PZInputBinding& got =
            c.keyboard ? g_keyboard_bindings[c.action][c.slot] : g_controller_bindings[c.action][c.slot];
        EXPECT_TRUE(same(got, c.expected)) << c.line << " -> kind " << got.kind << " code " << got.code;
    }
}

TEST_F(PrefsTest, LongLinesAreReadInPieces) {
    // 300 characters of padding: the first 255 form one piece, the rest another.
    load_text(std::string(300, ' ') + "audio.latency_ms=60\n");
    // The first 255-character piece is all spaces, so it is blank and ignored. The remaining 45
    // spaces and the key form a second piece, which is trimmed and applied.
    EXPECT_EQ(g_audio_latency_ms, 60u);
}

// A controller toggle_menu slot 1 set to button 8 is cleared when the file has no accepted
// toggle_port_ui line. Any accepted port-panel line keeps it, even "none" or a binding in slot 0.
TEST_F(PrefsTest, MigrationDropsTheOldMenuBindingOfTheRightStickClick) {
    load_text("controller.toggle_menu.1=button:8\n");
    EXPECT_TRUE(same(g_controller_bindings[PZ_ACTION_TOGGLE_MENU][1], {PZ_BINDING_NONE, 0}));
    load_text("controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.1=none\n");
    EXPECT_TRUE(same(g_controller_bindings[PZ_ACTION_TOGGLE_MENU][1], {PZ_BINDING_BUTTON, 8}));
    load_text("controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.0=button:9\n");
    EXPECT_TRUE(same(g_controller_bindings[PZ_ACTION_TOGGLE_MENU][1], {PZ_BINDING_BUTTON, 8}));
    // A rejected port-panel line does not count as present.
    load_text("controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.0=button:99\n");
    EXPECT_TRUE(same(g_controller_bindings[PZ_ACTION_TOGGLE_MENU][1], {PZ_BINDING_NONE, 0}));
}

// The six settings are written first, in a fixed order. The binding lines follow, starting with
// keyboard.right.0 and ending with controller.toggle_port_ui.1.
TEST_F(PrefsTest, SaveWritesAll78LinesAndReadsBack) {
    g_audio_output_enabled = 0;
    g_audio_muted.store(1);
    g_audio_latency_ms = 120;
    g_audio_volume_percent.store(150);
    g_audio_target_device_name = "Speakers";
    g_savestate_slot = 4;
    g_keyboard_bindings[PZ_ACTION_B][1] = {PZ_BINDING_KEY, 300};
    g_controller_bindings[PZ_ACTION_LEFT][1] = {PZ_BINDING_AXIS_NEGATIVE, 2};
    ASSERT_TRUE(save_runtime_preferences());
    const std::string text = pztest::read_file(dir.file("runtime_prefs.ini"));
    // There are 78 newline characters, so every line, the last one included, ends with one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 78);
    // rfind with a start of 0 can only match at position 0, so this checks the file's prefix.
    EXPECT_EQ(text.rfind("audio.enabled=0\naudio.muted=1\naudio.latency_ms=120\naudio.volume_percent=150\n"
                         "audio.device_name=Speakers\nsavestate.slot=4\nkeyboard.right.0=key:79\n",
                         0),
              0u);
    EXPECT_NE(text.find("keyboard.b.1=key:300\n"), std::string::npos);
    EXPECT_NE(text.find("controller.left.1=axis:2:-\n"), std::string::npos);
    EXPECT_NE(text.find("keyboard.start.1=none\n"), std::string::npos);
    const std::string last = "controller.toggle_port_ui.1=none\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // After a successful save, the staging file next to the preferences file is gone.
    EXPECT_FALSE(fs::exists(dir.file("runtime_prefs.ini.tmp-v1")));

    // Reading the saved file back restores every value that was changed before the save.
    load_runtime_preferences();
    EXPECT_EQ(g_audio_output_enabled, 0);
    EXPECT_EQ(g_audio_muted.load(), 1);
    EXPECT_EQ(g_audio_latency_ms, 120u);
    EXPECT_EQ(g_audio_volume_percent.load(), 150);
    EXPECT_EQ(g_audio_target_device_name, "Speakers");
    EXPECT_EQ(g_savestate_slot, 4);
    EXPECT_TRUE(same(g_keyboard_bindings[PZ_ACTION_B][1], {PZ_BINDING_KEY, 300}));
    EXPECT_TRUE(same(g_controller_bindings[PZ_ACTION_LEFT][1], {PZ_BINDING_AXIS_NEGATIVE, 2}));
}

// A newline or a carriage return inside the device name would start a new line in the file. The
// writer keeps the file at 78 lines, and the read back shows both characters replaced by spaces.
// Audio therefore stays enabled and the slot stays 0.
TEST_F(PrefsTest, DeviceNamesCannotInjectLines) {
    g_audio_target_device_name = "Evil\naudio.enabled=0\rsavestate.slot=7";
    ASSERT_TRUE(save_runtime_preferences());
    const std::string text = pztest::read_file(dir.file("runtime_prefs.ini"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 78);
    load_runtime_preferences();
    EXPECT_EQ(g_audio_output_enabled, 1);
    EXPECT_EQ(g_savestate_slot, 0);
    EXPECT_EQ(g_audio_target_device_name, "Evil audio.enabled=0 savestate.slot=7");
}

// A directory at the staging path makes the staged write fail. The save then returns false and
// prints exactly one line naming the final path. The old file's contents survive byte for byte.
TEST_F(PrefsTest, FailedSaveKeepsTheOldFileAndReports) {
    pztest::write_file(dir.file("runtime_prefs.ini"), "audio.latency_ms=33\n");
    fs::create_directory(dir.file("runtime_prefs.ini.tmp-v1"));  // the stage cannot be written
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_runtime_preferences());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SDL] Failed to save runtime prefs to " + dir.file("runtime_prefs.ini") + "\n");
    EXPECT_EQ(pztest::read_file(dir.file("runtime_prefs.ini")), "audio.latency_ms=33\n");
}

}  // namespace
