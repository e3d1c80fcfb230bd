// Frame pacing against an injected counter: deadlines, speed rules, the carried
// remainder, resynchronisation and the audio guard.
#include <vector>

#include "platform_test_support.h"

namespace {

u64 g_fake_now = 0;
u64 g_fake_frequency = 4194304;
u64 g_fake_step = 1;  // ticks the counter advances at every read
std::vector<u32> g_fake_delays;

u64 fake_counter() {
    const u64 value = g_fake_now;
    g_fake_now += g_fake_step;
    return value;
}
u64 fake_frequency() { return g_fake_frequency; }
void fake_delay(u32 ms) {
    g_fake_delays.push_back(ms);
    g_fake_now += static_cast<u64>(ms) * g_fake_frequency / 1000;
}

class PacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        pztest::reset_platform_runtime_state();
        g_fake_now = 1000;
        g_fake_frequency = 4194304;  // one tick per cycle at 100 %
        g_fake_step = 1;
        g_fake_delays.clear();
        static const PZPlatformClock clock = {fake_counter, fake_frequency, fake_delay};
        platform_set_clock(&clock);
    }
    void TearDown() override { pztest::reset_platform_runtime_state(); }

    // Deadline distance of one call from a fresh schedule.
    u64 ticks_for(u32 cycles) {
        platform_reset_pacing_schedule();
        const u64 start = g_fake_now;
        pz_platform_vsync(cycles);
        return platform_pacing_next_frame_time() - start;
    }
};

TEST_F(PacingTest, ZeroCyclesPacesOneWholeFrameAndWaitsForTheDeadline) {
    const u32 frames_before = g_timing_frame_count;
    pz_platform_vsync(0);
    PZTimingInfo info;
    pz_platform_get_timing_info(&info);
    EXPECT_EQ(info.cycles, 70224u);
    EXPECT_EQ(platform_pacing_next_frame_time(), 1000u + 70224u);
    EXPECT_EQ(platform_pacing_frame_remainder(), 0u);
    EXPECT_GE(g_fake_now, 1000u + 70224u);
    EXPECT_GT(info.vsync_ms, 16.0);  // 70,224 ticks of a 4,194,304 Hz counter
    EXPECT_EQ(g_timing_frame_count, frames_before + 1);
    // Sleeps stop 2 ms short of the deadline; the rest is spun.
    ASSERT_FALSE(g_fake_delays.empty());
    EXPECT_EQ(g_fake_delays.front(), 14u);
    pz_platform_get_timing_info(nullptr);  // tolerated
}

TEST_F(PacingTest, SpeedRulesSetTheDeadline) {
    struct Case {
        i32 speed;
        u8 fast_forward;
        u8 max_speed;
        u64 ticks;
        u64 remainder;
    };
    const u64 F = 4194304;
    const Case cases[] = {
        {100, 0, 0, 70224, 0},
        {0, 0, 0, 70224, 0},              // <= 0 counts as 100
        {-7, 0, 0, 70224, 0},
        {50, 0, 0, 140448, 0},            // half speed: twice as long
        {200, 0, 0, 35112, 0},
        {100, 1, 0, 28089, 150 * F},      // fast forward: at least 250 %
        {400, 1, 0, 17556, 0},            // already faster than 250 %
        {1000, 0, 1, 14044, 400 * F},     // max speed: 500 % whatever the setting
        {10, 0, 1, 14044, 400 * F},
    };
    for (const Case& c : cases) {
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        EXPECT_EQ(ticks_for(70224), c.ticks) << "speed " << c.speed << " ff " << int(c.fast_forward) << " max "
                                             << int(c.max_speed);
        EXPECT_EQ(platform_pacing_frame_remainder(), c.remainder) << "speed " << c.speed;
    }
}

TEST_F(PacingTest, SmallCycleCountsWaitOneTickAndCarryTheRemainder) {
    g_fake_frequency = 1000;  // acc = cycles x 100,000 < 419,430,400 for small counts
    platform_reset_pacing_schedule();
    const u64 start = g_fake_now;
    pz_platform_vsync(1);
    EXPECT_EQ(platform_pacing_next_frame_time(), start + 1);
    EXPECT_EQ(platform_pacing_frame_remainder(), 100000u);
    // Each further call starts on time (the counter moves a tick per read here, so
    // a few reads would otherwise count as frames of lateness).
    g_fake_now = platform_pacing_next_frame_time();
    pz_platform_vsync(4193);  // 100,000 + 419,300,000 < D: still one tick
    EXPECT_EQ(platform_pacing_frame_remainder(), 419400000u);
    const u64 before = platform_pacing_next_frame_time();
    g_fake_now = before;
    pz_platform_vsync(1);  // 419,500,000 >= D: one tick, 69,600 left over
    EXPECT_EQ(platform_pacing_next_frame_time(), before + 1);
    EXPECT_EQ(platform_pacing_frame_remainder(), 419500000u - 419430400u);
}

TEST_F(PacingTest, LongRunRateIsExactWithAnAwkwardCounterFrequency) {
    g_fake_frequency = 1000000007;  // prime: every division leaves a remainder
    platform_reset_pacing_schedule();
    const u64 start = g_fake_now;
    for (int i = 0; i < 60; ++i) pz_platform_vsync(70224);
    // 60 frames = 60 x 70,224 / 4,194,304 s, rounded down once overall.
    const unsigned __int128 exact = static_cast<unsigned __int128>(60u * 70224u) * 1000000007u * 100u / (100u << 22);
    EXPECT_EQ(platform_pacing_next_frame_time() - start, static_cast<u64>(exact));
}

TEST_F(PacingTest, HugeCycleCountsDoNotOverflowWithANanosecondCounter) {
    g_fake_frequency = 1000000000;
    g_fake_step = 1000;
    platform_reset_pacing_schedule();
    const u64 start = g_fake_now;
    pz_platform_vsync(4000000000u);  // 4e20 before the division: beyond 64 bits
    EXPECT_EQ(platform_pacing_next_frame_time() - start, 953674316406ull);
    EXPECT_EQ(platform_pacing_frame_remainder(), 104857600u);  // 0.25 x 419,430,400
}

TEST_F(PacingTest, ResynchronisesOnlyWhenMoreThanThreeFramesLate) {
    pz_platform_vsync(70224);
    const u64 first_deadline = platform_pacing_next_frame_time();

    // Two and a half frames late: the schedule is kept and the next call does not wait.
    g_fake_now = first_deadline + 70224 + 2 * 70224 + 35112;
    pz_platform_vsync(70224);
    EXPECT_EQ(platform_pacing_next_frame_time(), first_deadline + 70224);

    // Far behind (a stall): the deadline jumps to now and the remainder is dropped.
    g_speed_percent = 250;  // leaves a remainder that the resync must clear
    const u64 stalled_now = platform_pacing_next_frame_time() + 10 * 70224;
    g_fake_now = stalled_now;
    pz_platform_vsync(70224);
    EXPECT_GE(platform_pacing_next_frame_time(), stalled_now);
    EXPECT_LT(platform_pacing_next_frame_time(), g_fake_now);
    EXPECT_EQ(platform_pacing_frame_remainder(), 0u);
}

TEST_F(PacingTest, AudioGuardSkipsTheWaitButStillCountsTheFrame) {
    g_audio_device = 0x7FFF0000;  // any open-looking id; the guard only reads state
    g_audio_started = 1;
    g_audio_low_watermark = 100;  // ring empty: below the mark
    const u32 frames_before = g_timing_frame_count;
    const u64 start = g_fake_now;
    pz_platform_vsync(70224);
    EXPECT_LT(g_fake_now - start, 100u);  // no wait
    EXPECT_TRUE(g_fake_delays.empty());
    EXPECT_EQ(g_timing_frame_count, frames_before + 1);
    EXPECT_EQ(platform_pacing_next_frame_time(), start + 70224);  // the schedule still advances
    g_audio_device = 0;
}

TEST_F(PacingTest, BenchmarkModeAndSuspensionOnlyRecordTheCycles) {
    for (int mode = 0; mode < 2; ++mode) {
        g_benchmark_mode = mode == 0;
        g_app_suspended = mode == 1;
        const u32 frames_before = g_timing_frame_count;
        const u64 start = g_fake_now;
        pz_platform_vsync(1234);
        PZTimingInfo info;
        pz_platform_get_timing_info(&info);
        EXPECT_EQ(info.cycles, 1234u);
        EXPECT_EQ(info.vsync_ms, 0.0);
        EXPECT_EQ(g_timing_frame_count, frames_before);
        EXPECT_EQ(g_fake_now, start);  // not even the counter was read
        EXPECT_EQ(platform_pacing_next_frame_time(), 0u);
    }
}

}  // namespace
