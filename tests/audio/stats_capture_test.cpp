// Audio statistics, the raw capture file and the text trace.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apu_fixture.h"
#include "audio/debug_capture.h"
#include "audio/stats.h"

using apu_test::Sample;
using apu_test::Unit;

namespace {

// Runs the test inside a fresh directory: the capture files land in the working directory.
struct TempWorkingDir {
    std::string dir;
    std::string previous;
    TempWorkingDir() {
        // mkdtemp fills in the XXXXXX suffix in place, so the pattern must be a writable array.
        // The process then moves into the new directory, so the relative names debug_audio.raw and
        // debug_audio_trace.log land there.
        char pattern[] = "/tmp/varnolt_audio_XXXXXX";
        dir = mkdtemp(pattern);
        // dir holds the directory mkdtemp created; previous holds the working directory to return
        // to before dir is removed.
        previous = std::filesystem::current_path().string();
        std::filesystem::current_path(dir);
    }
    // Capture, trace and the capture length go back to their defaults before leaving. This closes
    // any open capture file and leaves the default limit for the next test; only then is the
    // directory removed.
    ~TempWorkingDir() {
        pz_audio_set_debug(false);
        pz_audio_set_debug_trace(false);
        pz_audio_set_debug_capture_seconds(0);
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
};

// Binary mode keeps the little-endian sample bytes exactly as written, and the whole stream is
// copied through its buffer into one string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Seconds become cycles at 4194304 per second, truncated, then step in chunks of at most 1000003
// so each count fits the u32 argument. Example: 0.5 s is 2097152 cycles, stepped as 1000003,
// 1000003 and 97146.
void step_seconds(Unit& u, double seconds) {
    u64 cycles = static_cast<u64>(seconds * 4194304);
    while (cycles > 0) {
        u32 n = static_cast<u32>(std::min<u64>(cycles, 1000003));
        u.step(n);
        cycles -= n;
    }
}

// Exactly n more samples.
void step_samples(Unit& u, int n) {
    // Each call steps exactly to the next sample boundary, so n calls give n samples whatever the
    // current phase within a sample period.
    for (int i = 0; i < n; ++i) u.step(pz_audio_cycles_until_sample(u.ctx));
}

}  // namespace

// audio_stats_tick gets explicit millisecond times. The first call only records the start, and a
// period closes once 1000 ms have passed since last_report_ms. Closing copies the counters into
// the last_ fields and clears them.
TEST(AudioStats, PeriodsEndAfterOneSecond) {
    audio_stats_init();
    PZAudioStats& s = g_audio_stats;
    EXPECT_EQ(s.enabled, 1);
    s.generated = 5;
    audio_stats_tick(1000);  // the first call only notes the time
    EXPECT_EQ(s.last_report_ms, 1000u);
    EXPECT_EQ(s.generated, 5u);
    // 999 ms after the start is still inside the period, so nothing rolls over.
    audio_stats_tick(1999);
    EXPECT_EQ(s.last_report_ms, 1000u);
    EXPECT_EQ(s.generated, 5u);

    s.generated = 44100;
    s.queued = 44000;
    s.dropped = 100;
    s.underruns = 3;
    // 220 samples at 44100 Hz are 220 * 1000 / 44100 = 4.99 ms. That prints as 5.0 ms and is low
    // enough for the buffer warning.
    audio_stats_update_buffer(220, 16384, 44100);
    audio_stats_set_log_to_console(true);
    testing::internal::CaptureStdout();
    // Exactly 1000 ms have passed, so measured_rate is 44100 * 1000 / 1000. 100 dropped out of
    // 44100 is 0.23%, printed as 0.2%.
    audio_stats_tick(2000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(s.measured_rate, 44100.0f);
    EXPECT_EQ(s.last_generated, 44100u);
    EXPECT_EQ(s.last_queued, 44000u);
    EXPECT_EQ(s.last_dropped, 100u);
    EXPECT_EQ(s.generated, 0u);
    EXPECT_EQ(s.queued, 0u);
    EXPECT_EQ(s.dropped, 0u);
    EXPECT_EQ(s.underruns, 0u);
    EXPECT_EQ(s.last_report_ms, 2000u);
    EXPECT_EQ(out,
              "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 44100 | Queued: 44000 | Dropped: 100 | "
              "Buffer: 220/16384 samples (5.0 ms) | Underruns: 3\n"
              "[AUDIO] WARNING: 0.2% samples dropped!\n"
              "[AUDIO] WARNING: Low buffer (5.0 ms) - risk of underrun!\n");

    // Quiet without the console switch, and nothing at all while disabled.
    audio_stats_set_log_to_console(false);
    s.generated = 10;
    testing::internal::CaptureStdout();
    // The rate uses the real elapsed time: 1500 ms since 2000, so 10 samples give 10 * 1000 /
    // 1500, about 6.67.
    audio_stats_tick(3500);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FLOAT_EQ(s.measured_rate, 10 * 1000.0f / 1500.0f);
    s.enabled = 0;
    s.generated = 7;
    // With enabled cleared the tick changes nothing, although 5500 ms have passed since the last
    // report.
    audio_stats_tick(9000);
    EXPECT_EQ(s.generated, 7u);
    EXPECT_EQ(s.last_report_ms, 3500u);
}

TEST(AudioStats, SoundUnitCountsItsSamplesWhileEnabled) {
    Unit u;  // context creation starts the statistics afresh
    // Half a second at 44100 Hz is 22050 samples, counted both in the period counter and in the
    // running total.
    step_seconds(u, 0.5);
    EXPECT_EQ(g_audio_stats.generated, 22050u);
    EXPECT_EQ(g_audio_stats.total_generated, 22050u);
    g_audio_stats.enabled = 0;
    // While disabled the unit still steps but adds nothing to total_generated.
    step_seconds(u, 0.5);
    EXPECT_EQ(g_audio_stats.total_generated, 22050u);
    // g_audio_stats is global, so reinitialising restores enabled for the tests that follow.
    audio_stats_init();
}

TEST(AudioStats, BufferReportAndSummary) {
    audio_stats_init();
    // 4410 samples at 44100 Hz are 100 ms; peak_fill keeps the largest fill reported so far.
    audio_stats_update_buffer(4410, 16384, 44100);
    EXPECT_FLOAT_EQ(g_audio_stats.buffer_ms, 100.0f);
    EXPECT_EQ(g_audio_stats.peak_fill, 4410u);
    audio_stats_update_buffer(100, 16384, 0);  // no rate: the milliseconds stay
    EXPECT_FLOAT_EQ(g_audio_stats.buffer_ms, 100.0f);
    EXPECT_EQ(g_audio_stats.peak_fill, 4410u);
    EXPECT_EQ(g_audio_stats.buffer_fill, 100u);

    struct Case {
        u32 last_dropped, underruns;
        float buffer_ms;
        const char* status;
    };
    // The cases run in priority order: drops beat underruns, and underruns beat a low buffer. 15.0
    // ms is the first value reported as OK, so 14.9 ms counts as low.
    const Case cases[] = {
        {5, 2, 1.0f, "DROPS!"}, {0, 2, 1.0f, "XRUN"}, {0, 0, 14.9f, "LOW BUF"}, {0, 0, 15.0f, "OK"},
    };
    for (const Case& c : cases) {
        g_audio_stats.last_dropped = c.last_dropped;
        g_audio_stats.underruns = c.underruns;
        g_audio_stats.buffer_ms = c.buffer_ms;
        std::string text = audio_stats_get_summary();
        EXPECT_NE(text.find(std::string("| ") + c.status + "\n"), std::string::npos) << text;
    }
    audio_stats_init();
    // 44099.6 Hz rounds to 44100 and 20.4 ms rounds to 20. The drop rate is last_dropped /
    // last_generated = 1 / 400 = 0.25%. A total_dropped above 2^32 checks that the 64-bit count
    // prints in full.
    g_audio_stats.measured_rate = 44099.6f;
    g_audio_stats.buffer_ms = 20.4f;
    g_audio_stats.buffer_fill = 900;
    g_audio_stats.buffer_capacity = 16384;
    g_audio_stats.last_generated = 400;
    g_audio_stats.last_dropped = 1;
    g_audio_stats.total_dropped = 12345678901ull;
    g_audio_stats.total_underruns = 7;
    EXPECT_STREQ(audio_stats_get_summary(),
                 "Audio: 44100 Hz | Buf: 20 ms | Fill: 900/16384 | DROPS!\n"
                 "Dropped: 12345678901 | Underruns: 7 | Drop Rate: 0.25%");
    // With no samples generated in the last period the drop rate prints as 0.00%.
    g_audio_stats.last_generated = 0;
    EXPECT_NE(std::string(audio_stats_get_summary()).find("Drop Rate: 0.00%"), std::string::npos);
    audio_stats_init();
}

// Zero selects the default of 441000 samples, ten seconds at 44100 Hz. Other values are seconds
// times 44100, clamped to INT_MAX: 48695 * 44100 = 2147449500 fits and 48696 does not. 97392 *
// 44100 = 4294987200 passes 2^32, so a 32-bit product would wrap to a small number instead of
// clamping.
TEST(AudioCapture, CaptureLengthFromSeconds) {
    struct Case {
        u32 seconds;
        i32 samples;
    };
    const Case cases[] = {
        {0, 441000}, {1, 44100}, {10, 441000}, {48695, 2147449500}, {48696, INT_MAX}, {97392, INT_MAX}, {UINT_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        pz_audio_set_debug_capture_seconds(c.seconds);
        EXPECT_EQ(g_debug_capture_limit_samples, c.samples) << c.seconds;
    }
    // The limit is global, so the default is restored for later tests.
    pz_audio_set_debug_capture_seconds(0);
}

TEST(AudioCapture, TenSecondCaptureWritesTheSamplesOnce) {
    TempWorkingDir cwd;
    testing::internal::CaptureStdout();
    pz_audio_set_debug(true);
    pz_audio_set_debug_capture_seconds(0);
    Unit u;
    apu_test::start_square_tone(u, 1750);
    // Eleven seconds run past the ten-second default, so the capture completes once and prints its
    // completion line.
    step_seconds(u, 11);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "[AUDIO] Debug audio capture enabled\n"
              "[AUDIO] Debug capture complete. Wrote 441000 samples to debug_audio.raw\n");
    const std::string raw = read_file("debug_audio.raw");
    // 441000 stereo samples of two 16-bit values each are 441000 * 4 = 1764000 bytes.
    ASSERT_EQ(raw.size(), 1764000u);
    // Interleaved little-endian pairs, left first, the samples the host received.
    ASSERT_GE(u.samples().size(), 441000u);
    // Every 997th frame is compared; frame i starts at byte i * 4.
    for (size_t i = 0; i < 441000; i += 997) {
        const auto* p = reinterpret_cast<const u8*>(raw.data()) + i * 4;
        EXPECT_EQ(static_cast<i16>(p[0] | (p[1] << 8)), u.samples()[i].left) << i;
        EXPECT_EQ(static_cast<i16>(p[2] | (p[3] << 8)), u.samples()[i].right) << i;
    }
    // Raising the limit afterwards does not restart (and truncate) the finished capture.
    pz_audio_set_debug_capture_seconds(20);
    // After the limit is raised and more samples are produced, the file keeps its completed size.
    step_seconds(u, 0.1);
    EXPECT_EQ(read_file("debug_audio.raw").size(), 1764000u);
}

// A repeated enable prints the message again but keeps the open capture and its count. Switching
// off and then on starts a new file from empty.
TEST(AudioCapture, SwitchingOnAgainKeepsTheCaptureOffAndOnStartsAnew) {
    TempWorkingDir cwd;
    Unit u;
    testing::internal::CaptureStdout();
    pz_audio_set_debug(true);
    step_samples(u, 100);
    pz_audio_set_debug(true);
    step_samples(u, 50);
    // Read before switching off: 100 + 50 samples, which at 4 bytes each are the 600 bytes checked
    // below.
    const int count = g_debug_sample_count;
    pz_audio_set_debug(false);  // a change: flushes and closes the file
    const size_t first_size = read_file("debug_audio.raw").size();
    step_samples(u, 10);  // not captured
    // The reopened file holds only the 10 samples taken after this point, 40 bytes.
    pz_audio_set_debug(true);
    step_samples(u, 10);
    pz_audio_set_debug(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 150);
    EXPECT_EQ(first_size, 600u);
    EXPECT_EQ(read_file("debug_audio.raw").size(), 40u);
    EXPECT_EQ(out, "[AUDIO] Debug audio capture enabled\n[AUDIO] Debug audio capture enabled\n"
                   "[AUDIO] Debug audio capture enabled\n");
}

TEST(AudioTrace, WritesStatesFirstSoundAndPerSecondSummaries) {
    TempWorkingDir cwd;
    testing::internal::CaptureStdout();
    pz_audio_set_debug_trace(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] Debug audio trace enabled\n");
    Unit u;  // its reset starts a new trace with a "reset" state line
    u.write(0xFF15, 0x12);
    apu_test::start_square_tone(u, 1750);
    // 1.01 s passes the first one-second summary but not the second, so [SECOND 2] must be absent.
    step_seconds(u, 1.01);
    pz_audio_set_debug_trace(false);  // closes the file
    const std::string trace = read_file("debug_audio_trace.log");

    // The reset state line must be the very first thing in the file, at offset 0.
    EXPECT_EQ(trace.find("[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1"
                         " | ch1 en=0 len=0 vol=0 duty=2 freq=1792 pos=0"
                         " | ch2 en=0 len=0 vol=0 duty=0 freq=1792 pos=0"
                         " | ch3 en=0 len=0 level=0 freq=1792 pos=0"
                         " | ch4 en=0 len=0 vol=0 poly=00 lfsr=0000\n"),
              0u)
        << trace.substr(0, 400);
    EXPECT_NE(trace.find("addr=FF15 WAVE <= 12\n"), std::string::npos);
    EXPECT_NE(trace.find("addr=FF12 NR12 <= F0\n"), std::string::npos);
    EXPECT_NE(trace.find("reason=trigger-ch1 nr50=77 nr51=11 nr52=F1 | ch1 en=1 len=64 vol=15 duty=2 freq=1750 pos=0"),
              std::string::npos);
    // The first nonzero sample is index 1. 1 / 44100 s is 0.0227 ms, printed as 0.02.
    EXPECT_NE(trace.find("[FIRST-NONZERO] sample=1 time_ms=0.02 "), std::string::npos);
    // 7680 is 15 * 8 * 64: channel 1 at volume 15 through master volume 7 on each side, the same
    // scaling the mixer tests use.
    EXPECT_NE(trace.find("left=7680 right=7680 ch=[15,0,0,0]\n"), std::string::npos);
    EXPECT_NE(trace.find("reason=first-nonzero"), std::string::npos);
    const size_t second = trace.find("[SECOND 1] ");
    ASSERT_NE(second, std::string::npos);
    const std::string line = trace.substr(second, trace.find('\n', second) - second);
    // All 44100 samples of the first second are nonzero, and every one of them comes from channel
    // 1.
    EXPECT_NE(line.find(" nonzero=44100/44100 peak="), std::string::npos) << line;
    EXPECT_NE(line.find(" ch1=44100 ch2=0 ch3=0 ch4=0"), std::string::npos) << line;
    EXPECT_NE(trace.find("reason=second-summary"), std::string::npos);
    EXPECT_EQ(trace.find("[SECOND 2]"), std::string::npos);
    EXPECT_EQ(g_debug_trace_total_samples, 0u);  // cleared by the switch change
}
