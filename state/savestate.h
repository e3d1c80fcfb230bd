// The savestate file: header, core block, every memory, the picture-unit record and
// the sound-unit record, bound to one ROM image and one memory layout.
#pragma once

#include "core/context.h"

constexpr u32 PZ_SAVESTATE_VERSION = 9;
constexpr u32 PZ_SAVESTATE_WRAM_SIZE = 0x8000;
constexpr u32 PZ_SAVESTATE_VRAM_SIZE = 0x4000;
constexpr u32 PZ_SAVESTATE_OAM_SIZE = 160;
constexpr u32 PZ_SAVESTATE_HRAM_SIZE = 127;
constexpr u32 PZ_SAVESTATE_IO_SIZE = 129;
constexpr u32 PZ_SAVESTATE_PPU_SIZE = 161520;

struct PZSavestateHeader {
    char magic[4];  // "PZSV"
    u32 version;
    u64 rom_hash;
    u32 rom_size;
    u32 eram_size;
    u32 wram_size;
    u32 vram_size;
    u32 oam_size;
    u32 hram_size;
    u32 io_size;
    u32 ppu_size;
    u32 apu_size;
    u32 reserved;
};
static_assert(sizeof(PZSavestateHeader) == 56);
static_assert(offsetof(PZSavestateHeader, rom_hash) == 8);
static_assert(offsetof(PZSavestateHeader, rom_size) == 16);
static_assert(offsetof(PZSavestateHeader, eram_size) == 20);
static_assert(offsetof(PZSavestateHeader, ppu_size) == 44);
static_assert(offsetof(PZSavestateHeader, apu_size) == 48);

// The core block: the context's registers, configuration, banks, counters and
// hotspots. Every byte not named is zero.
struct PZCoreState {
    u8 f, a, c, b, e, d, l, h;  // 0x000
    u16 sp;                     // 0x008
    u16 pc;                     // 0x00A
    u8 f_z, f_n, f_h, f_c;      // 0x00C
    u8 ime, ime_pending, halted, stopped, stop_mode_active, halt_bug, debug_step, ryx_double_speed;  // 0x010
    u8 ryx_system_cycle_remainder;  // 0x018
    u8 pad_019[7];
    PZConfig config;   // 0x020
    char save_id[64];  // 0x120
    u16 rom_bank;      // 0x160
    u8 ram_bank, wram_bank, vram_bank;  // 0x162
    u8 mbc_type, ram_enabled, mbc_mode, rom_bank_low, rom_bank_upper, multicart, rtc_mode, rtc_reg;  // 0x165
    u8 last_joypad;  // 0x16D
    u8 in_fallback;  // 0x16E
    u8 pad_16f;
    u16 fallback_bank;           // 0x170
    u8 coverage_gap_recorded;    // 0x172
    u8 coverage_gap_opcode;      // 0x173
    u16 coverage_gap_bank;       // 0x174
    u16 first_fallback_bank;     // 0x176
    u16 last_fallback_bank;      // 0x178
    u16 fallback_address;        // 0x17A
    u16 first_fallback_address;  // 0x17C
    u16 last_fallback_address;   // 0x17E
    u16 div_counter;             // 0x180
    i8 tima_reload_state;        // 0x182
    u8 pad_183;
    u8 dma_active, dma_pending, dma_source_high, dma_active_source_high, dma_progress;  // 0x184
    u8 pad_189;
    u16 dma_cycles_remaining;  // 0x18A
    u8 dma_start_delay;        // 0x18C
    u8 pad_18d;
    u16 hdma_source;  // 0x18E
    u16 hdma_dest;    // 0x190
    u8 hdma_blocks_remaining, hdma_active, hdma_hblank_mode;  // 0x192
    u8 pad_195;
    u16 pending_cycles;   // 0x196
    u8 flushing_pending;  // 0x198
    u8 pad_199[3];
    u8 serial_active, serial_fast;  // 0x19C
    u8 pad_19e[2];
    u32 serial_cycles_remaining;  // 0x1A0
    u8 pad_1a4[4];
    u8 rtc_s, rtc_m, rtc_h, rtc_dl, rtc_dh;  // 0x1A8
    u8 rtc_latched_s, rtc_latched_m, rtc_latched_h, rtc_latched_dl, rtc_latched_dh;
    u8 rtc_latch_state;  // 0x1B2
    u8 pad_1b3[5];
    u64 rtc_last_time;  // 0x1B8
    u8 rtc_active;      // 0x1C0
    u8 pad_1c1[7];
    u32 cycles;  // 0x1C8
    u8 pad_1cc[4];
    u64 total_cycles;  // 0x1D0
    u32 frame_cycles, last_sync_cycles, run_budget, run_start_cycles;  // 0x1D8
    u8 frame_done, lcd_off;  // 0x1E8
    u8 pad_1ea[2];
    u32 lcd_off_since_cycles, lcd_off_since_frame_cycles, lcd_off_cycles;  // 0x1EC
    u32 lcd_transitions, lcd_spans, last_lcd_off_span;
    u8 pad_204[4];
    u64 total_lcd_off_cycles, total_lcd_transitions, total_lcd_spans;  // 0x208
    u32 frame_fallbacks;  // 0x220
    u8 pad_224[4];
    u64 dispatch_fallbacks;  // 0x228
    u64 interpreter_entries, interpreter_instructions, interpreter_cycles, interp_instr, interp_cycles;  // 0x230
    u16 coverage_gap_address;  // 0x258
    u8 pad_25a[6];
    PZInterpreterHotspot hotspots[16];  // 0x260
    u64 completed_frames;               // 0x4E0
};
static_assert(sizeof(PZCoreState) == 1256);
static_assert(offsetof(PZCoreState, sp) == 0x008);
static_assert(offsetof(PZCoreState, f_z) == 0x00C);
static_assert(offsetof(PZCoreState, ime) == 0x010);
static_assert(offsetof(PZCoreState, ryx_system_cycle_remainder) == 0x018);
static_assert(offsetof(PZCoreState, config) == 0x020);
static_assert(offsetof(PZCoreState, save_id) == 0x120);
static_assert(offsetof(PZCoreState, rom_bank) == 0x160);
static_assert(offsetof(PZCoreState, ram_bank) == 0x162);
static_assert(offsetof(PZCoreState, mbc_type) == 0x165);
static_assert(offsetof(PZCoreState, rtc_reg) == 0x16C);
static_assert(offsetof(PZCoreState, last_joypad) == 0x16D);
static_assert(offsetof(PZCoreState, in_fallback) == 0x16E);
static_assert(offsetof(PZCoreState, fallback_bank) == 0x170);
static_assert(offsetof(PZCoreState, coverage_gap_recorded) == 0x172);
static_assert(offsetof(PZCoreState, coverage_gap_bank) == 0x174);
static_assert(offsetof(PZCoreState, first_fallback_bank) == 0x176);
static_assert(offsetof(PZCoreState, last_fallback_address) == 0x17E);
static_assert(offsetof(PZCoreState, div_counter) == 0x180);
static_assert(offsetof(PZCoreState, tima_reload_state) == 0x182);
static_assert(offsetof(PZCoreState, dma_active) == 0x184);
static_assert(offsetof(PZCoreState, dma_progress) == 0x188);
static_assert(offsetof(PZCoreState, dma_cycles_remaining) == 0x18A);
static_assert(offsetof(PZCoreState, dma_start_delay) == 0x18C);
static_assert(offsetof(PZCoreState, hdma_source) == 0x18E);
static_assert(offsetof(PZCoreState, hdma_dest) == 0x190);
static_assert(offsetof(PZCoreState, hdma_blocks_remaining) == 0x192);
static_assert(offsetof(PZCoreState, pending_cycles) == 0x196);
static_assert(offsetof(PZCoreState, flushing_pending) == 0x198);
static_assert(offsetof(PZCoreState, serial_active) == 0x19C);
static_assert(offsetof(PZCoreState, serial_cycles_remaining) == 0x1A0);
static_assert(offsetof(PZCoreState, rtc_s) == 0x1A8);
static_assert(offsetof(PZCoreState, rtc_latch_state) == 0x1B2);
static_assert(offsetof(PZCoreState, rtc_last_time) == 0x1B8);
static_assert(offsetof(PZCoreState, rtc_active) == 0x1C0);
static_assert(offsetof(PZCoreState, cycles) == 0x1C8);
static_assert(offsetof(PZCoreState, total_cycles) == 0x1D0);
static_assert(offsetof(PZCoreState, frame_cycles) == 0x1D8);
static_assert(offsetof(PZCoreState, run_start_cycles) == 0x1E4);
static_assert(offsetof(PZCoreState, frame_done) == 0x1E8);
static_assert(offsetof(PZCoreState, lcd_off_since_cycles) == 0x1EC);
static_assert(offsetof(PZCoreState, last_lcd_off_span) == 0x200);
static_assert(offsetof(PZCoreState, total_lcd_off_cycles) == 0x208);
static_assert(offsetof(PZCoreState, frame_fallbacks) == 0x220);
static_assert(offsetof(PZCoreState, dispatch_fallbacks) == 0x228);
static_assert(offsetof(PZCoreState, interpreter_entries) == 0x230);
static_assert(offsetof(PZCoreState, interp_cycles) == 0x250);
static_assert(offsetof(PZCoreState, coverage_gap_address) == 0x258);
static_assert(offsetof(PZCoreState, hotspots) == 0x260);
static_assert(offsetof(PZCoreState, completed_frames) == 0x4E0);

bool pz_context_save_state_file(PZContext* ctx, const char* path);
bool pz_context_load_state_file(PZContext* ctx, const char* path);
void tevo_capture_core_state(const PZContext* ctx, PZCoreState* block);
void tevo_restore_core_state(PZContext* ctx, const PZCoreState* block);

// Checks a core block before it is restored: bank numbers that index memory and the
// NUL termination of every string. Null when it may be restored, else what is wrong.
const char* tevo_core_state_problem(const PZCoreState* block);
// The same for a raw picture-unit record (PZ_SAVESTATE_PPU_SIZE bytes): the fields
// that index memory or arrays.
const char* tevo_ppu_state_problem(const u8* record);

// ROM identity: 64-bit FNV-1a over every byte (offset basis 0xcbf29ce484222325).
u64 tevo_savestate_rom_hash(const u8* data, u64 size);
