/*
 * Tests the command-line parser, the log-file prescan, the differential input-script parser and
 * the ROM header check, each called in-process. Each option test goes through parse, which turns a
 * word list into a main-style argv with Args and parses it with an empty action table. The parsed
 * options keep pointers into those argument strings, so parse stores every Args in a static list
 * that lives until the test program ends. Tests that parse tracing or limit options clear the
 * matching globals themselves, because the parser may set them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/differential.h"
#include "app/options.h"
#include "app/varnolt.h"
#include "support/cartridge.h"
#include "core/flags.h"

namespace {

// Keeps the words and an argv of pointers into them together. argv is filled only after the
// program name is inserted, because inserting can move the strings' buffers. An Args must then
// stay where it is, since moving it could leave argv pointing at old buffers.
struct Args {
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
        words.insert(words.begin(), "varnolt");
        for (auto& s : words) argv.push_back(s.data());
        // Ends argv with a null pointer as main's argv does; argc() counts only the words.
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
};

// The parsed options point into the argument strings, so those outlive each test.
bool parse(const std::vector<std::string>& words, VarnoltOptions* o) {
    // Holding each Args through a unique_ptr keeps it at a fixed address even when the vector
    // grows.
    static std::vector<std::unique_ptr<Args>> keep;
    keep.push_back(std::make_unique<Args>(words));
    Args& a = *keep.back();
    static const VarnoltOptionActions kNoActions = {};
    return varnolt_parse_options(a.argc(), a.argv.data(), o, &kNoActions);
}

}  // namespace

// Repeated value options keep their last value, a stray word does not make parsing fail, and with
// both --headless and --benchmark given the mode is benchmark.
TEST(Options, ValuesOrderAndLastOneWins) {
    VarnoltOptions o;
    ASSERT_TRUE(parse({"--rom", "a.pz", "--model", "ulm", "--model", "ryx", "--rom", "b.pz", "--limit-frames", "3",
                       "--headless", "--benchmark", "stray-word", "--no-audio"},
                      &o));
    EXPECT_STREQ(o.rom_path, "b.pz");
    EXPECT_STREQ(o.model, "ryx");
    EXPECT_EQ(o.frame_limit, 3u);
    EXPECT_TRUE(o.no_audio);
    EXPECT_EQ(varnolt_run_mode(o), PZRunMode::benchmark);
}

TEST(Options, ValueTakenUnchangedWhateverItBeginsWith) {
    VarnoltOptions o;
    // Cleared first so that a 0 afterwards shows "--trace" was taken as the ROM path and never
    // acted on as a switch.
    tevo_trace_enabled = 0;
    ASSERT_TRUE(parse({"--rom", "--trace"}, &o));
    EXPECT_STREQ(o.rom_path, "--trace");
    EXPECT_EQ(tevo_trace_enabled, 0);
    VarnoltOptions last;
    ASSERT_TRUE(parse({"--rom"}, &last));  // a value option in last place is ignored
    EXPECT_EQ(last.rom_path, nullptr);
    VarnoltOptions bare;
    ASSERT_TRUE(parse({"game.pz"}, &bare));  // a bare path is no ROM path
    EXPECT_EQ(bare.rom_path, nullptr);
}

// With no number after it, the step count stays at 10000 and is not marked explicit; a following
// option is parsed as an option, not as the count.
TEST(Options, DifferentialOptionalCount) {
    struct Case {
        std::vector<std::string> args;
        u64 steps;
        bool explicit_count;
        const char* rom;
    } cases[] = {
        {{"--differential"}, 10000, false, nullptr},
        {{"--differential", "500"}, 500, true, nullptr},
        {{"--differential", "--rom", "x"}, 10000, false, "x"},
    };
    for (const Case& c : cases) {
        VarnoltOptions o;
        ASSERT_TRUE(parse(c.args, &o));
        EXPECT_TRUE(o.differential);
        EXPECT_EQ(o.differential_steps, c.steps);
        EXPECT_EQ(o.differential_steps_explicit, c.explicit_count);
        if (c.rom) EXPECT_STREQ(o.rom_path, c.rom);
    }
}

TEST(Options, MalformedValuesAreRefused) {
    const std::vector<std::vector<std::string>> bad = {
        {"--limit", "abc"},          {"--limit", "12x"},      {"--limit-frames", ""},
        {"--rtc-unix-time", "12a"},  {"--rtc-unix-time", ""}, {"--native-presentation", "fancy"},
        {"--log-slow-frames", "x"},  {"--differential", "5z"}, {"--interpreter-hotspot-limit", "99999999999"},
        {"--differential-log", "-1"},
    };
    for (const auto& args : bad) {
        VarnoltOptions o;
        // args[1 % args.size()] reads args[1] for these two-word cases and falls back to args[0]
        // if a case had only one word.
        EXPECT_FALSE(parse(args, &o)) << args[0] << " " << args[1 % args.size()];
    }
    VarnoltOptions ok;
    ASSERT_TRUE(parse({"--rtc-unix-time", "0", "--native-presentation", "native", "--log-slow-frames", "2.5"}, &ok));
    EXPECT_TRUE(ok.has_rtc_unix_time);
    EXPECT_EQ(ok.rtc_unix_time, 0u);
    EXPECT_EQ(ok.native_presentation, 1);
    EXPECT_DOUBLE_EQ(ok.log_slow_frames_ms, 2.5);
    // Puts the global instruction limit back to 0 after the --limit cases above.
    tevo_instruction_limit = 0;
}

// The trailing --log-file has no value, so it is skipped and two.log, the last one with a value,
// is returned.
TEST(Options, LogFilePrescanTakesTheLastWithAValue) {
    Args a({"--log-file", "one.log", "--rom", "x", "--log-file", "two.log", "--log-file"});
    EXPECT_STREQ(varnolt_scan_log_file(a.argc(), a.argv.data()), "two.log");
}

// Empty tokens between commas are skipped and an unknown button word is still accepted; a zero
// count, a missing count or a non-numeric first field rejects the script, and the message names
// the whole token.
TEST(DifferentialScript, LooseSyntaxTable) {
    struct Case {
        const char* text;
        bool ok;
        u64 count;
        const char* message;
    } cases[] = {
        {"C100:A:50, 2:UR:1", true, 2, nullptr},
        {"10:xyz:5", true, 1, nullptr},
        {",,10:A:1,,", true, 1, nullptr},
        {"P0-10/5:A:1", false, 0, "invalid input script token: P0-10/5:A:1"},
        {"10:A:0", false, 0, "invalid input script token: 10:A:0"},
        {"10:A", false, 0, "invalid input script token: 10:A"},
        {"F:A:3", false, 0, "invalid input script token: F:A:3"},
    };
    for (const Case& c : cases) {
        auto script = std::make_unique<PZDiffScript>();
        char message[256] = {};
        EXPECT_EQ(pz_diff_parse_script(c.text, script.get(), message), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(script->count, c.count) << c.text;
        if (c.message) EXPECT_STREQ(message, c.message);
    }
    auto script = std::make_unique<PZDiffScript>();
    char message[256] = {};
    ASSERT_TRUE(pz_diff_parse_script("C100:A:50, 2:UR:1", script.get(), message));
    EXPECT_EQ(script->entries[0].kind, 1u);
    EXPECT_EQ(script->entries[0].button_mask, 0xFE);
    EXPECT_EQ(script->entries[1].dpad_mask, 0xFA);

    std::string many;
    // 2049 copies of a valid token, one more than the 2048-entry cap; the trailing comma leaves an
    // empty token, which is skipped.
    for (int k = 0; k < 2049; ++k) many += "1:A:1,";
    EXPECT_FALSE(pz_diff_parse_script(many.c_str(), script.get(), message));
    EXPECT_STREQ(message, "input script exceeds 2048 entries");
}

// 0x14F is one byte short of the header. Flipping title byte 0x134 without fixing the checksum
// gives the checksum message. The 28-byte text is far under 0x150.
TEST(RomHeader, ProblemsThatMakeAnImageNoCartridge) {
    pztest::Cartridge good;  // header checksum fixed by the builder
    const std::vector<u8> bytes = good.bytes();
    EXPECT_EQ(varnolt_rom_header_problem(bytes.data(), bytes.size()), nullptr);
    EXPECT_STREQ(varnolt_rom_header_problem(bytes.data(), 0x14F), "shorter than the 0x150-byte cartridge header");
    EXPECT_NE(varnolt_rom_header_problem(nullptr, 0), nullptr);
    std::vector<u8> bad = bytes;
    bad[0x134] ^= 0x01;  // title byte changed, checksum left
    EXPECT_STREQ(varnolt_rom_header_problem(bad.data(), bad.size()), "its header checksum does not match");
    const u8 text[] = "hello, this is a text file\n";
    EXPECT_NE(varnolt_rom_header_problem(text, sizeof text), nullptr);
}
