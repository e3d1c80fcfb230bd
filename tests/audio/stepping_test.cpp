// Stepping: divider-driven frame sequencer, channel timers, mixer, filter, sample clock,
// and the equivalence of batched and cycle-by-cycle stepping.
#include <cmath>

#include "apu_fixture.h"
#include "core/bus.h"
#include "core/flags.h"
#include "core/scheduler.h"

using apu_test::Sample;
using apu_test::Unit;

// A fresh unit sits at frame_sequencer_step 7, so c.clocks clocks leave it at (7 + clocks) & 7.
// Single speed clocks whenever the divider passes a multiple of 0x2000, double speed a multiple of
// 0x4000. Example: 0xE000 + 0x6000 = 0x14000 passes 0x10000, 0x12000 and 0x14000, giving three
// clocks. In double speed, 0x1000 + 0xA000 passes 0x4000 and 0x8000, giving two.
TEST(AudioFrameSequencer, ClockedWhenTheDividerWraps) {
    struct Case {
        u16 div;
        u32 n;
        bool double_speed;
        u32 clocks;
    };
    const Case cases[] = {
        {0x1FF0, 0x0F, false, 0},   {0x1FF0, 0x10, false, 1},   {0x0000, 0x1FFF, false, 0},
        {0x0000, 0x2000, false, 1}, {0xE000, 0x6000, false, 3}, {0x1FFF, 1, false, 1},
        {0x1FF0, 0x10, true, 0},    {0x3FF0, 0x10, true, 1},    {0x0000, 0x3FFF, true, 0},
        {0x1000, 0xA000, true, 2},  {0x3FFF, 1, true, 1},
    };
    for (const Case& c : cases) {
        // Both values of u.phase must give the same count.
        for (u32 phase = 0; phase < 2; ++phase) {
            Unit u;
            u.div = c.div;
            u.double_speed = c.double_speed;
            u.phase = phase;
            u.step(c.n);
            EXPECT_EQ(u.apu()->frame_sequencer_step, (7 + c.clocks) & 7)
                << std::hex << c.div << " +" << c.n << (c.double_speed ? " double" : " single");
        }
    }
}

// A DIV reset clocks the sequencer once when the watched bit is set in the old value. That is bit
// 12 (0x1000) at single speed and bit 13 (0x2000) at double speed. 0x3000 has bit 12 set and
// 0x2000 does not; 0xE000 has bit 13 set.
TEST(AudioFrameSequencer, DivResetClocksWhenTheWatchedBitIsSet) {
    struct Case {
        u16 old_div;
        bool double_speed;
        bool clocks;
    };
    const Case cases[] = {
        {0x1000, false, true}, {0x0FFF, false, false}, {0x3000, false, true}, {0x2000, false, false},
        {0x2000, true, true},  {0x1000, true, false},  {0xE000, true, true},
    };
    for (const Case& c : cases) {
        Unit u;
        pz_audio_div_reset(u.apu(), c.old_div, c.double_speed);
        // From the starting step 7, one clock wraps to 0.
        EXPECT_EQ(u.apu()->frame_sequencer_step, c.clocks ? 0u : 7u) << std::hex << c.old_div;
    }
    // Powered off: no clock.
    Unit off;
    // Clearing NR52 powers the unit off, and a reset that would otherwise clock leaves the step at
    // 7.
    off.write(0xFF26, 0x00);
    pz_audio_div_reset(off.apu(), 0x1000, false);
    EXPECT_EQ(off.apu()->frame_sequencer_step, 7u);

    // Through the DIV register: the old divider value decides.
    Unit bus;
    // 0x1800 has bit 12 set, so the DIV write clocks the sequencer and clears div_counter.
    bus.ctx->div_counter = 0x1800;
    pz_write8(bus.ctx, 0xFF04, 0x00);
    EXPECT_EQ(bus.apu()->frame_sequencer_step, 0u);
    EXPECT_EQ(bus.ctx->div_counter, 0);
    // 0x0800 has bit 12 clear, so this reset does not clock and the step stays at 0.
    bus.ctx->div_counter = 0x0800;
    pz_write8(bus.ctx, 0xFF04, 0x00);
    EXPECT_EQ(bus.apu()->frame_sequencer_step, 0u);
}

// Calls audio_clock_frame_sequencer directly, and from step 7 the first call runs step 0. The
// expectations show length counting on steps 0 and 2, the sweep on step 2 and the envelope on step
// 7.
TEST(AudioFrameSequencer, LengthEnvelopeAndSweepSteps) {
    Unit u;
    PZAudioState* s = u.apu();
    u.write(0xFF10, 0x11);  // sweep period 1, add, shift 1
    u.write(0xFF11, 0x3D);  // length 3
    u.write(0xFF12, 0xF1);  // volume 15, down, period 1
    u.write(0xFF13, 0x00);
    u.write(0xFF14, 0xC4);  // f = 0x400, length on
    u.write(0xFF16, 0x3F);  // channel 2 off, but its length still counts
    u.write(0xFF19, 0x40);
    u.write(0xFF1A, 0x80);
    u.write(0xFF1B, 0xFE);  // length 2
    u.write(0xFF1E, 0xC0);
    u.write(0xFF21, 0x09);  // volume 0, up, period 1
    u.write(0xFF23, 0x80);
    ASSERT_EQ(s->ch1_enabled, 1);
    ASSERT_EQ(s->ch3_enabled, 1);
    // The trigger copies the 11-bit frequency 0x400 into the sweep's working value.
    ASSERT_EQ(s->ch1_sweep_frequency, 0x400);

    // NR21 0x3F gives channel 2 a length of 1. It runs out here and clears ch2_enabled, though
    // channel 2 was never triggered.
    audio_clock_frame_sequencer(s);  // step 0: length
    EXPECT_EQ(s->ch1_length, 2);
    EXPECT_EQ(s->ch3_length, 1);
    EXPECT_EQ(s->ch2_length, 0);
    EXPECT_EQ(s->ch2_enabled, 0);
    audio_clock_frame_sequencer(s);  // step 1: nothing
    EXPECT_EQ(s->ch1_length, 2);
    EXPECT_EQ(s->ch1_sweep_frequency, 0x400);
    // Step 2: channel 3 runs out; the sweep writes 0x600 back, and the look-ahead
    // 0x600 + 0x300 overflows.
    audio_clock_frame_sequencer(s);
    EXPECT_EQ(s->ch3_length, 0);
    EXPECT_EQ(s->ch3_enabled, 0);
    EXPECT_EQ(s->ch1_length, 1);
    EXPECT_EQ(s->ch1_enabled, 0);
    // The sweep writes 0x400 + (0x400 >> 1) = 0x600 into NR13 (low byte 0x00) and NR14 bits 0-2
    // (6). The look-ahead 0x600 + 0x300 = 0x900 exceeds 0x7FF and disables channel 1.
    EXPECT_EQ(s->ch1_sweep_frequency, 0x600);
    EXPECT_EQ(s->nr13, 0x00);
    EXPECT_EQ(s->nr14 & 7, 6);
    // Step 7 clocks the envelope, so channel 4 rises from volume 0 to 1.
    for (int i = 0; i < 5; ++i) audio_clock_frame_sequencer(s);  // steps 3-7
    EXPECT_EQ(s->frame_sequencer_step, 7u);
    EXPECT_EQ(s->ch4_volume, 1);
    // 160 more calls hold 20 envelope steps. The volume stops at 15, and the timer has been
    // reloaded with its period of 1.
    for (int i = 0; i < 8 * 20; ++i) audio_clock_frame_sequencer(s);
    EXPECT_EQ(s->ch4_volume, 15);  // stops at the top
    EXPECT_EQ(s->ch4_envelope_timer, 1);

    // Envelope down to 0, and period 0 leaves the volume alone.
    Unit v;
    // Channel 2 starts at 15 and falls one step per envelope clock, so 16 envelope steps reach 0,
    // where it stays.
    v.write(0xFF17, 0xF1);
    v.write(0xFF19, 0x80);
    // Envelope period 0 leaves volume 3 unchanged, and the envelope timer reads 8 for it.
    v.write(0xFF12, 0x30);
    v.write(0xFF14, 0x80);
    for (int i = 0; i < 8 * 16; ++i) audio_clock_frame_sequencer(v.apu());
    EXPECT_EQ(v.apu()->ch2_volume, 0);
    EXPECT_EQ(v.apu()->ch1_volume, 3);
    EXPECT_EQ(v.apu()->ch1_envelope_timer, 8);
}

// Shift 2 adds a quarter on each sweep clock (steps 2 and 6): 1024 + 256 = 1280, then 1600, then
// 2000. The look-ahead 2000 + 500 = 2500 exceeds 2047, so the channel stops while 2000 stays in
// NR13/NR14.
TEST(AudioFrameSequencer, SweepStopsBeforeWritingAnOverflow) {
    Unit u;
    PZAudioState* s = u.apu();
    u.write(0xFF10, 0x12);  // period 1, add, shift 2
    u.write(0xFF12, 0xF0);
    u.write(0xFF13, 0x00);
    u.write(0xFF14, 0x84);  // 1024
    for (int i = 0; i < 3; ++i) audio_clock_frame_sequencer(s);  // step 2: 1280
    EXPECT_EQ(s->ch1_sweep_frequency, 1280);
    EXPECT_EQ(s->ch1_enabled, 1);
    for (int i = 0; i < 4; ++i) audio_clock_frame_sequencer(s);  // step 6: 1600
    EXPECT_EQ(s->ch1_sweep_frequency, 1600);
    for (int i = 0; i < 4; ++i) audio_clock_frame_sequencer(s);  // step 2: 2000, look-ahead 2500
    EXPECT_EQ(s->ch1_sweep_frequency, 2000);
    EXPECT_EQ(s->ch1_enabled, 0);
    EXPECT_EQ(((s->nr14 & 7) << 8) | s->nr13, 2000);
}

// Frequency 0x7FF gives the square timer a period of (2048 - 2047) * 4 = 4 cycles and the wave
// timer 2. Noise with NR43 0x00 shifts every 8 cycles, so 16 cycles give two shifts and 120 give
// fifteen.
TEST(AudioChannels, TimersAtTheHighestFrequencyAndTheNoiseRegister) {
    Unit u;
    PZAudioState* s = u.apu();
    u.write(0xFF12, 0xF0);
    u.write(0xFF13, 0xFF);
    u.write(0xFF14, 0x87);
    u.write(0xFF1A, 0x80);
    u.write(0xFF1D, 0xFF);
    u.write(0xFF1E, 0x87);
    u.write(0xFF21, 0xF0);
    u.write(0xFF22, 0x00);  // period 8
    u.write(0xFF23, 0x80);
    u.step(2);
    EXPECT_EQ(s->ch1_position, 0u);
    EXPECT_EQ(s->ch3_position, 1u);
    u.step(2);
    EXPECT_EQ(s->ch1_position, 1u);  // square period 4
    EXPECT_EQ(s->ch3_position, 2u);  // wave period 2
    u.step(12);
    EXPECT_EQ(s->ch4_lfsr, 0x1FFF);  // two shifts of 0x7FFF
    u.step(104);                     // fifteen in all: the first 1 fed back in
    EXPECT_EQ(s->ch4_lfsr, 0x4000);
    // 120 cycles are 30 square steps and 60 wave steps, reduced modulo the 8-step duty and the
    // 32-step wave.
    EXPECT_EQ(s->ch1_position, 30u & 7);
    EXPECT_EQ(s->ch3_position, 60u & 31);

    Unit narrow;
    narrow.write(0xFF21, 0xF0);
    // NR43 bit 3 makes the feedback also land in bit 6. 0x7FFF shifts to 0x3FFF, and clearing bit
    // 6 gives 0x3FBF. That shifts to 0x1FDF, and clearing bit 6 gives 0x1F9F.
    narrow.write(0xFF22, 0x08);
    narrow.write(0xFF23, 0x80);
    narrow.step(16);
    EXPECT_EQ(narrow.apu()->ch4_lfsr, 0x1F9F);  // bit 6 follows the feedback bit
}

namespace {

// Channel outputs 1-4: +15, -5, +2, -3, with periods far longer than one sample.
void set_up_fixed_outputs(Unit& u) {
    u.write(0xFF11, 0xC0);
    u.write(0xFF12, 0xF0);
    u.write(0xFF14, 0x80);
    u.apu()->ch1_position = 1;  // duty 3, step 1: high
    u.write(0xFF16, 0x00);
    // NR22 0x50 is volume 5, and duty 0 at step 0 is low, giving -5.
    u.write(0xFF17, 0x50);
    u.write(0xFF19, 0x80);  // duty 0, step 0: low
    // The first wave sample is the upper nibble 0xA of FF30. NR32 0x20 plays it at full level,
    // centred as 0xA - 8 = 2.
    u.write(0xFF30, 0xA0);
    u.write(0xFF1A, 0x80);
    u.write(0xFF1C, 0x20);
    u.write(0xFF1E, 0x80);  // 0xA - 8
    // NR42 0x30 is volume 3; NR43 0xF7 gives a noise period far longer than a sample.
    u.write(0xFF21, 0x30);
    u.write(0xFF22, 0xF7);
    u.write(0xFF23, 0x80);  // LFSR bit 0 set: negative
}

}  // namespace

// Each side sums its routed channel outputs and scales by (volume + 1) * 64. NR51 bits 0-3 route
// channels 1-4 right and bits 4-7 left; NR50 bits 0-2 set the right volume and bits 4-6 the left.
// With everything routed, 15 - 5 + 2 - 3 = 9, and volume 7 gives 9 * 8 * 64.
TEST(AudioMixer, RoutingAndVolume) {
    struct Case {
        u8 nr51, nr50;
        i32 in_left, in_right;
    };
    const Case cases[] = {
        {0xFF, 0x77, 9 * 8 * 64, 9 * 8 * 64},
        {0x01, 0x77, 0, 15 * 8 * 64},
        {0x10, 0x07, 15 * 1 * 64, 0},
        {0x0C, 0x73, 0, -1 * 4 * 64},
        {0xA0, 0x30, -8 * 4 * 64, 0},
        {0x5A, 0xF8, (15 + 2) * 8 * 64, (-5 - 3) * 1 * 64},  // bit 7 and bit 3 of NR50 play no part
        {0x00, 0x77, 0, 0},
    };
    for (const Case& c : cases) {
        Unit u;
        set_up_fixed_outputs(u);
        u.write(0xFF25, c.nr51);
        u.write(0xFF24, c.nr50);
        // A fresh unit needs 96 cycles for its first sample, so one step of 96 yields exactly one
        // sample.
        ASSERT_EQ(pz_audio_cycles_until_sample(u.ctx), 96u);
        u.step(96);
        ASSERT_EQ(u.samples().size(), 1u);
        // From a rested filter the first output is the input itself.
        EXPECT_EQ(u.samples()[0].left, c.in_left) << std::hex << int(c.nr51) << " " << int(c.nr50);
        EXPECT_EQ(u.samples()[0].right, c.in_right) << std::hex << int(c.nr51) << " " << int(c.nr50);
        // The filter's input fields keep the unfiltered mix.
        EXPECT_EQ(u.apu()->hp_in_left, c.in_left);
        EXPECT_EQ(u.apu()->hp_in_right, c.in_right);
        i16 l = 0, r = 0;
        // Returns the latest output pair, here the single sample just produced.
        pz_audio_get_samples(u.apu(), &l, &r);
        EXPECT_EQ(l, c.in_left);
        EXPECT_EQ(r, c.in_right);
    }
}

// NR12 0x0F starts at volume 0 with a rising envelope, below the DAC threshold. Forcing ch1_volume
// to 15 still mixes 0, while NR52 bit 0 reports the channel on.
TEST(AudioMixer, ChannelBelowDacThresholdIsSilentButEnabled) {
    Unit u;
    u.write(0xFF25, 0x11);
    u.write(0xFF11, 0xC0);
    u.write(0xFF12, 0x0F);
    u.write(0xFF14, 0x80);
    u.apu()->ch1_volume = 15;
    u.apu()->ch1_position = 1;
    u.step(96);
    ASSERT_EQ(u.samples().size(), 1u);
    EXPECT_EQ(u.read(0xFF26) & 1, 1);
    EXPECT_EQ(u.samples()[0].left, 0);
}

// The filter computes out = floor(prev_out * 255 / 256) + (in - prev_in). A constant input of
// -7680 gives -7680, then -7650, then -7620.1, which floors to -7621.
TEST(AudioMixer, HighPassRoundsTowardsMinusInfinity) {
    Unit u;
    u.write(0xFF25, 0x11);
    u.write(0xFF11, 0x00);  // duty 0, step 0: low
    u.write(0xFF12, 0xF0);
    u.write(0xFF14, 0x80);
    u.step(96 * 60);
    const std::vector<Sample>& out = u.samples();
    ASSERT_GE(out.size(), 59u);
    const i32 x = -15 * 8 * 64;
    EXPECT_EQ(out[0].left, x);
    EXPECT_EQ(out[1].left, -7650);
    EXPECT_EQ(out[2].left, -7621);  // -7620.1 floors; truncation would give -7620
    double expected = x;
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].left, static_cast<i32>(expected)) << "sample " << i;
        EXPECT_EQ(out[i].right, out[i].left);
        // The expected series applies the same floor to the previous expected value, once per
        // sample.
        expected = std::floor(expected * 255.0 / 256.0);
    }

    // At the bottom the floor holds a negative output at -1; a positive one reaches 0.
    Unit rest;
    rest.write(0xFF25, 0x00);
    rest.apu()->hp_out_left = -1;
    rest.apu()->hp_out_right = 1;
    rest.step(96 * 3);
    ASSERT_EQ(rest.samples().size(), 3u);
    for (const Sample& s : rest.samples()) {
        EXPECT_EQ(s.left, -1);
        EXPECT_EQ(s.right, 0);
    }
}

TEST(AudioMixer, OutputIsClampedButFilterStateIsNot) {
    Unit u;
    u.write(0xFF25, 0x00);
    u.apu()->hp_out_left = 40000;
    u.apu()->hp_out_right = -40000;
    u.step(96);
    ASSERT_EQ(u.samples().size(), 1u);
    EXPECT_EQ(u.samples()[0].left, 32767);
    EXPECT_EQ(u.samples()[0].right, -32768);
    // The filter state decays unclamped: 40000 * 255 / 256 = 39843.75 floors to 39843, and
    // -39843.75 floors to -39844. The emitted sample and last_left/last_right are clamped to the
    // 16-bit range.
    EXPECT_EQ(u.apu()->hp_out_left, 39843);
    EXPECT_EQ(u.apu()->hp_out_right, -39844);
    EXPECT_EQ(u.apu()->last_left, 32767);
    EXPECT_EQ(u.apu()->last_right, -32768);
}

// Double speed needs twice the CPU cycles for the same second. cycles_since_power_on reads 4194304
// in both speeds, and the accumulator is back at 0 after exactly 44100 samples.
TEST(AudioSampleClock, OneEmulatedSecondGivesExactly44100Samples) {
    for (bool double_speed : {false, true}) {
        Unit u;
        u.double_speed = double_speed;
        apu_test::start_all_channels(u);
        const u32 cpu_cycles = double_speed ? 2 * 4194304u : 4194304u;
        u32 left = cpu_cycles;
        u32 chunk = 1;
        while (left > 0) {
            u32 n = std::min(left, chunk);
            u.step(n);
            left -= n;
            // Chunk sizes run between 1 and 99 in a shifting pattern, so sample boundaries fall at
            // many offsets within a step.
            chunk = chunk % 97 + 3;
        }
        EXPECT_EQ(u.samples().size(), 44100u) << (double_speed ? "double" : "single");
        EXPECT_EQ(u.apu()->sample_accumulator, 0u);
        EXPECT_EQ(u.apu()->cycles_since_power_on, 4194304u);
    }
}

namespace {

// A fixed-seed linear congruential generator, so every run repeats. next drops the low 8 bits of
// the state before reducing modulo bound.
struct Lcg {
    u32 state;
    u32 next(u32 bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

}  // namespace

// 600000 cycles in one call must leave the same state bytes and samples as pieces of 1 to 300
// cycles. At single speed, div 0x1F00 puts the first frame-sequencer clock 0x100 cycles in.
TEST(AudioSampleClock, BatchedSteppingMatchesSmallSteps) {
    for (bool double_speed : {false, true}) {
        Unit whole, pieces;
        for (Unit* u : {&whole, &pieces}) {
            u->double_speed = double_speed;
            u->div = 0x1F00;
            u->phase = double_speed ? 1 : 0;
            apu_test::start_all_channels(*u);
        }
        const u32 total = 600000;
        whole.step(total);
        Lcg rng{12345};
        u32 left = total;
        while (left > 0) {
            u32 n = std::min(left, 1 + rng.next(300));
            pieces.step(n);
            left -= n;
        }
        EXPECT_EQ(apu_test::bytes_of(whole.apu()), apu_test::bytes_of(pieces.apu()));
        ASSERT_EQ(whole.samples().size(), pieces.samples().size());
        EXPECT_TRUE(whole.samples() == pieces.samples()) << (double_speed ? "double" : "single");
        // Something was heard, and the frame sequencer ran.
        bool nonzero = false;
        for (const Sample& s : whole.samples()) nonzero = nonzero || s.left != 0;
        EXPECT_TRUE(nonzero);
        // A sweep frequency moved away from 0x320 shows that sweep clocks ran.
        EXPECT_NE(whole.apu()->ch1_sweep_frequency, 0x320);
    }
}

namespace {

// Runs a fixed program of ticks and register writes through the scheduler.
void run_ticks(Unit& u, bool double_speed, u32 seed) {
    // Both units get the same seed, so their tick lengths and register writes are identical; only
    // tevo_force_eager_audio differs.
    u.ctx->ryx_double_speed = double_speed ? 1 : 0;
    pz_write8(u.ctx, 0xFF24, 0x77);
    pz_write8(u.ctx, 0xFF25, 0xFF);
    pz_write8(u.ctx, 0xFF12, 0xF2);
    pz_write8(u.ctx, 0xFF11, 0x80);
    pz_write8(u.ctx, 0xFF14, 0xC5);
    pz_write8(u.ctx, 0xFF21, 0xC3);
    pz_write8(u.ctx, 0xFF22, 0x31);
    pz_write8(u.ctx, 0xFF23, 0x80);
    Lcg rng{seed};
    for (int i = 0; i < 40000; ++i) {
        // Ticks are 4 to 24 cycles. At double speed 0 or 1 is added, so odd lengths occur too.
        pz_tick(u.ctx, 4 * (1 + rng.next(6)) + (double_speed ? rng.next(2) : 0));
        if (i % 5000 == 2500) {
            pz_write8(u.ctx, 0xFF13, static_cast<u8>(rng.next(256)));
            pz_write8(u.ctx, 0xFF19, 0x80);  // trigger channel 2 (DAC off: stays silent)
        }
        if (i == 20000) pz_write8(u.ctx, 0xFF04, 0);  // DIV reset mid-run
    }
    // Brings the audio unit up to date so both units are compared at the same point.
    tevo_audio_sync(u.ctx);
}

}  // namespace

TEST(AudioSampleClock, LazySchedulerBatchMatchesEagerStepping) {
    // tevo_force_eager_audio is global, so it is saved here and restored after the loop.
    const u8 saved = tevo_force_eager_audio;
    for (bool double_speed : {false, true}) {
        Unit eager, lazy;
        tevo_force_eager_audio = 1;
        run_ticks(eager, double_speed, 777);
        tevo_force_eager_audio = 0;
        run_ticks(lazy, double_speed, 777);
        EXPECT_EQ(apu_test::bytes_of(eager.apu()), apu_test::bytes_of(lazy.apu()));
        EXPECT_GT(eager.samples().size(), 1000u);
        EXPECT_TRUE(eager.samples() == lazy.samples()) << (double_speed ? "double" : "single");
    }
    tevo_force_eager_audio = saved;
}

// A powered-off unit keeps producing (filtered) silence at the full rate through the
// scheduler, so the host keeps being fed.
TEST(AudioSampleClock, PoweredOffUnitStillProducesSilenceAt44100Hz) {
    Unit u;
    apu_test::start_all_channels(u);
    for (int i = 0; i < 20000; ++i) pz_tick(u.ctx, 4);
    pz_write8(u.ctx, 0xFF26, 0x00);
    // After NR52 is cleared the scheduler still reports a finite wait for the next sample.
    ASSERT_NE(pz_audio_cycles_until_sample(u.ctx), 0xFFFFFFFFu);
    const size_t before = u.samples().size();
    ASSERT_GT(before, 0u);
    // The first sample is the filter's answer to the drop to 0.
    const i64 first = -static_cast<i64>(u.apu()->hp_in_left) +
                      static_cast<i64>(std::floor(u.apu()->hp_out_left * 255.0 / 256.0));
    // The first sample after power-off is the filter's step to input 0: floor(hp_out * 255 / 256)
    // minus the previous input, clamped to 16 bits when compared.
    ASSERT_NE(first, 0);
    // 262144 ticks of 16 cycles are 4194304 cycles, one second, which must give exactly 44100
    // samples.
    for (int i = 0; i < 4194304 / 16; ++i) pz_tick(u.ctx, 16);
    tevo_audio_sync(u.ctx);
    EXPECT_EQ(u.samples().size() - before, 44100u);
    EXPECT_EQ(u.apu()->frame_sequencer_step, 7u);  // the frame sequencer rests
    EXPECT_EQ(u.samples()[before].left, std::clamp<i64>(first, -32768, 32767));
    // Then it settles (the floor holds a negative tail at -1).
    for (size_t i = u.samples().size() - 1000; i < u.samples().size(); ++i) {
        // In the last 1000 samples the output must be 0, or the -1 the floor can hold.
        EXPECT_GE(u.samples()[i].left, -1);
        EXPECT_LE(u.samples()[i].left, 0);
    }
}

TEST(AudioTone, SquareWaveOnChannelOneHasItsFrequencyAndAmplitude) {
    Unit u;
    const u32 f = 1750;  // 4194304 / ((2048 - f) * 4 * 8) = 439.84 Hz
    pz_write8(u.ctx, 0xFF24, 0x77);
    pz_write8(u.ctx, 0xFF25, 0x11);
    pz_write8(u.ctx, 0xFF11, 0x80);  // 50% duty
    pz_write8(u.ctx, 0xFF12, 0xF0);
    pz_write8(u.ctx, 0xFF13, static_cast<u8>(f & 0xFF));
    pz_write8(u.ctx, 0xFF14, static_cast<u8>(0x80 | (f >> 8)));
    for (int i = 0; i < 4194304 / 4 / 4; ++i) pz_tick(u.ctx, 4);  // a quarter second
    tevo_audio_sync(u.ctx);
    const std::vector<Sample>& out = u.samples();
    // 262144 ticks of 4 cycles are 1048576 cycles, a quarter second, giving 44100 / 4 = 11025
    // samples.
    ASSERT_EQ(out.size(), 11025u);

    // Frequency from the rising zero crossings.
    std::vector<size_t> rises;
    for (size_t i = 1; i < out.size(); ++i) {
        if (out[i - 1].left < 0 && out[i].left >= 0) rises.push_back(i);
    }
    ASSERT_GT(rises.size(), 50u);
    // rises.size() - 1 whole periods lie between the first and last rising crossing. The frequency
    // is that count times 44100 over their distance in samples.
    const double measured = (rises.size() - 1) * 44100.0 / static_cast<double>(rises.back() - rises.front());
    const double expected = 4194304.0 / ((2048 - f) * 4 * 8);
    EXPECT_NEAR(measured, expected, expected * 0.005);

    // Amplitude: a full-volume square (+-7680 into the filter) settles at +-15360 / (1 + r^h)
    // with r = 255/256 and h the half period in samples.
    const double h = 44100.0 / expected / 2;
    // For f = 1750, h = 44100 / 439.84 / 2 = 50.13 samples and (255/256)^h = 0.822, so the peak is
    // 15360 / 1.822, about 8430.
    const double peak = 15360.0 / (1 + std::pow(255.0 / 256.0, h));
    i32 hi = 0, lo = 0;
    // Only the second half is measured, after the filter has settled.
    for (size_t i = out.size() / 2; i < out.size(); ++i) {
        hi = std::max<i32>(hi, out[i].left);
        lo = std::min<i32>(lo, out[i].left);
        EXPECT_EQ(out[i].left, out[i].right);
    }
    EXPECT_NEAR(hi, peak, peak * 0.02);
    EXPECT_NEAR(lo, -peak, peak * 0.02);
}
