// Automation: the input-script parser and its evaluation, the recorder, dump lists,
// PPM files and frame hashes.
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/flags.h"
#include "platform_test_support.h"

namespace {

namespace fs = std::filesystem;

// Frees the io block before the context that points to it; both come from calloc, so free is the
// matching release.
struct ContextDeleter {
    void operator()(PZContext* ctx) const {
        if (ctx) std::free(ctx->io);
        std::free(ctx);
    }
};
using FakeContext = std::unique_ptr<PZContext, ContextDeleter>;

// calloc zeroes every field, so total_cycles, halted and the rest start at zero. The 129-byte io
// block covers P1 at 0x00 and io[0x0F], whose 0x10 bit marks the joypad interrupt. P1 at 0xFF
// selects neither group, so presses raise no interrupt unless a test lowers bit 4 or 5.
FakeContext make_context() {
    FakeContext ctx(static_cast<PZContext*>(std::calloc(1, sizeof(PZContext))));
    ctx->io = static_cast<u8*>(std::calloc(129, 1));
    ctx->io[0x00] = 0xFF;  // P1: no group selected
    return ctx;
}

// The script, the recorder and the frame counter are globals, so TearDown uninstalls the script
// and closes any record file before the next test starts.
class AutomationTest : public ::testing::Test {
protected:
    void SetUp() override {
        pztest::reset_platform_runtime_state();
        set_default_input_bindings();
        g_frame_count = 0;
    }
    void TearDown() override {
        pz_platform_set_input_script(nullptr);
        pz_platform_set_input_record_file(nullptr);
        g_frame_count = 0;
    }

    // Installs a script, capturing both streams.
    bool install(const std::string& script, std::string* err = nullptr, std::string* out = nullptr) {
        // stdout carries the success line and stderr the rejection. Both captures are always
        // ended, because gtest allows only one capture of a stream at a time.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const bool ok = pz_platform_set_input_script(script.c_str());
        const std::string e = testing::internal::GetCapturedStderr();
        const std::string o = testing::internal::GetCapturedStdout();
        if (err) *err = e;
        if (out) *out = o;
        return ok;
    }

    // Expected messages use dir.file of the resolved name, because the platform prints paths with
    // segments such as sub/.. resolved.
    pztest::TempDir dir;
};

// Kind 0 is the frame form (a bare number or f/F) and kind 1 the cycle forms (c/C and periodic P).
// Masks are active low: R, L, U and D clear d-pad bits 0 to 3, and A and B clear button bits 0 and
// 1, so RLUD gives 0xF0. One-shot entries get an end equal to their start and a period of 0.
TEST_F(AutomationTest, ParserAcceptsTheSyntaxAndFillsEntries) {
    struct Case {
        const char* token;
        u32 kind;
        u64 start, end, period, duration;
        u8 dpad, buttons;
    };
    // Spaces and tabs around fields are trimmed and leading zeros pass. A letter may repeat up to
    // 15 characters, and the largest start accepted is UINT64_MAX - 1.
    const Case cases[] = {
        {"120:A:5", 0, 120, 120, 0, 5, 0xFF, 0xFE},
        {"f120:A:5", 0, 120, 120, 0, 5, 0xFF, 0xFE},
        {"F7:RLUD:1", 0, 7, 7, 0, 1, 0xF0, 0xFF},
        {"C1000:UA:10", 1, 1000, 1000, 0, 10, 0xFB, 0xFE},
        {"c0:TS:1", 1, 0, 0, 0, 1, 0xFF, 0xF3},
        {"P100-300/50:B:10", 1, 100, 300, 50, 10, 0xFF, 0xFD},
        {"p 100 - 300 / 50 :B:10", 1, 100, 300, 50, 10, 0xFF, 0xFD},
        {"  007 :\tAB\t: 0003 ", 0, 7, 7, 0, 3, 0xFF, 0xFC},
        {"1:AAAAAAAAAAAAAAA:1", 0, 1, 1, 0, 1, 0xFF, 0xFE},
        {"18446744073709551614:A:1", 0, 18446744073709551614ull, 18446744073709551614ull, 0, 1, 0xFF, 0xFE},
        {"P5-5/2:R:1", 1, 5, 5, 2, 1, 0xFE, 0xFF},
    };
    // Each install replaces the last script, so the count is 1 on every pass.
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(install(c.token, nullptr, &out)) << c.token;
        EXPECT_EQ(out, "[AUTO] Installed 1 input entries\n");
        ASSERT_EQ(g_script_count, 1);
        const PZInputScriptEntry& e = g_input_script[0];
        EXPECT_EQ(e.kind, c.kind) << c.token;
        EXPECT_EQ(e.start, c.start) << c.token;
        EXPECT_EQ(e.end, c.end) << c.token;
        EXPECT_EQ(e.period, c.period) << c.token;
        EXPECT_EQ(e.duration, c.duration) << c.token;
        EXPECT_EQ(e.dpad_mask, c.dpad) << c.token;
        EXPECT_EQ(e.button_mask, c.buttons) << c.token;
    }
}

// Each bad token sits between two good ones, and still nothing is installed. The cases include a
// period of 10 with a duration of 10 (while /50 with :10 passes), an end before its start, a
// missing period, 16 letters, hex, signs, and a start or periodic end of UINT64_MAX.
TEST_F(AutomationTest, ParserRejectsBadTokensWithTheWholeToken) {
    const char* const rejected[] = {
        "1:A B:1",   "1:a:1",     "1::1",       "1:A:0",        "1:A:",         ":A:1",
        "1:A",       "-1:A:1",    "0x10:A:1",   "F:A:1",        "P100-300/10:B:10", "P300-100/50:B:10",
        "P1-2-3/4:A:1", "P1-3/4/5:A:1", "P1/3-4:A:1", "P1-3:A:1", "1:AAAAAAAAAAAAAAAA:1", "1:X:1",
        "18446744073709551615:A:1", "18446744073709551616:A:1", "1:A:18446744073709551616", "   ",
        "P1-18446744073709551615/5:A:1", "Q1:A:1", "1:A:+1", "1 2:A:1",
    };
    for (const char* token : rejected) {
        // The token is reported exactly as written between its commas.
        const std::string script = std::string("1:A:1,") + token + ",2:B:1";
        std::string err;
        EXPECT_FALSE(install(script, &err)) << token;
        EXPECT_EQ(err, std::string("[AUTO] Invalid input token '") + token + "'\n") << token;
        EXPECT_EQ(g_script_count, 0) << token;
    }
}

// An empty token gets its own message, whether it comes from an empty script, a leading or
// trailing comma, or a doubled comma.
TEST_F(AutomationTest, ScriptLevelErrors) {
    const char* const empty_token[] = {"", ",1:A:1", "1:A:1,", "1:A:1,,2:A:1"};
    for (const char* script : empty_token) {
        std::string err;
        EXPECT_FALSE(install(script, &err)) << "'" << script << "'";
        EXPECT_EQ(err, "[AUTO] Invalid input script: empty token\n");
    }

    std::string many;
    // Builds 0:A:1 through 2047:A:1. 2048 entries is the limit, and one more token rejects the
    // whole script.
    for (int i = 0; i < 2048; ++i) many += (i ? "," : "") + std::to_string(i) + ":A:1";
    std::string out;
    EXPECT_TRUE(install(many, nullptr, &out));
    EXPECT_EQ(out, "[AUTO] Installed 2048 input entries\n");
    EXPECT_EQ(g_script_count, 2048);

    std::string err;
    EXPECT_FALSE(install(many + ",5:B:1", &err));
    EXPECT_EQ(err, "[AUTO] Invalid input script: exceeds 2048 entries\n");
    EXPECT_EQ(g_script_count, 0) << "a rejected script leaves none installed";

    // A null script uninstalls: it succeeds and leaves zero entries.
    EXPECT_TRUE(pz_platform_set_input_script(nullptr));
    EXPECT_EQ(g_script_count, 0);
}

// parse_script_u64 writes its output only on success, so the sentinel 77 must survive every
// rejection. It takes the full u64 range and leading zeros but no sign, space or trailing letter,
// which is why token fields are trimmed first.
TEST_F(AutomationTest, NumberRule) {
    struct Case {
        const char* text;
        bool ok;
        u64 value;
    };
    const Case cases[] = {{"0", true, 0},         {"00042", true, 42},  {"18446744073709551615", true, UINT64_MAX},
                          {"18446744073709551616", false, 0}, {"", false, 0}, {"+1", false, 0},
                          {"1 ", false, 0},       {"1a", false, 0}};
    for (const Case& c : cases) {
        std::string text = c.text;
        u64 value = 77;
        EXPECT_EQ(parse_script_u64(text.data(), &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 77u) << c.text;
    }
    // Strips space, tab, CR, LF, VT and FF from both ends of a writable buffer while keeping inner
    // spaces; an all-blank buffer gives an empty string.
    char spaced[] = " \t\r\n\v\fx y\f\v\n\r\t ";
    EXPECT_STREQ(trim_ascii(spaced), "x y");
    char blank[] = "  ";
    EXPECT_STREQ(trim_ascii(blank), "");
}

// Worked: 120:A:5 holds A on frames 120 to 124, so frame 125 reads 0xFF. C1000:UA:10 holds cycles
// 1000 to 1009, so cycle 1010 is released.
TEST_F(AutomationTest, EvaluationOnFramesAndCycles) {
    ASSERT_TRUE(install("120:A:5,C1000:UA:10,P100-300/50:B:10"));
    auto ctx = make_context();
    auto lines = [](int dpad, int buttons) { return std::make_pair(static_cast<u8>(dpad), static_cast<u8>(buttons)); };
    // Returns the script's own line bytes, not the combined joypad state.
    auto held = [&](u64 frame, u64 cycles) {
        g_frame_count = static_cast<u32>(frame);
        ctx->total_cycles = cycles;
        apply_input_script(ctx.get());
        return std::make_pair(g_script_joypad_dpad, g_script_joypad_buttons);
    };
    EXPECT_EQ(held(119, 0).second, 0xFF);
    EXPECT_EQ(held(120, 0).second, 0xFE);
    EXPECT_EQ(held(124, 0).second, 0xFE);
    EXPECT_EQ(held(125, 0).second, 0xFF);
    EXPECT_EQ(held(0, 999), lines(0xFF, 0xFF));
    EXPECT_EQ(held(0, 1000), lines(0xFB, 0xFE));
    EXPECT_EQ(held(0, 1009), lines(0xFB, 0xFE));
    EXPECT_EQ(held(0, 1010), lines(0xFF, 0xFF));
    // Periodic: 100-109, 150-159, ..., 300-309, never from 310 on.
    const u64 pressed[] = {100, 109, 150, 159, 250, 300, 309};
    const u64 released[] = {99, 110, 149, 160, 299, 310, 350, 400};
    for (u64 c : pressed) EXPECT_EQ(held(0, c).second, 0xFD) << c;
    for (u64 c : released) EXPECT_EQ(held(0, c).second, 0xFF) << c;
    // Overlapping entries add their lines.
    EXPECT_EQ(held(120, 1000), lines(0xFB, 0xFE));
}

// P1 0x20 selects the d-pad only. The poll at cycle 0 presses nothing. By the poll at 20, R and A
// are both new, and R alone sets 0x10 in io[0x0F] and clears halted. The line bytes show both
// presses regardless of selection.
TEST_F(AutomationTest, ScriptPressesRaiseTheJoypadInterruptOnlyWhenTheGroupIsSelected) {
    ASSERT_TRUE(install("c10:R:100,c20:A:100"));
    auto ctx = make_context();
    ctx->io[0x00] = 0x20;  // d-pad selected
    ctx->halted = 1;
    ctx->total_cycles = 0;
    ASSERT_TRUE(pz_platform_poll_events(ctx.get()));
    EXPECT_EQ(ctx->io[0x0F] & 0x10, 0);
    ctx->total_cycles = 20;  // R and A both newly pressed; only R's group is selected
    ASSERT_TRUE(pz_platform_poll_events(ctx.get()));
    EXPECT_EQ(ctx->io[0x0F] & 0x10, 0x10);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    ctx->io[0x0F] = 0;
    ctx->total_cycles = 30;  // still held: no new press
    ASSERT_TRUE(pz_platform_poll_events(ctx.get()));
    EXPECT_EQ(ctx->io[0x0F], 0);

    // Reinstalling replaces the script. With P1 at 0x30 no group is selected, so the scripted A
    // sets no interrupt bit.
    ASSERT_TRUE(install("c10:A:100"));
    ctx->io[0x00] = 0x30;  // nothing selected
    ctx->total_cycles = 10;
    ASSERT_TRUE(pz_platform_poll_events(ctx.get()));
    EXPECT_EQ(ctx->io[0x0F], 0);
}

// Worked: A goes down after the poll at 500, so the poll at 1000 is the first to see it. It is
// seen released at 71224, giving a duration of 70224. U, R, S and T are still held at the last
// poll, at 80000, so closing the file ends them at that cycle, giving 8776 (80000 - 71224).
TEST_F(AutomationTest, RecorderWritesCycleAnchoredTokens) {
    const std::string path = dir.file("sub/../rec.txt");
    testing::internal::CaptureStderr();
    pz_platform_set_input_record_file(path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AUTO] Recording live input to " + dir.file("rec.txt") + " (cycle anchored)\n");
    auto ctx = make_context();
    auto poll_at = [&](u64 cycles) {
        ctx->total_cycles = cycles;
        ASSERT_TRUE(pz_platform_poll_events(ctx.get()));
    };
    poll_at(500);
    g_keyboard_binding_pressed[PZ_ACTION_A][0] = 1;
    update_effective_joypad_state();
    poll_at(1000);
    poll_at(40000);
    g_keyboard_binding_pressed[PZ_ACTION_A][0] = 0;
    g_keyboard_binding_pressed[PZ_ACTION_UP][0] = 1;
    g_keyboard_binding_pressed[PZ_ACTION_START][0] = 1;
    g_keyboard_binding_pressed[PZ_ACTION_RIGHT][0] = 1;
    g_keyboard_binding_pressed[PZ_ACTION_SELECT][0] = 1;
    update_effective_joypad_state();
    poll_at(71224);
    poll_at(80000);
    set_default_input_bindings();
    update_effective_joypad_state();
    pz_platform_set_input_record_file(nullptr);
    EXPECT_EQ(pztest::read_file(dir.file("rec.txt")), "c1000:A:70224,c71224:URST:8776\n");

    // The record is itself a valid script.
    std::string text = pztest::read_file(dir.file("rec.txt"));
    // Dropping the final line feed leaves the bare token list for install.
    text.pop_back();
    EXPECT_TRUE(install(text));

    // Nothing pressed: one line feed only.
    pz_platform_set_input_record_file(dir.file("idle.txt").c_str());
    poll_at(10);
    poll_at(20000);
    pz_platform_set_input_record_file(nullptr);
    EXPECT_EQ(pztest::read_file(dir.file("idle.txt")), "\n");

    testing::internal::CaptureStderr();
    // A path under a missing directory cannot be opened, and the message quotes the path as given.
    pz_platform_set_input_record_file(dir.file("missing/x.txt").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[AUTO] Failed to open input record file '" + dir.file("missing/x.txt") + "'\n");
}

// /dev/full opens but fails every write, so the token for B, held from cycle 5 to 50, cannot be
// stored. find is used because the message may not be the only stderr line.
TEST_F(AutomationTest, RecorderReportsFailedWrites) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    testing::internal::CaptureStderr();
    pz_platform_set_input_record_file("/dev/full");
    auto ctx = make_context();
    g_keyboard_binding_pressed[PZ_ACTION_B][0] = 1;
    update_effective_joypad_state();
    ctx->total_cycles = 5;
    pz_platform_poll_events(ctx.get());
    set_default_input_bindings();
    update_effective_joypad_state();
    ctx->total_cycles = 50;
    pz_platform_poll_events(ctx.get());
    pz_platform_set_input_record_file(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[AUTO] Failed to write input record file '/dev/full'\n"), std::string::npos) << err;
}

// 'abc' is kept as 0 while the empty field is dropped, so five fields give four entries.
TEST_F(AutomationTest, DumpListsParseLeniently) {
    pz_platform_set_dump_frames("60, 120,abc,,180");
    ASSERT_EQ(g_dump_count, 4);
    EXPECT_EQ(g_dump_frames[0], 60);
    EXPECT_EQ(g_dump_frames[1], 120);
    EXPECT_EQ(g_dump_frames[2], 0);
    EXPECT_EQ(g_dump_frames[3], 180);
    EXPECT_TRUE(dump_list_contains(g_dump_frames, g_dump_count, 0));

    // Nothing matches by wrapping: -5 does not match its u32 form, 2147483648 is not kept as
    // itself, and 4294967301 (2^32 + 5) does not become 5. +7 reads as 7.
    pz_platform_set_dump_frames("-5,+7,2147483648,99999999999999999999,4294967301");
    ASSERT_EQ(g_dump_count, 5);
    EXPECT_FALSE(dump_list_contains(g_dump_frames, g_dump_count, static_cast<u32>(-5)));
    EXPECT_TRUE(dump_list_contains(g_dump_frames, g_dump_count, 7));
    EXPECT_FALSE(dump_list_contains(g_dump_frames, g_dump_count, 2147483648u));
    EXPECT_FALSE(dump_list_contains(g_dump_frames, g_dump_count, 5));  // no wrap-around

    // With 101 numbers the present list keeps the first 100, and a null list leaves it unchanged.
    std::string hundred_and_one;
    for (int i = 0; i < 101; ++i) hundred_and_one += std::to_string(i) + ",";
    pz_platform_set_dump_present_frames(hundred_and_one.c_str());
    EXPECT_EQ(g_dump_present_count, 100);
    pz_platform_set_dump_present_frames(nullptr);  // null changes nothing
    EXPECT_EQ(g_dump_present_count, 100);
    // TearDown resets no dump globals, so the test empties them itself.
    pz_platform_set_dump_frames("");
    EXPECT_EQ(g_dump_count, 0);
    g_dump_present_count = 0;
}

// The expected hashes are fixed for these inputs: all 0xFFE0F8D0, all zero, and all zero except
// last pixels of 1, 2 and 3.
TEST_F(AutomationTest, PpmBytesAndHashes) {
    std::vector<u32> frame(kFramePixels, 0xFFE0F8D0);
    EXPECT_EQ(frame_hash(frame.data()), 0xE7520000u);
    std::fill(frame.begin(), frame.end(), 0);
    EXPECT_EQ(frame_hash(frame.data()), 0u);
    frame[kFramePixels - 3] = 1;
    frame[kFramePixels - 2] = 2;
    frame[kFramePixels - 1] = 3;
    EXPECT_EQ(frame_hash(frame.data()), 0x480u);

    frame[0] = 0x7F102030;  // alpha dropped
    const std::string path = dir.file("out/../shot.ppm");
    testing::internal::CaptureStdout();
    // save_ppm prints the hash before opening the file and the Saved line after the write, with
    // out/.. resolved in the printed path.
    EXPECT_TRUE(save_ppm(path.c_str(), frame.data(), 7));
    const std::string out = testing::internal::GetCapturedStdout();
    char hash_line[64];
    std::snprintf(hash_line, sizeof(hash_line), "[AUTO] Frame 7 hash: %08X\n", frame_hash(frame.data()));
    EXPECT_EQ(out, std::string(hash_line) + "[AUTO] Saved screenshot: " + dir.file("shot.ppm") + "\n");
    const std::string bytes = pztest::read_file(dir.file("shot.ppm"));
    // A 15-byte header is followed by 160 x 144 pixels at 3 bytes each, in R, G, B order:
    // 0x7F102030 becomes 10 20 30, and the last pixel, 3, becomes 00 00 03.
    const std::string header = "P6\n160 144\n255\n";
    ASSERT_EQ(bytes.size(), header.size() + 160 * 144 * 3);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(bytes.substr(header.size(), 3), std::string("\x10\x20\x30", 3));
    EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string("\x00\x00\x03", 3));

    // Unopenable: the hash line only. Failed write: a failure line, never "Saved".
    testing::internal::CaptureStdout();
    EXPECT_FALSE(save_ppm(dir.file("missing/x.ppm").c_str(), frame.data(), 8));
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Saved screenshot"), std::string::npos);
    // Runs only where /dev/full exists: the hash still goes to stdout, and the write failure goes
    // to stderr.
    if (fs::exists("/dev/full")) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(save_ppm("/dev/full", frame.data(), 9));
        const std::string stdout_text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Failed to write screenshot: /dev/full\n");
        EXPECT_EQ(stdout_text.find("Saved screenshot"), std::string::npos);
        EXPECT_NE(stdout_text.find("[AUTO] Frame 9 hash: "), std::string::npos);
    }
}

// g_present_count starts at 0, so the first present is numbered 000001 and tagged guest 00000.
// Rendering guest frame 1 matches dump list entry 1 and also makes a present dump numbered 000002.
TEST_F(AutomationTest, PresentDumpsNameGuestAndPresentNumbers) {
    pz_platform_set_screenshot_prefix(dir.file("run").c_str());
    pz_platform_set_dump_frames("1");
    pz_platform_set_dump_present_frames("0,1");
    g_benchmark_mode = 1;
    g_present_count = 0;
    const std::vector<u32> frame(kFramePixels, 0xFF000000);
    testing::internal::CaptureStdout();
    pz_platform_present_framebuffer(frame.data());  // before any guest frame: guest 0
    pz_platform_render_frame(frame.data());          // guest 1: both kinds, guest file first
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(dir.file("run_guest_00000_present_000001.ppm")));
    const size_t guest = out.find("run_00001.ppm");
    const size_t present = out.find("run_guest_00001_present_000002.ppm");
    ASSERT_NE(guest, std::string::npos);
    ASSERT_NE(present, std::string::npos);
    EXPECT_LT(guest, present);
    // These globals are reset by hand; a null prefix is then ignored and leaves the prefix as it
    // was.
    g_dump_count = 0;
    g_dump_present_count = 0;
    g_screenshot_prefix = "screenshot";
    pz_platform_set_screenshot_prefix(nullptr);
    EXPECT_EQ(g_screenshot_prefix, "screenshot");
}

}  // namespace
