// An independent, deliberately slow model of the sound unit's timing: one CPU cycle at a
// time, one system cycle at a time, with none of the unit's shortcuts (no jumps between
// sample points, no span arithmetic on the divider, no division for the noise register).
// Register writes and reads are modelled from their tables. Random programs of writes and
// steps must give the unit and the model the same record, reads and samples, in both
// speeds, powered on and off.
#include "apu_fixture.h"

using apu_test::Sample;
using apu_test::Unit;

namespace {

// Rows are indexed by NRx1 >> 6 and columns by the 8-step duty position. A 1 means the channel
// outputs +volume and a 0 means -volume.
const u8 kDuty[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 0}};
// The noise period is the divisor picked by NR43 bits 0 to 2, shifted left by the clock shift in
// NR43 bits 4 to 7.
const u32 kNoiseDivisors[8] = {8, 16, 32, 48, 64, 80, 96, 112};

// An 11-bit frequency is built from NRx3 as the low byte and NRx4 bits 0 to 2 as bits 8 to 10.
u32 freq(u8 lo, u8 hi) { return ((hi & 7u) << 8) | lo; }

// floor(v * 255 / 256) written as a division with an explicit correction.
i64 decay(i64 v) {
    i64 p = v * 255;
    i64 q = p / 256;
    // C++ division truncates toward zero, so a negative inexact quotient needs one more
    // subtracted. For v = -1, p = -255 and q = 0, which the correction turns into -1.
    if (p % 256 != 0 && p < 0) q -= 1;
    return q;
}

struct Model {
    PZAudioState s;
    std::vector<Sample> out;

    // A counter is decremented only while length is enabled and the counter is positive. Reaching
    // zero disables the channel.
    void length(u8 on, i32& len, u8& en) {
        if (on && len > 0) {
            len -= 1;
            if (len == 0) en = 0;
        }
    }
    // On expiry, a period of 0 reloads 8 and leaves the volume alone. Any other period reloads
    // itself and moves the volume by one within 0 to 15, up when NRx2 bit 3 is set.
    void envelope(u8 nrx2, i32& vol, i32& timer) {
        if (timer > 0) {
            timer -= 1;
            if (timer == 0) {
                if ((nrx2 & 7) == 0) {
                    timer = 8;
                } else {
                    timer = nrx2 & 7;
                    if (nrx2 & 8) {
                        if (vol < 15) vol += 1;
                    } else if (vol > 0) {
                        vol -= 1;
                    }
                }
            }
        }
    }
    u16 sweep_calc(u16 f) const {
        // d = f >> shift is never above f, so the subtraction cannot wrap. Only an addition can
        // exceed 2047.
        u16 d = static_cast<u16>(f >> (s.nr10 & 7));
        return static_cast<u16>((s.nr10 & 8) ? f - d : f + d);
    }
    void frame_sequencer() {
        // Steps run modulo 8. Lengths are clocked on 0, 2, 4 and 6, sweep on 2 and 6, and
        // envelopes on 7. Lengths go before the sweep within a step.
        u32 st = (s.frame_sequencer_step + 1) & 7;
        s.frame_sequencer_step = st;
        if (st % 2 == 0) {
            length(s.ch1_length_enabled, s.ch1_length, s.ch1_enabled);
            length(s.ch2_length_enabled, s.ch2_length, s.ch2_enabled);
            length(s.ch3_length_enabled, s.ch3_length, s.ch3_enabled);
            length(s.ch4_length_enabled, s.ch4_length, s.ch4_enabled);
        }
        if ((st == 2 || st == 6) && s.ch1_sweep_enabled && s.ch1_enabled) {
            s.ch1_sweep_timer -= 1;
            // A timer of zero or below also reloads, so a negative value from a loaded record
            // cannot stall here.
            if (s.ch1_sweep_timer <= 0) {
                u32 period = (s.nr10 >> 4) & 7;
                s.ch1_sweep_timer = period ? static_cast<i32>(period) : 8;
                if (period != 0 && (s.nr10 & 7) != 0) {
                    u16 g = sweep_calc(s.ch1_sweep_frequency);
                    if (g > 2047) {
                        s.ch1_enabled = 0;
                    } else {
                        s.ch1_sweep_frequency = g;
                        s.nr13 = static_cast<u8>(g & 0xFF);
                        // The new frequency is written back into NR13 and NR14 bits 0 to 2. A
                        // second calculation only checks for overflow. For example, 0x555 with
                        // shift 1 becomes 2047, and then 2047 + 1023 disables the channel.
                        s.nr14 = static_cast<u8>((s.nr14 & 0xF8) | (g >> 8));
                        if (sweep_calc(g) >= 2048) s.ch1_enabled = 0;
                    }
                }
            }
        }
        if (st == 7) {
            if (s.ch1_enabled) envelope(s.nr12, s.ch1_volume, s.ch1_envelope_timer);
            if (s.ch2_enabled) envelope(s.nr22, s.ch2_volume, s.ch2_envelope_timer);
            if (s.ch4_enabled) envelope(s.nr42, s.ch4_volume, s.ch4_envelope_timer);
        }
    }
    // One cycle of a channel timer: each full period moves the channel one step on.
    static void count(u32& timer, u32& position, u32 period, u32 steps) {
        timer += 1;
        // A loop rather than a single test lets a timer already at or past its period catch up
        // fully in one cycle.
        while (timer >= period) {
            timer -= period;
            position = (position + 1) % steps;
        }
    }
    void system_cycle() {
        // Enable flags are taken before any stepping, so this cycle's mix uses the channels that
        // were on when it began.
        const bool en[4] = {s.ch1_enabled != 0, s.ch2_enabled != 0, s.ch3_enabled != 0, s.ch4_enabled != 0};
        if (en[0]) count(s.ch1_timer, s.ch1_position, (2048 - freq(s.nr13, s.nr14)) * 4, 8);
        if (en[1]) count(s.ch2_timer, s.ch2_position, (2048 - freq(s.nr23, s.nr24)) * 4, 8);
        if (en[2]) count(s.ch3_timer, s.ch3_position, (2048 - freq(s.nr33, s.nr34)) * 2, 32);
        if (en[3]) {
            u32 p = kNoiseDivisors[s.nr43 & 7] << (s.nr43 >> 4);
            if (p < 8) p = 8;
            s.ch4_timer += 1;
            while (s.ch4_timer >= p) {
                s.ch4_timer -= p;
                // The feedback is bit 0 XOR bit 1. It goes into bit 14, and in narrow mode (NR43
                // bit 3) it also replaces bit 6.
                u16 b = (s.ch4_lfsr ^ (s.ch4_lfsr >> 1)) & 1;
                s.ch4_lfsr = static_cast<u16>((s.ch4_lfsr >> 1) | (b << 14));
                if (s.nr43 & 8) s.ch4_lfsr = static_cast<u16>((s.ch4_lfsr & ~0x40) | (b << 6));
            }
        }
        s.cycles_since_power_on += 1;
        // Each system cycle adds 44100, and a sample is mixed whenever the total reaches 0x400000.
        // 4194304 / 44100 ≈ 95.1, so samples come every 95 or 96 system cycles.
        s.sample_accumulator += 44100;
        if (s.sample_accumulator < 0x400000) return;
        s.sample_accumulator -= 0x400000;
        int ch[4] = {0, 0, 0, 0};
        // A square channel contributes only while the top nibble of its NRx2 is nonzero.
        if (en[0] && s.nr12 >= 0x10) ch[0] = kDuty[s.nr11 >> 6][s.ch1_position] ? s.ch1_volume : -s.ch1_volume;
        if (en[1] && s.nr22 >= 0x10) ch[1] = kDuty[s.nr21 >> 6][s.ch2_position] ? s.ch2_volume : -s.ch2_volume;
        if (en[2] && (s.nr30 & 0x80)) {
            u8 byte = s.ch3_wave_ram[s.ch3_position / 2];
            // Each byte holds two steps, high nibble first. Code 0 gives 8, which centres to
            // silence. Codes 2 and 3 halve and quarter the level before it is centred to -8..7.
            int v = s.ch3_position % 2 == 0 ? byte >> 4 : byte & 0xF;
            int code = (s.nr32 >> 5) & 3;
            v = code == 0 ? 8 : code == 1 ? v : code == 2 ? v / 2 : v / 4;
            ch[2] = v - 8;
        }
        if (en[3] && s.nr42 >= 0x10) ch[3] = (s.ch4_lfsr & 1) ? -s.ch4_volume : s.ch4_volume;
        i64 l = 0, r = 0;
        for (int n = 1; n <= 4; ++n) {
            // NR51 bits 0 to 3 route channels 1 to 4 to the right side, and bits 4 to 7 route them
            // to the left.
            if (s.nr51 & (1 << (n - 1))) r += ch[n - 1];
            if (s.nr51 & (1 << (n + 3))) l += ch[n - 1];
        }
        // The side's NR50 volume plus one scales the sum, then 64 does. A sum of 15 at volume 7
        // gives 15 * 8 * 64 = 7680.
        i64 in_l = l * (((s.nr50 >> 4) & 7) + 1) * 64;
        i64 in_r = r * ((s.nr50 & 7) + 1) * 64;
        // A high-pass filter: the new input minus the previous input, plus the previous output
        // decayed by 255/256. Full values are kept for the next sample and only the output is
        // clamped to 16 bits.
        i64 out_l = in_l - s.hp_in_left + decay(s.hp_out_left);
        i64 out_r = in_r - s.hp_in_right + decay(s.hp_out_right);
        s.hp_in_left = static_cast<i32>(in_l);
        s.hp_in_right = static_cast<i32>(in_r);
        s.hp_out_left = static_cast<i32>(out_l);
        s.hp_out_right = static_cast<i32>(out_r);
        s.last_left = static_cast<i16>(std::clamp<i64>(out_l, -32768, 32767));
        s.last_right = static_cast<i16>(std::clamp<i64>(out_r, -32768, 32767));
        out.push_back({s.last_left, s.last_right});
    }
    // Register writes and reads, written from the register tables.
    void trigger(int ch) {
        if (ch == 1) {
            const u32 f = freq(s.nr13, s.nr14);
            s.ch1_enabled = s.nr12 >= 8;
            if (s.ch1_length == 0) s.ch1_length = 64;
            s.ch1_timer = 0;
            s.ch1_position = 0;
            s.ch1_volume = s.nr12 >> 4;
            s.ch1_envelope_timer = (s.nr12 & 7) ? (s.nr12 & 7) : 8;
            s.ch1_sweep_frequency = static_cast<u16>(f);
            const int period = (s.nr10 >> 4) & 7;
            s.ch1_sweep_timer = period ? period : 8;
            // Sweep is enabled when either the period or the shift is nonzero. The overflow test
            // below runs only with a nonzero shift.
            s.ch1_sweep_enabled = period != 0 || (s.nr10 & 7) != 0;
            if ((s.nr10 & 7) != 0 && sweep_calc(static_cast<u16>(f)) >= 2048) s.ch1_enabled = 0;
        } else if (ch == 2) {
            s.ch2_enabled = s.nr22 >= 8;
            if (s.ch2_length == 0) s.ch2_length = 64;
            s.ch2_timer = 0;
            s.ch2_position = 0;
            s.ch2_volume = s.nr22 >> 4;
            s.ch2_envelope_timer = (s.nr22 & 7) ? (s.nr22 & 7) : 8;
        } else if (ch == 3) {
            s.ch3_enabled = (s.nr30 & 0x80) != 0;
            if (s.ch3_length == 0) s.ch3_length = 256;
            s.ch3_position = 0;
            s.ch3_timer = 0;
        } else {
            s.ch4_enabled = s.nr42 >= 8;
            if (s.ch4_length == 0) s.ch4_length = 64;
            s.ch4_timer = 0;
            s.ch4_volume = s.nr42 >> 4;
            s.ch4_envelope_timer = (s.nr42 & 7) ? (s.nr42 & 7) : 8;
            s.ch4_lfsr = 0x7FFF;
        }
    }
    void write(u16 a, u8 v) {
        if (a >= 0xFF30 && a <= 0xFF3F) {
            // While channel 3 plays, wave RAM writes are dropped.
            if (!s.ch3_enabled) s.ch3_wave_ram[a & 0xF] = v;
            return;
        }
        if (a == 0xFF26) {
            const bool was_on = (s.nr52 & 0x80) != 0;
            // Only the power bit of NR52 is stored from the write. The low four bits keep what was
            // there.
            s.nr52 = static_cast<u8>((s.nr52 & 0x0F) | (v & 0x80));
            if (!(v & 0x80)) {
                s.reserved_98 = 0;
                // Power-off zeroes the first 0x96 bytes and then falls through to the sequencer
                // and sample reset. Power-on from off takes the same reset, while a repeated
                // power-on returns without it.
                std::memset(&s, 0, 0x96);
            } else if (was_on) {
                return;
            }
            s.reserved_98 = 0;
            s.frame_sequencer_step = 7;
            s.cycles_since_power_on = 0;
            s.sample_accumulator = 0;
            s.last_left = 0;
            s.last_right = 0;
            return;
        }
        // While the unit is off, every register except NR52 and wave RAM ignores writes.
        if (!(s.nr52 & 0x80)) return;
        switch (a) {
            case 0xFF10: s.nr10 = v; break;
            // Writing NRx1 reloads the length at once as 64 minus its low six bits. NR31 uses 256
            // minus the whole byte.
            case 0xFF11: s.nr11 = v; s.ch1_length = 64 - (v & 0x3F); break;
            case 0xFF12: s.nr12 = v; if (v <= 7) s.ch1_enabled = 0; break;
            case 0xFF13: s.nr13 = v; break;
            case 0xFF14: s.nr14 = v; s.ch1_length_enabled = (v >> 6) & 1; if (v & 0x80) trigger(1); break;
            case 0xFF16: s.nr21 = v; s.ch2_length = 64 - (v & 0x3F); break;
            case 0xFF17: s.nr22 = v; if (v <= 7) s.ch2_enabled = 0; break;
            case 0xFF18: s.nr23 = v; break;
            case 0xFF19: s.nr24 = v; s.ch2_length_enabled = (v >> 6) & 1; if (v & 0x80) trigger(2); break;
            case 0xFF1A: s.nr30 = v; if (!(v & 0x80)) s.ch3_enabled = 0; break;
            case 0xFF1B: s.nr31 = v; s.ch3_length = 256 - v; break;
            case 0xFF1C: s.nr32 = v; break;
            case 0xFF1D: s.nr33 = v; break;
            case 0xFF1E: s.nr34 = v; s.ch3_length_enabled = (v >> 6) & 1; if (v & 0x80) trigger(3); break;
            case 0xFF20: s.nr41 = v; s.ch4_length = 64 - (v & 0x3F); break;
            case 0xFF21: s.nr42 = v; if (v <= 7) s.ch4_enabled = 0; break;
            case 0xFF22: s.nr43 = v; break;
            case 0xFF23: s.nr44 = v; s.ch4_length_enabled = (v >> 6) & 1; if (v & 0x80) trigger(4); break;
            case 0xFF24: s.nr50 = v; break;
            case 0xFF25: s.nr51 = v; break;
            default: break;
        }
    }
    u8 read(u16 a) const {
        // While channel 3 plays, every wave address returns the byte under the current position.
        if (a >= 0xFF30 && a <= 0xFF3F) return s.ch3_enabled ? s.ch3_wave_ram[s.ch3_position / 2] : s.ch3_wave_ram[a & 0xF];
        switch (a) {
            // Bits that cannot be read are forced to 1 by OR masks. Registers not listed,
            // including NR13/23/33, read as 0xFF.
            case 0xFF10: return s.nr10 | 0x80;
            case 0xFF11: return s.nr11 | 0x3F;
            case 0xFF12: return s.nr12;
            case 0xFF14: return s.nr14 | 0xBF;
            case 0xFF16: return s.nr21 | 0x3F;
            case 0xFF17: return s.nr22;
            case 0xFF19: return s.nr24 | 0xBF;
            case 0xFF1A: return s.nr30 | 0x7F;
            case 0xFF1C: return s.nr32 | 0x9F;
            case 0xFF1E: return s.nr34 | 0xBF;
            case 0xFF21: return s.nr42;
            case 0xFF22: return s.nr43;
            case 0xFF23: return s.nr44 | 0xBF;
            case 0xFF24: return s.nr50;
            case 0xFF25: return s.nr51;
            case 0xFF26:
                return static_cast<u8>((s.nr52 & 0x80) | s.ch1_enabled | (s.ch2_enabled << 1) | (s.ch3_enabled << 2) |
                                       (s.ch4_enabled << 3) | 0x70);
            default: return 0xFF;
        }
    }
    // One CPU cycle that takes the divider from div to div + 1. A powered-off unit keeps
    // its sample clock but its frame sequencer rests.
    void cpu_cycle(u16 div, bool double_speed, u32& phase) {
        // The sequencer fires when div + 1 clears the low 13 bits, or the low 14 in double speed.
        // Only every other CPU cycle is a system cycle there, so that is 8192 system cycles either
        // way.
        const u32 mask = double_speed ? 0x3FFF : 0x1FFF;
        if ((static_cast<u16>(div + 1) & mask) == 0 && (s.nr52 & 0x80)) frame_sequencer();
        if (!double_speed) {
            system_cycle();
        } else {
            if (phase) system_cycle();
            phase ^= 1;
        }
    }
};

struct Lcg {
    u32 state;
    // Each call advances a 32-bit linear congruential state and reduces bits 8 to 31 modulo bound.
    u32 next(u32 bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

// The list also covers unused addresses inside the range, a few wave RAM bytes and NR52, so
// dropped writes are exercised too.
const u16 kWritable[] = {0xFF10, 0xFF11, 0xFF12, 0xFF13, 0xFF14, 0xFF16, 0xFF17, 0xFF18, 0xFF19,
                         0xFF1A, 0xFF1B, 0xFF1C, 0xFF1D, 0xFF1E, 0xFF20, 0xFF21, 0xFF22, 0xFF23,
                         0xFF24, 0xFF25, 0xFF30, 0xFF35, 0xFF3F, 0xFF26, 0xFF15, 0xFF1F, 0xFF27, 0xFF2F};

}  // namespace

TEST(AudioReviewModel, RandomProgramsMatchACycleByCycleModel) {
    for (u32 seed = 1; seed <= 6; ++seed) {
        // Even seeds run in double speed, odd seeds in normal speed.
        const bool double_speed = seed % 2 == 0;
        Unit u;
        u.double_speed = double_speed;
        Lcg rng{seed * 7919u};
        // A random starting divider and phase put the sequencer edges anywhere relative to the
        // operations.
        u.div = static_cast<u16>(rng.next(0x10000));
        u.phase = double_speed ? rng.next(2) : 0;
        apu_test::start_all_channels(u);
        Model m;
        // The model starts from the unit's record after set-up, so only the later writes and steps
        // are modelled.
        std::memcpy(&m.s, u.apu(), sizeof(PZAudioState));
        u16 div = u.div;
        u32 phase = u.phase;
        for (int op = 0; op < 400; ++op) {
            for (u32 w = rng.next(4); w > 0; --w) {
                const u16 reg = kWritable[rng.next(sizeof(kWritable) / sizeof(kWritable[0]))];
                u8 value = static_cast<u8>(rng.next(256));
                // NR52 writes power off one time in four and otherwise switch power on.
                if (reg == 0xFF26) value = rng.next(4) == 0 ? 0x00 : 0x80;
                // Half the envelope-register writes get a high nibble, so the DACs stay on and
                // channels stay audible often enough.
                if (reg == 0xFF12 || reg == 0xFF17 || reg == 0xFF21) value |= rng.next(2) ? 0xF0 : 0;
                u.write(reg, value);
                m.write(reg, value);
                // The whole record is compared after every single write, so a mismatch points to
                // that exact write.
                ASSERT_EQ(apu_test::bytes_of(u.apu()), apu_test::bytes_of(&m.s))
                    << "seed " << seed << " op " << op << " write " << std::hex << reg << " " << int(value);
            }
            for (u16 a = 0xFF10; a <= 0xFF3F; ++a) ASSERT_EQ(u.read(a), m.read(a)) << std::hex << a;
            // Most steps are up to 700 cycles. One in four is up to 40000, so long spans and many
            // sequencer edges are exercised.
            const u32 n = 1 + rng.next(rng.next(4) == 0 ? 40000 : 700);
            // The unit is given the divider and phase the model will step from, so both start each
            // span from the same point.
            u.div = div;
            u.phase = phase;
            u.step(n);
            for (u32 i = 0; i < n; ++i) {
                m.cpu_cycle(div, double_speed, phase);
                div = static_cast<u16>(div + 1);
            }
            ASSERT_EQ(apu_test::bytes_of(u.apu()), apu_test::bytes_of(&m.s)) << "seed " << seed << " op " << op;
            ASSERT_EQ(u.samples().size(), m.out.size()) << "seed " << seed << " op " << op;
        }
        EXPECT_TRUE(u.samples() == m.out) << "seed " << seed;
        // More than 1000 samples shows the comparison covered real mixing, not an idle unit.
        EXPECT_GT(m.out.size(), 1000u);
    }
}
