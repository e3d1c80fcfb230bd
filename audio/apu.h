// Sound unit: four channels, frame sequencer, register file and mixer.
#pragma once

#include "core/context.h"

// The whole sound unit. Saved byte for byte in savestates: the layout is part of the
// file format. Gaps and reserved words stay zero unless noted.
struct PZAudioState {
    u8 nr10, nr11, nr12, nr13, nr14;  // 00
    u8 pad_05[3];
    i32 ch1_length;            // 08
    u8 ch1_length_enabled;     // 0C
    u8 pad_0d[3];
    i32 ch1_volume;            // 10
    i32 ch1_envelope_timer;    // 14
    u8 ch1_enabled;            // 18
    u8 pad_19[3];
    i32 ch1_sweep_timer;       // 1C
    u16 ch1_sweep_frequency;   // 20 sweep shadow frequency
    u8 ch1_sweep_enabled;      // 22
    u8 pad_23;
    u32 ch1_timer;             // 24 counts up to the period
    u32 ch1_position;          // 28 duty step 0-7

    u8 nr21, nr22, nr23, nr24;  // 2C
    u8 reserved_30[4];
    i32 ch2_length;            // 34
    u8 ch2_length_enabled;     // 38
    u8 pad_39[3];
    i32 ch2_volume;            // 3C
    i32 ch2_envelope_timer;    // 40
    u8 ch2_enabled;            // 44
    u8 pad_45[3];
    u32 ch2_timer;             // 48
    u32 ch2_position;          // 4C

    u8 nr30, nr31, nr32, nr33, nr34;  // 50
    u8 ch3_wave_ram[16];       // 55 two 4-bit samples per byte, high nibble first
    u8 pad_65[3];
    i32 ch3_length;            // 68
    u8 ch3_length_enabled;     // 6C
    u8 ch3_enabled;            // 6D
    u8 pad_6e[2];
    u32 ch3_position;          // 70 sample step 0-31
    u32 ch3_timer;             // 74

    u8 nr41, nr42, nr43, nr44;  // 78
    i32 ch4_length;            // 7C
    u8 ch4_length_enabled;     // 80
    u8 pad_81[3];
    i32 ch4_volume;            // 84
    i32 ch4_envelope_timer;    // 88
    u16 ch4_lfsr;              // 8C 15-bit noise shift register
    u8 ch4_enabled;            // 8E
    u8 pad_8f;
    u32 ch4_timer;             // 90

    u8 nr50;                   // 94
    u8 nr51;                   // 95
    u8 nr52;                   // 96 bit 7 power; bits 0-3 as last stored
    u8 pad_97;
    u32 reserved_98;           // written 0 at every power switch, never read
    u32 frame_sequencer_step;  // 9C 0-7
    u32 cycles_since_power_on; // A0
    u32 reserved_a4;           // 95 after create and reset, never read
    u32 sample_accumulator;    // A8 below 0x400000 between samples
    i32 hp_in_left;            // AC
    i32 hp_in_right;           // B0
    i32 hp_out_left;           // B4 unclamped
    i32 hp_out_right;          // B8 unclamped
    i16 last_left;             // BC
    i16 last_right;            // BE
};
static_assert(sizeof(PZAudioState) == 192);
static_assert(offsetof(PZAudioState, nr10) == 0x00 && offsetof(PZAudioState, nr14) == 0x04);
static_assert(offsetof(PZAudioState, ch1_length) == 0x08);
static_assert(offsetof(PZAudioState, ch1_length_enabled) == 0x0C);
static_assert(offsetof(PZAudioState, ch1_volume) == 0x10);
static_assert(offsetof(PZAudioState, ch1_envelope_timer) == 0x14);
static_assert(offsetof(PZAudioState, ch1_enabled) == 0x18);
static_assert(offsetof(PZAudioState, ch1_sweep_timer) == 0x1C);
static_assert(offsetof(PZAudioState, ch1_sweep_frequency) == 0x20);
static_assert(offsetof(PZAudioState, ch1_sweep_enabled) == 0x22);
static_assert(offsetof(PZAudioState, ch1_timer) == 0x24);
static_assert(offsetof(PZAudioState, ch1_position) == 0x28);
static_assert(offsetof(PZAudioState, nr21) == 0x2C && offsetof(PZAudioState, nr24) == 0x2F);
static_assert(offsetof(PZAudioState, reserved_30) == 0x30);
static_assert(offsetof(PZAudioState, ch2_length) == 0x34);
static_assert(offsetof(PZAudioState, ch2_length_enabled) == 0x38);
static_assert(offsetof(PZAudioState, ch2_volume) == 0x3C);
static_assert(offsetof(PZAudioState, ch2_envelope_timer) == 0x40);
static_assert(offsetof(PZAudioState, ch2_enabled) == 0x44);
static_assert(offsetof(PZAudioState, ch2_timer) == 0x48);
static_assert(offsetof(PZAudioState, ch2_position) == 0x4C);
static_assert(offsetof(PZAudioState, nr30) == 0x50 && offsetof(PZAudioState, nr34) == 0x54);
static_assert(offsetof(PZAudioState, ch3_wave_ram) == 0x55);
static_assert(offsetof(PZAudioState, ch3_length) == 0x68);
static_assert(offsetof(PZAudioState, ch3_length_enabled) == 0x6C);
static_assert(offsetof(PZAudioState, ch3_enabled) == 0x6D);
static_assert(offsetof(PZAudioState, ch3_position) == 0x70);
static_assert(offsetof(PZAudioState, ch3_timer) == 0x74);
static_assert(offsetof(PZAudioState, nr41) == 0x78 && offsetof(PZAudioState, nr44) == 0x7B);
static_assert(offsetof(PZAudioState, ch4_length) == 0x7C);
static_assert(offsetof(PZAudioState, ch4_length_enabled) == 0x80);
static_assert(offsetof(PZAudioState, ch4_volume) == 0x84);
static_assert(offsetof(PZAudioState, ch4_envelope_timer) == 0x88);
static_assert(offsetof(PZAudioState, ch4_lfsr) == 0x8C);
static_assert(offsetof(PZAudioState, ch4_enabled) == 0x8E);
static_assert(offsetof(PZAudioState, ch4_timer) == 0x90);
static_assert(offsetof(PZAudioState, nr50) == 0x94);
static_assert(offsetof(PZAudioState, nr51) == 0x95);
static_assert(offsetof(PZAudioState, nr52) == 0x96);
static_assert(offsetof(PZAudioState, reserved_98) == 0x98);
static_assert(offsetof(PZAudioState, frame_sequencer_step) == 0x9C);
static_assert(offsetof(PZAudioState, cycles_since_power_on) == 0xA0);
static_assert(offsetof(PZAudioState, reserved_a4) == 0xA4);
static_assert(offsetof(PZAudioState, sample_accumulator) == 0xA8);
static_assert(offsetof(PZAudioState, hp_in_left) == 0xAC);
static_assert(offsetof(PZAudioState, hp_in_right) == 0xB0);
static_assert(offsetof(PZAudioState, hp_out_left) == 0xB4);
static_assert(offsetof(PZAudioState, hp_out_right) == 0xB8);
static_assert(offsetof(PZAudioState, last_left) == 0xBC);
static_assert(offsetof(PZAudioState, last_right) == 0xBE);

// Sample clock: the accumulator gains PZ_AUDIO_SAMPLE_RATE per system cycle and a
// sample leaves each time it reaches PZ_AUDIO_SYSTEM_CLOCK.
constexpr u32 PZ_AUDIO_SAMPLE_RATE = 44100;
constexpr u32 PZ_AUDIO_SYSTEM_CLOCK = 0x400000;

PZAudioState* pz_audio_create();
void pz_audio_destroy(PZAudioState* apu);
void pz_audio_reset(PZAudioState* apu);
u8 pz_audio_read(PZContext* ctx, u16 address);
void pz_audio_write(PZContext* ctx, u16 address, u8 value);
u8 pz_audio_read_pcm12(const PZAudioState* apu);
u8 pz_audio_read_pcm34(const PZAudioState* apu);
// Advance by n CPU cycles that started at divider value div; bit 0 of phase is the odd
// CPU cycle carried from before (double speed only).
void pz_audio_step_timed(PZContext* ctx, u16 div, u32 n, bool double_speed, u32 phase);
// System cycles until the next sample; 0xFFFFFFFF only without a sound unit.
u32 pz_audio_cycles_until_sample(const PZContext* ctx);
void pz_audio_div_reset(PZAudioState* apu, u16 old_div, bool double_speed);
// The last sample produced (0 without a unit); a null output is skipped.
void pz_audio_get_samples(const PZAudioState* apu, i16* left, i16* right);

// Savestate record: exactly pz_audio_state_size() bytes, copied raw.
size_t pz_audio_state_size();
bool pz_audio_save_state(const PZAudioState* apu, void* destination, size_t size);
// Null when the record may be loaded, otherwise a short description of what is wrong.
// Lets a caller check the record before it commits anything else.
const char* pz_audio_state_problem(const void* source, size_t size);
// Rejects (one line on stderr, nothing changed) a record whose positions, step,
// sample clock, volumes or timers are out of range.
bool pz_audio_load_state(PZAudioState* apu, const void* source, size_t size);

// Frame sequencer: one clock (length, sweep, envelope by step).
void audio_clock_frame_sequencer(PZAudioState* apu);

// Debug capture switches (audio/debug_capture.cpp) and statistics (audio/stats.cpp).
void pz_audio_set_debug(bool on);
void pz_audio_set_debug_trace(bool on);
void pz_audio_set_debug_capture_seconds(u32 seconds);
void audio_stats_init();
