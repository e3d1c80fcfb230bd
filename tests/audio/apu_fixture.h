// Shared set-up for the sound-unit tests: a context with a sound unit whose samples are
// collected, and a local divider/phase so the unit can be stepped without the scheduler.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "audio/apu.h"
#include "core/context.h"

namespace apu_test {

struct Sample {
    i16 left;
    i16 right;
    bool operator==(const Sample& o) const { return left == o.left && right == o.right; }
};

inline std::map<const PZContext*, std::vector<Sample>>& sample_log() {
    static std::map<const PZContext*, std::vector<Sample>> log;
    return log;
}

inline void collect_sample(PZContext* ctx, i16 left, i16 right) { sample_log()[ctx].push_back({left, right}); }

// One machine with its sound unit, fed directly through pz_audio_step_timed.
struct Unit {
    PZContext* ctx = nullptr;
    u16 div = 0;
    u32 phase = 0;
    bool double_speed = false;

    explicit Unit(bool with_audio = true) {
        PZConfig config{};
        config.audio_enabled = with_audio ? 1 : 0;
        config.serial_enabled = 1;
        ctx = pz_context_create(&config);
        PZPlatformCallbacks callbacks{};
        callbacks.audio_sample = &collect_sample;
        pz_set_platform_callbacks(ctx, &callbacks);
        sample_log()[ctx].clear();
    }
    ~Unit() {
        sample_log().erase(ctx);
        pz_context_destroy(ctx);
    }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    PZAudioState* apu() const { return ctx->apu; }
    std::vector<Sample>& samples() const { return sample_log()[ctx]; }

    // n CPU cycles; the divider and the carried odd cycle move on as the timer would.
    void step(u32 n) {
        pz_audio_step_timed(ctx, div, n, double_speed, phase);
        div = static_cast<u16>(div + n);
        if (double_speed) phase ^= n & 1;
    }
    void write(u16 address, u8 value) { pz_audio_write(ctx, address, value); }
    u8 read(u16 address) { return pz_audio_read(ctx, address); }
};

inline std::vector<u8> bytes_of(const PZAudioState* apu) {
    std::vector<u8> out(sizeof(PZAudioState));
    std::memcpy(out.data(), apu, sizeof(PZAudioState));
    return out;
}

// Channel 1 as a 50% square at 11-bit frequency f, full volume, routed to both sides.
inline void start_square_tone(Unit& u, u32 f) {
    u.write(0xFF24, 0x77);
    u.write(0xFF25, 0x11);
    u.write(0xFF11, 0x80);
    u.write(0xFF12, 0xF0);
    u.write(0xFF13, static_cast<u8>(f & 0xFF));
    u.write(0xFF14, static_cast<u8>(0x80 | (f >> 8)));
}

// All four channels busy: sweep, envelopes, lengths, wave and noise.
inline void start_all_channels(Unit& u) {
    u.write(0xFF24, 0x77);
    u.write(0xFF25, 0xFF);
    u.write(0xFF10, 0x23);  // sweep period 2, add, shift 3
    u.write(0xFF11, 0x90);  // duty 2, length 48
    u.write(0xFF12, 0xF3);  // volume 15, down, period 3
    u.write(0xFF13, 0x20);
    u.write(0xFF14, 0xC3);  // trigger, length on
    u.write(0xFF16, 0x40);
    u.write(0xFF17, 0x8B);  // volume 8, up, period 3
    u.write(0xFF18, 0x90);
    u.write(0xFF19, 0x86);
    for (int i = 0; i < 16; ++i) u.write(static_cast<u16>(0xFF30 + i), static_cast<u8>(i * 0x11 + 0x07));
    u.write(0xFF1A, 0x80);
    u.write(0xFF1B, 0x20);
    u.write(0xFF1C, 0x20);
    u.write(0xFF1D, 0x40);
    u.write(0xFF1E, 0xC6);
    u.write(0xFF20, 0x10);
    u.write(0xFF21, 0xA5);
    u.write(0xFF22, 0x2B);  // narrow LFSR
    u.write(0xFF23, 0xC0);
}

}  // namespace apu_test
