// The sound unit: two square channels (the first with a sweep), a wave channel and a
// noise channel, a frame sequencer clocked from the divider, and a mixer with a
// high-pass filter producing 16-bit stereo at 44,100 Hz.
#include "audio/apu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/debug_capture.h"
#include "audio/stats.h"

// Indexed by bits 6-7 of NR11 or NR21 and by the channel's duty step 0-7. A nonzero entry puts the
// square at +volume in the mixer, a zero entry at -volume.
static const u8 DUTY_CYCLES[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};
// Indexed by the low three bits of NR43. advance_noise shifts the chosen entry left by NR43's
// upper four bits to get the shift-register period.
static const u32 NOISE_DIVISORS[8] = {8, 16, 32, 48, 64, 80, 96, 112};

// accumulator + k * 44,100 reaches 0x400000 first for k = (0x400000 + 44,099 - accumulator) / 44,100.
constexpr u32 SAMPLE_CEILING = PZ_AUDIO_SYSTEM_CLOCK + PZ_AUDIO_SAMPLE_RATE - 1;  // 0x40AC43

// Longest periods a channel timer can count towards; a timer at or above them cannot
// come from stepping.
constexpr u32 SQUARE_TIMER_LIMIT = 2048 * 4;
constexpr u32 WAVE_TIMER_LIMIT = 2048 * 2;
// The largest entry shifted by 15, the largest shift NR43 can select.
constexpr u32 NOISE_TIMER_LIMIT = 112u << 15;

// Bit 7 of NR52 alone decides power; bits 0-3 play no part.
static bool powered(const PZAudioState* s) { return (s->nr52 & 0x80) != 0; }
// Joins the low three bits of NRx4 with NRx3 into an 11-bit frequency 0-2047. For example, hi 0xC7
// and lo 0x00 give 0x700, which is 1792.
static u32 frequency_of(u8 lo, u8 hi) { return static_cast<u32>((hi & 7) << 8) | lo; }

// Each wave RAM byte holds two steps, so position / 2 picks the byte and an even position takes
// the high nibble. Position 5 reads byte 2, low nibble.
static u8 wave_sample(const PZAudioState* s) {
    u8 byte = s->ch3_wave_ram[(s->ch3_position / 2) & 0xF];
    return (s->ch3_position & 1) == 0 ? static_cast<u8>(byte >> 4) : static_cast<u8>(byte & 0xF);
}

// ---------------------------------------------------------------------------------
// Lifecycle

PZAudioState* pz_audio_create() {
    // calloc leaves every field zero, so a new unit is powered off with all registers cleared
    // until pz_audio_reset sets them.
    auto* apu = static_cast<PZAudioState*>(std::calloc(1, sizeof(PZAudioState)));
    if (apu != nullptr) apu->reserved_a4 = 95;
    return apu;
}

// Null is ignored. The debug capture is reset before the state is freed.
void pz_audio_destroy(PZAudioState* apu) {
    if (apu == nullptr) return;
    audio_debug_capture_reset();
    std::free(apu);
}

void pz_audio_reset(PZAudioState* apu) {
    if (apu == nullptr) return;
    audio_debug_capture_reset();
    // Clearing first zeroes every field not set below, including the high-pass filter history and
    // the sample clock.
    std::memset(apu, 0, sizeof(*apu));
    // Starting at 7 makes the first frame sequencer clock wrap to step 0, a length step.
    apu->frame_sequencer_step = 7;
    apu->reserved_a4 = 95;
    apu->nr10 = 0x80;
    apu->nr11 = 0xBF;
    apu->nr12 = 0xF3;
    apu->nr14 = 0xBF;
    apu->nr21 = 0x3F;
    apu->nr24 = 0xBF;
    apu->nr30 = 0x7F;
    apu->nr31 = 0xFF;
    apu->nr32 = 0x9F;
    apu->nr34 = 0xBF;
    apu->nr41 = 0xFF;
    apu->nr44 = 0xBF;
    apu->nr50 = 0x77;
    apu->nr51 = 0xF3;
    // Bit 7 set leaves the unit powered after reset. pz_audio_read reports channel status from the
    // enable flags, which the clearing left at zero, not from these low bits.
    apu->nr52 = 0xF1;
    audio_debug_dump_state(nullptr, apu, "reset");
}

// ---------------------------------------------------------------------------------
// Registers

u8 pz_audio_read(PZContext* ctx, u16 address) {
    if (ctx == nullptr || ctx->apu == nullptr) return 0xFF;
    const PZAudioState* s = ctx->apu;
    // Wave RAM reads come before any power check, so they work with the unit off.
    if (address >= 0xFF30 && address <= 0xFF3F) {
        // While channel 3 plays, every wave address sees the byte being played.
        if (s->ch3_enabled) return s->ch3_wave_ram[(s->ch3_position / 2) & 0xF];
        return s->ch3_wave_ram[address & 0xF];
    }
    // The OR masks force the bits that read back as 1. NR13, NR23, NR31, NR33, NR41 and unmapped
    // addresses fall to the default and read 0xFF.
    switch (address) {
        case 0xFF10: return s->nr10 | 0x80;
        case 0xFF11: return s->nr11 | 0x3F;
        case 0xFF12: return s->nr12;
        case 0xFF14: return s->nr14 | 0xBF;
        case 0xFF16: return s->nr21 | 0x3F;
        case 0xFF17: return s->nr22;
        case 0xFF19: return s->nr24 | 0xBF;
        case 0xFF1A: return s->nr30 | 0x7F;
        case 0xFF1C: return s->nr32 | 0x9F;
        case 0xFF1E: return s->nr34 | 0xBF;
        case 0xFF21: return s->nr42;
        case 0xFF22: return s->nr43;
        case 0xFF23: return s->nr44 | 0xBF;
        case 0xFF24: return s->nr50;
        case 0xFF25: return s->nr51;
        case 0xFF26:
            // Power comes from the stored bit 7 and the channel bits from the live enable flags,
            // with bits 4-6 always set. Powered with only channel 2 on gives 0xF2.
            return static_cast<u8>((s->nr52 & 0x80) | (s->ch1_enabled ? 0x01 : 0) | (s->ch2_enabled ? 0x02 : 0) |
                                   (s->ch3_enabled ? 0x04 : 0) | (s->ch4_enabled ? 0x08 : 0) | 0x70);
        default: return 0xFF;
    }
}

// Used only for the write trace. The index is address - 0xFF10, and every address past NR52,
// including FF27-FF2F, is labelled WAVE.
static const char* register_name(u16 address) {
    static const char* const names[0x17] = {
        "NR10", "NR11", "NR12", "NR13", "NR14", "WAVE", "NR21", "NR22", "NR23", "NR24", "NR30", "NR31",
        "NR32", "NR33", "NR34", "WAVE", "NR41", "NR42", "NR43", "NR44", "NR50", "NR51", "NR52",
    };
    if (address >= 0xFF10 && address <= 0xFF26) return names[address - 0xFF10];
    return "WAVE";
}

// NR10 bits 0-2 give the shift and bit 3 chooses subtraction. With shadow 1024 and shift 1, adding
// gives 1536 and subtracting gives 512. Shift 0 makes the change equal to the shadow. Subtraction
// cannot wrap because the change never exceeds the shadow.
static u16 sweep_target(u16 shadow, u8 nr10) {
    u16 delta = static_cast<u16>(shadow >> (nr10 & 7));
    return (nr10 & 0x08) ? static_cast<u16>(shadow - delta) : static_cast<u16>(shadow + delta);
}

static i32 envelope_period(u8 nrx2) { return (nrx2 & 7) != 0 ? (nrx2 & 7) : 8; }

static void trigger_channel1(PZAudioState* s) {
    u32 f = frequency_of(s->nr13, s->nr14);
    // NRx2 is 8 or more only when its upper five bits are not all zero; below that the trigger
    // leaves the channel off.
    s->ch1_enabled = s->nr12 >= 8 ? 1 : 0;
    // Only a counter that has run out reloads to the full 64. A partly used length carries over
    // the trigger.
    if (s->ch1_length == 0) s->ch1_length = 64;
    s->ch1_timer = 0;
    s->ch1_position = 0;
    s->ch1_volume = s->nr12 >> 4;
    s->ch1_envelope_timer = envelope_period(s->nr12);
    // The sweep computes from this shadow. Writes to NR13 or NR14 after the trigger do not reach
    // it.
    s->ch1_sweep_frequency = static_cast<u16>(f);
    u8 period = (s->nr10 >> 4) & 7;
    s->ch1_sweep_timer = period != 0 ? period : 8;
    // Either a nonzero sweep period or a nonzero shift turns the sweep on.
    s->ch1_sweep_enabled = (period != 0 || (s->nr10 & 7) != 0) ? 1 : 0;
    // With a nonzero shift the first target is checked at once. For example, f 2000 with shift 1
    // adding gives 3000, which is 2048 or more, so the channel stops before it plays.
    if ((s->nr10 & 7) != 0 && sweep_target(static_cast<u16>(f), s->nr10) >= 2048) s->ch1_enabled = 0;
}

static void trigger_channel2(PZAudioState* s) {
    s->ch2_enabled = s->nr22 >= 8 ? 1 : 0;
    if (s->ch2_length == 0) s->ch2_length = 64;
    s->ch2_timer = 0;
    s->ch2_position = 0;
    s->ch2_volume = s->nr22 >> 4;
    s->ch2_envelope_timer = envelope_period(s->nr22);
}

static void trigger_channel3(PZAudioState* s) {
    // Channel 3 needs NR30 bit 7, and its length counter reloads to 256 rather than 64.
    s->ch3_enabled = (s->nr30 & 0x80) ? 1 : 0;
    if (s->ch3_length == 0) s->ch3_length = 256;
    s->ch3_position = 0;
    s->ch3_timer = 0;
}

static void trigger_channel4(PZAudioState* s) {
    s->ch4_enabled = s->nr42 >= 8 ? 1 : 0;
    if (s->ch4_length == 0) s->ch4_length = 64;
    s->ch4_timer = 0;
    s->ch4_volume = s->nr42 >> 4;
    s->ch4_envelope_timer = envelope_period(s->nr42);
    s->ch4_lfsr = 0x7FFF;
}

static void write_nr52(PZContext* ctx, PZAudioState* s, u8 value) {
    bool was_on = powered(s);
    // Only bit 7 of the written value is stored; bits 0-3 keep their earlier contents.
    s->nr52 = static_cast<u8>((s->nr52 & 0x0F) | (value & 0x80));
    if ((value & 0x80) == 0) {
        // Power off: every channel register and state byte, NR50, NR51 and wave RAM.
        s->reserved_98 = 0;
        // Everything laid out before nr52 is cleared: all four channels, wave RAM, NR50 and NR51.
        // The high-pass filter fields lie after it and keep their history.
        std::memset(s, 0, offsetof(PZAudioState, nr52));
        s->frame_sequencer_step = 7;
        s->cycles_since_power_on = 0;
        s->sample_accumulator = 0;
        s->last_left = 0;
        s->last_right = 0;
        audio_debug_dump_state(ctx, s, "nr52-power-off");
        return;
    }
    // Switching on from off restarts the sequencer at step 7 and the sample clock at zero. Writing
    // bit 7 while already on changes nothing.
    if (!was_on) {
        s->reserved_98 = 0;
        s->frame_sequencer_step = 7;
        s->cycles_since_power_on = 0;
        s->sample_accumulator = 0;
        s->last_left = 0;
        s->last_right = 0;
    }
    audio_debug_dump_state(ctx, s, "nr52-power-on");
}

void pz_audio_write(PZContext* ctx, u16 address, u8 value) {
    if (ctx == nullptr || ctx->apu == nullptr) return;
    if (address < 0xFF10 || address > 0xFF3F) return;
    PZAudioState* s = ctx->apu;
    // Tracing comes before the wave-RAM and power checks, so writes those checks drop are logged
    // too.
    if (g_audio_debug_trace_enabled == 1) {
        audio_debug_trace_log("[WRITE] cyc=%u addr=%04X %s <= %02X\n", ctx->cycles, address, register_name(address),
                              value);
    }
    // Wave RAM writes are handled before the power check, so they take effect with the unit off.
    if (address >= 0xFF30) {
        // Wave RAM is reachable even with the unit off, but not while channel 3 plays.
        if (!s->ch3_enabled) s->ch3_wave_ram[address & 0xF] = value;
        return;
    }
    // NR52 is handled ahead of the power check, so the unit can be switched on.
    if (address == 0xFF26) {
        write_nr52(ctx, s, value);
        return;
    }
    // With power off every other register write is dropped, so NR52 must be switched on before
    // channels can be set up.
    if (!powered(s)) return;

    switch (address) {
        case 0xFF10: s->nr10 = value; break;
        case 0xFF11:
            s->nr11 = value;
            // The counter holds 64 minus the low six bits, so 0x3F leaves 1 step and 0x00 a full
            // 64.
            s->ch1_length = 64 - (value & 0x3F);
            break;
        case 0xFF12:
            s->nr12 = value;
            // A value with the upper five bits clear turns the channel off at once. A larger value
            // does not turn it back on without a trigger.
            if (value <= 7) s->ch1_enabled = 0;
            break;
        case 0xFF13: s->nr13 = value; break;
        case 0xFF14:
            s->nr14 = value;
            // The length enable is taken before the trigger runs, so one write can both enable
            // length and restart the channel.
            s->ch1_length_enabled = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_channel1(s);
                audio_debug_dump_state(ctx, s, "trigger-ch1");
            }
            break;
        case 0xFF16:
            s->nr21 = value;
            s->ch2_length = 64 - (value & 0x3F);
            break;
        case 0xFF17:
            s->nr22 = value;
            if (value <= 7) s->ch2_enabled = 0;
            break;
        case 0xFF18: s->nr23 = value; break;
        case 0xFF19:
            s->nr24 = value;
            s->ch2_length_enabled = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_channel2(s);
                audio_debug_dump_state(ctx, s, "trigger-ch2");
            }
            break;
        case 0xFF1A:
            s->nr30 = value;
            if ((value & 0x80) == 0) s->ch3_enabled = 0;
            break;
        case 0xFF1B:
            s->nr31 = value;
            // NR31 uses all eight bits: 0 gives 256 steps, 0xFF gives 1.
            s->ch3_length = 256 - value;
            break;
        case 0xFF1C: s->nr32 = value; break;
        case 0xFF1D: s->nr33 = value; break;
        case 0xFF1E:
            s->nr34 = value;
            s->ch3_length_enabled = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_channel3(s);
                audio_debug_dump_state(ctx, s, "trigger-ch3");
            }
            break;
        case 0xFF20:
            s->nr41 = value;
            s->ch4_length = 64 - (value & 0x3F);
            break;
        case 0xFF21:
            s->nr42 = value;
            if (value <= 7) s->ch4_enabled = 0;
            break;
        case 0xFF22: s->nr43 = value; break;
        case 0xFF23:
            s->nr44 = value;
            s->ch4_length_enabled = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_channel4(s);
                audio_debug_dump_state(ctx, s, "trigger-ch4");
            }
            break;
        case 0xFF24: s->nr50 = value; break;
        case 0xFF25: s->nr51 = value; break;
        default: break;  // FF15, FF1F, FF27-FF2F: no register
    }
}

// Packs channel 1's current level into the low nibble and channel 2's into the high nibble. Each
// channel gives its volume only while its duty entry is nonzero, otherwise 0.
u8 pz_audio_read_pcm12(const PZAudioState* apu) {
    if (apu == nullptr) return 0;
    bool on = powered(apu);
    u8 lo = 0, hi = 0;
    if (apu->ch1_enabled && on && DUTY_CYCLES[apu->nr11 >> 6][apu->ch1_position & 7])
        lo = static_cast<u8>(apu->ch1_volume & 0xF);
    if (apu->ch2_enabled && on && DUTY_CYCLES[apu->nr21 >> 6][apu->ch2_position & 7])
        hi = static_cast<u8>(apu->ch2_volume & 0xF);
    return static_cast<u8>(lo | (hi << 4));
}

u8 pz_audio_read_pcm34(const PZAudioState* apu) {
    if (apu == nullptr) return 0;
    bool on = powered(apu);
    u8 lo = 0, hi = 0;
    if (apu->ch3_enabled && on) {
        u8 v = wave_sample(apu);
        // NR32 bits 5-6 choose the output shift. Code 0 gives 0 here, where the mixer uses the
        // centre value instead.
        switch ((apu->nr32 >> 5) & 3) {
            case 0: lo = 0; break;
            case 1: lo = v; break;
            case 2: lo = static_cast<u8>(v >> 1); break;
            default: lo = static_cast<u8>(v >> 2); break;
        }
    }
    // Noise gives its volume while bit 0 of the shift register is clear, the same half the mixer
    // treats as positive.
    if (apu->ch4_enabled && on && (apu->ch4_lfsr & 1) == 0) hi = static_cast<u8>(apu->ch4_volume & 0xF);
    return static_cast<u8>(lo | (hi << 4));
}

// ---------------------------------------------------------------------------------
// Frame sequencer

static void step_envelope(u8 nrx2, i32* volume, i32* timer) {
    // A timer at 0 or below, as left by clearing, does nothing until a trigger reloads it.
    // Stepping itself always reloads on reaching 0.
    if (*timer <= 0) return;
    *timer -= 1;
    if (*timer != 0) return;
    // With period 0 the timer reloads to 8 and the volume never moves.
    if ((nrx2 & 7) == 0) {
        *timer = 8;
        return;
    }
    *timer = nrx2 & 7;
    // Bit 3 raises the volume towards 15, otherwise it falls towards 0. It stays put at either
    // end.
    if (nrx2 & 0x08) {
        if (*volume < 15) *volume += 1;
    } else {
        if (*volume > 0) *volume -= 1;
    }
}

static void step_length(u8 length_enabled, i32* length, u8* enabled) {
    // A counter already at 0 is left there, so it never goes negative.
    if (!length_enabled || *length <= 0) return;
    *length -= 1;
    if (*length == 0) *enabled = 0;
}

static void step_sweep(PZAudioState* s) {
    if (!s->ch1_sweep_enabled || !s->ch1_enabled) return;
    // Same as decrementing and testing for <= 0, without stepping below the i32 range.
    s->ch1_sweep_timer = s->ch1_sweep_timer <= 0 ? 0 : s->ch1_sweep_timer - 1;
    if (s->ch1_sweep_timer > 0) return;
    // The timer is reloaded before the period and shift are tested. With period 0 or shift 0 it
    // keeps counting without changing the frequency.
    u8 period = (s->nr10 >> 4) & 7;
    s->ch1_sweep_timer = period != 0 ? period : 8;
    if (period == 0 || (s->nr10 & 7) == 0) return;
    u16 g = sweep_target(s->ch1_sweep_frequency, s->nr10);
    // For example, shadow 1500 with shift 2 adding gives 1875, which goes into the shadow, NR13
    // and the low three bits of NR14.
    if (g > 2047) {
        s->ch1_enabled = 0;
        return;
    }
    s->ch1_sweep_frequency = g;
    s->nr13 = static_cast<u8>(g & 0xFF);
    // Only the frequency bits of NR14 change; its trigger and length-enable bits stay.
    s->nr14 = static_cast<u8>((s->nr14 & 0xF8) | (g >> 8));
    // The second check uses the new value and does not store its result. From 1875 with shift 2,
    // 1875 + 468 = 2343 disables the channel.
    if (sweep_target(g, s->nr10) >= 2048) s->ch1_enabled = 0;
}

void audio_clock_frame_sequencer(PZAudioState* s) {
    if (s == nullptr) return;
    // Steps wrap 0-7. Even steps clock length, steps 2 and 6 also clock the sweep, and step 7
    // clocks the envelopes.
    u32 step = (s->frame_sequencer_step + 1) & 7;
    s->frame_sequencer_step = step;
    if ((step & 1) == 0) {
        step_length(s->ch1_length_enabled, &s->ch1_length, &s->ch1_enabled);
        step_length(s->ch2_length_enabled, &s->ch2_length, &s->ch2_enabled);
        step_length(s->ch3_length_enabled, &s->ch3_length, &s->ch3_enabled);
        step_length(s->ch4_length_enabled, &s->ch4_length, &s->ch4_enabled);
    }
    // Sweep runs after length on the same step, so a channel that its length stops on step 2 or 6
    // is not swept.
    if (step == 2 || step == 6) step_sweep(s);
    if (step == 7) {
        if (s->ch1_enabled) step_envelope(s->nr12, &s->ch1_volume, &s->ch1_envelope_timer);
        if (s->ch2_enabled) step_envelope(s->nr22, &s->ch2_volume, &s->ch2_envelope_timer);
        if (s->ch4_enabled) step_envelope(s->nr42, &s->ch4_volume, &s->ch4_envelope_timer);
    }
}

void pz_audio_div_reset(PZAudioState* apu, u16 old_div, bool double_speed) {
    // An unpowered unit ignores divider resets, as pz_audio_step_timed skips its sequencer clocks.
    if (apu == nullptr || !powered(apu)) return;
    // Clearing the divider drops a set sequencer bit from 1 to 0, which counts as one clock. These
    // are the same bits whose wrap pz_audio_step_timed watches.
    u16 bit = double_speed ? 0x2000 : 0x1000;
    if (old_div & bit) audio_clock_frame_sequencer(apu);
}

// ---------------------------------------------------------------------------------
// Stepping and mixing

static void advance_square(u32* timer, u32* position, u32 f, u32 k) {
    // f runs 0-2047, so the period runs from 8192 down to 4 system cycles per duty step; f 1792
    // gives 1024.
    u32 period = (2048 - f) * 4;
    *timer += k;
    // The loop also handles a timer left above a shorter new period. Timer 1000 plus k 96 against
    // a period of 1024 makes one step and leaves 72.
    while (*timer >= period) {
        *timer -= period;
        *position = (*position + 1) & 7;
    }
}

static void advance_wave(PZAudioState* s, u32 k) {
    // Wave steps take half as long as square steps at the same frequency, 2 to 4096 system cycles.
    u32 period = (2048 - frequency_of(s->nr33, s->nr34)) * 2;
    s->ch3_timer += k;
    while (s->ch3_timer >= period) {
        s->ch3_timer -= period;
        s->ch3_position = (s->ch3_position + 1) & 31;
    }
}

static void advance_noise(PZAudioState* s, u32 k) {
    // For example, NR43 0x21 gives 16 << 2 = 64 cycles per shift.
    u32 period = NOISE_DIVISORS[s->nr43 & 7] << (s->nr43 >> 4);
    if (period < 8) period = 8;
    s->ch4_timer += k;
    // Dividing lets one call make several shifts: k 96 against a period of 8 gives 12.
    u32 steps = s->ch4_timer / period;
    s->ch4_timer %= period;
    u16 lfsr = s->ch4_lfsr;
    bool narrow = (s->nr43 & 0x08) != 0;
    for (u32 i = 0; i < steps; ++i) {
        // Bits 0 and 1 are XORed into the new bit 14 as the register shifts right. In narrow mode
        // (NR43 bit 3) the same bit also replaces bit 6.
        u16 b = (lfsr ^ (lfsr >> 1)) & 1;
        lfsr = static_cast<u16>((lfsr >> 1) | (b << 14));
        if (narrow) lfsr = static_cast<u16>((lfsr & ~0x40u) | (b << 6));
    }
    s->ch4_lfsr = lfsr;
}

// out = in - previous in + floor(previous out * 255 / 256). The shift of a signed value
// rounds towards minus infinity, where a division would truncate towards zero.
static i32 high_pass(i32 in, i32* hp_in, i32* hp_out) {
    i64 decay = (static_cast<i64>(*hp_out) * 255) >> 8;
    // A constant input of 512 after silence gives 512, then 510, then 508: the output decays
    // towards zero.
    i32 out = static_cast<i32>(static_cast<i64>(in) - *hp_in + decay);
    *hp_in = in;
    *hp_out = out;
    return out;
}

// After a large swing the filter output can leave the 16-bit range. It is clamped only here, after
// the filter history has been stored unclamped.
static i16 clamp16(i32 v) { return static_cast<i16>(std::clamp(v, -32768, 32767)); }

// audio_advance calls this once the accumulator reaches 0x400000. It mixes, filters and clamps one
// stereo sample and hands it to pz_audio_callback.
static void produce_sample(PZContext* ctx, PZAudioState* s, const bool enabled[4]) {
    // Subtracting rather than zeroing keeps the remainder, so the error from 44,100 not dividing
    // the clock does not build up.
    s->sample_accumulator -= PZ_AUDIO_SYSTEM_CLOCK;
    audio_stats_count_sample();

    // Each entry is a signed level. Squares and noise give +volume or -volume, the wave gives -8
    // to 7, and a silent channel gives 0.
    int ch[4] = {0, 0, 0, 0};
    // A channel sounds only from NRx2 >= 0x10 although it stays enabled from 0x08.
    if (enabled[0] && s->nr12 >= 0x10)
        ch[0] = DUTY_CYCLES[s->nr11 >> 6][s->ch1_position & 7] ? s->ch1_volume : -s->ch1_volume;
    if (enabled[1] && s->nr22 >= 0x10)
        ch[1] = DUTY_CYCLES[s->nr21 >> 6][s->ch2_position & 7] ? s->ch2_volume : -s->ch2_volume;
    // The wave channel is gated by NR30 bit 7, not by an NRx2 as the others are.
    if (enabled[2] && (s->nr30 & 0x80)) {
        int v = wave_sample(s);
        switch ((s->nr32 >> 5) & 3) {
            // Code 0 uses 8 so that subtracting 8 leaves 0.
            case 0: v = 8; break;
            case 1: break;
            case 2: v >>= 1; break;
            default: v >>= 2; break;
        }
        ch[2] = v - 8;
    }
    if (enabled[3] && s->nr42 >= 0x10) ch[3] = (s->ch4_lfsr & 1) ? -s->ch4_volume : s->ch4_volume;

    i32 left_sum = 0, right_sum = 0;
    for (int n = 0; n < 4; ++n) {
        // NR51 bit n sends channel n+1 to the right side and bit n+4 sends it to the left.
        if (s->nr51 & (1u << n)) right_sum += ch[n];
        if (s->nr51 & (1u << (n + 4))) left_sum += ch[n];
    }
    // NR50 bits 4-6 scale the left side and bits 0-2 the right, each as 1-8, then times 64. Four
    // channels at 15 on one side at level 7 give 60 * 8 * 64 = 30720.
    i32 in_left = left_sum * (((s->nr50 >> 4) & 7) + 1) * 64;
    i32 in_right = right_sum * ((s->nr50 & 7) + 1) * 64;
    i32 out_left = high_pass(in_left, &s->hp_in_left, &s->hp_out_left);
    i32 out_right = high_pass(in_right, &s->hp_in_right, &s->hp_out_right);

    i16 left = clamp16(out_left);
    i16 right = clamp16(out_right);
    s->last_left = left;
    s->last_right = right;
    audio_debug_on_sample(ctx, s, out_left, out_right, left, right, ch);
    // last_left and last_right are set before the callback, so pz_audio_get_samples agrees with
    // what it received.
    pz_audio_callback(ctx, left, right);
}

// Advance by c system cycles, jumping from one sample point to the next.
static void audio_advance(PZContext* ctx, PZAudioState* s, u32 c) {
    while (c > 0) {
        // a / 44,100 is the number of cycles until the accumulator reaches 0x400000. a is at least
        // 44,100 whenever the accumulator is below 0x400000; the 1 covers anything else.
        u32 a = SAMPLE_CEILING - s->sample_accumulator;
        // From an accumulator of 0, a is 4,238,403 and k is 96. 96 * 44,100 = 4,233,600 reaches
        // 0x400000, while 95 cycles stop at 4,189,500. k never exceeds c.
        u32 k = a < PZ_AUDIO_SAMPLE_RATE ? 1 : std::min(c, a / PZ_AUDIO_SAMPLE_RATE);
        // The enable flags are captured before stepping, and produce_sample mixes from this copy.
        bool enabled[4] = {s->ch1_enabled != 0, s->ch2_enabled != 0, s->ch3_enabled != 0, s->ch4_enabled != 0};
        if (enabled[0]) advance_square(&s->ch1_timer, &s->ch1_position, frequency_of(s->nr13, s->nr14), k);
        if (enabled[1]) advance_square(&s->ch2_timer, &s->ch2_position, frequency_of(s->nr23, s->nr24), k);
        if (enabled[2]) advance_wave(s, k);
        if (enabled[3]) advance_noise(s, k);
        s->cycles_since_power_on += k;
        s->sample_accumulator += k * PZ_AUDIO_SAMPLE_RATE;
        // k ends on the first cycle that reaches 0x400000, so no sample point is passed over.
        if (s->sample_accumulator >= PZ_AUDIO_SYSTEM_CLOCK) produce_sample(ctx, s, enabled);
        c -= k;
    }
}

// A powered-off unit keeps its sample clock running: it produces silence (through the
// high-pass filter) at the full rate, so the host's output keeps being fed and keeps
// pacing the game. Only the frame sequencer stops.
void pz_audio_step_timed(PZContext* ctx, u16 div, u32 n, bool double_speed, u32 phase) {
    if (ctx == nullptr || ctx->apu == nullptr || n == 0) return;
    PZAudioState* s = ctx->apu;
    // The divider's low 13 bits, or 14 at double speed, wrap once per 8192 or 16384 CPU cycles.
    // Each wrap clocks the frame sequencer.
    const u32 mask = double_speed ? 0x3FFF : 0x1FFF;
    // At double speed two CPU cycles make one system cycle, and p is 1 while an odd cycle waits
    // for its partner.
    u32 p = phase & 1;
    u32 d16 = div;
    while (n > 0) {
        // d counts CPU cycles to the next wrap; div 0x1FFE at normal speed gives d 2.
        u32 d = (mask + 1) - (d16 & mask);
        if (d > n) {
            // No wrap falls inside the remaining cycles. At double speed p and n are paired up, so
            // p 1 and n 4 give 2 system cycles.
            audio_advance(ctx, s, double_speed ? static_cast<u32>((static_cast<u64>(p) + n) / 2) : n);
            return;
        }
        if (d >= 2) {
            // The cycles before the wrapping one run first. With div 0x1FFE and n 5, one cycle
            // runs, then the sequencer clock, then the wrapping cycle. The remaining 3 cycles run
            // without a wrap.
            u32 run = d - 1;
            if (double_speed) {
                audio_advance(ctx, s, (p + run) / 2);
                // p 1 and run 4 give 2 system cycles with p still 1.
                p = (p + run) & 1;
            } else {
                audio_advance(ctx, s, run);
            }
            d16 += run;
            n -= run;
        }
        // The frame sequencer ticks just before the cycle on which the divider's low
        // bits wrap.
        if (powered(s)) audio_clock_frame_sequencer(s);
        // At double speed the wrapping CPU cycle completes a system cycle only if one was waiting
        // (p 1). Either way the odd flag flips.
        if (double_speed) {
            audio_advance(ctx, s, p);
            p ^= 1;
        } else {
            audio_advance(ctx, s, 1);
        }
        d16 += 1;
        n -= 1;
    }
}

// Uses the same formula as k in audio_advance, without the cap, so a caller can run exactly up to
// the next sample.
u32 pz_audio_cycles_until_sample(const PZContext* ctx) {
    if (ctx == nullptr || ctx->apu == nullptr) return 0xFFFFFFFFu;
    u32 a = SAMPLE_CEILING - ctx->apu->sample_accumulator;
    return a < PZ_AUDIO_SAMPLE_RATE ? 1 : a / PZ_AUDIO_SAMPLE_RATE;
}

void pz_audio_get_samples(const PZAudioState* apu, i16* left, i16* right) {
    if (left != nullptr) *left = apu != nullptr ? apu->last_left : 0;
    if (right != nullptr) *right = apu != nullptr ? apu->last_right : 0;
}

// ---------------------------------------------------------------------------------
// Savestate record

size_t pz_audio_state_size() { return sizeof(PZAudioState); }

// The destination must be exactly the record size; a larger buffer is refused too.
bool pz_audio_save_state(const PZAudioState* apu, void* destination, size_t size) {
    if (apu == nullptr || destination == nullptr || size != sizeof(PZAudioState)) return false;
    std::memcpy(destination, apu, sizeof(PZAudioState));
    return true;
}

const char* pz_audio_state_problem(const void* source, size_t size) {
    if (source == nullptr) return "no record";
    if (size != sizeof(PZAudioState)) return "record size";
    // Copying into a local lets the record be checked from a buffer of any alignment without
    // touching the live unit.
    PZAudioState s;
    std::memcpy(&s, source, sizeof(s));
    // Each bound is a range the stepping code itself keeps or a period it can reach, so a loaded
    // record holds only values stepping works with.
    if (s.ch1_position > 7) return "ch1_position out of range";
    if (s.ch2_position > 7) return "ch2_position out of range";
    if (s.ch3_position > 31) return "ch3_position out of range";
    if (s.frame_sequencer_step > 7) return "frame_sequencer_step out of range";
    if (s.sample_accumulator >= PZ_AUDIO_SYSTEM_CLOCK) return "sample_accumulator out of range";
    // Volumes feed the mixer; timers bound the stepping loops.
    if (s.ch1_volume < 0 || s.ch1_volume > 15) return "ch1_volume out of range";
    if (s.ch2_volume < 0 || s.ch2_volume > 15) return "ch2_volume out of range";
    if (s.ch4_volume < 0 || s.ch4_volume > 15) return "ch4_volume out of range";
    if (s.ch1_timer >= SQUARE_TIMER_LIMIT) return "ch1_timer out of range";
    if (s.ch2_timer >= SQUARE_TIMER_LIMIT) return "ch2_timer out of range";
    if (s.ch3_timer >= WAVE_TIMER_LIMIT) return "ch3_timer out of range";
    if (s.ch4_timer >= NOISE_TIMER_LIMIT) return "ch4_timer out of range";
    return nullptr;
}

bool pz_audio_load_state(PZAudioState* apu, const void* source, size_t size) {
    if (apu == nullptr || source == nullptr || size != sizeof(PZAudioState)) return false;
    // The check runs before the copy, so a rejected record leaves the unit as it was.
    if (const char* problem = pz_audio_state_problem(source, size)) {
        std::fprintf(stderr, "[TEVO] Sound-unit state rejected: %s\n", problem);
        return false;
    }
    std::memcpy(apu, source, sizeof(PZAudioState));
    return true;
}
