// The machine context: the whole state of one running machine, one plain record.
// Every subsystem (translated code included) reads and writes its fields directly;
// the field order below is fixed and relied upon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;

struct PZContext;
struct PZPpuState;    // video/ppu.h
struct PZAudioState;  // audio/apu.h
struct PZDataMod;     // state/data_mod.h
struct PZPort;        // exec/port.h

enum PZModel : u32 {
    PZ_MODEL_ULM = 0,  // monochrome
    PZ_MODEL_RYX = 1,  // colour
};

// Host configuration block inside the configuration record (0x28-0xFC), reported by
// the JSON dump only.
struct PZHostConfiguration {
    u8 present;   // 0x28
    u8 applied;   // 0x29
    u8 enabled;   // 0x2A
    u8 pad_2b[0x70 - 0x2B];
    char policy_id[76];  // 0x70, NUL-terminated
    char sha256[65];     // 0xBC, 64 hexadecimal digits and NUL
};

// The configuration record. Stored byte for byte in savestates: fixed layout, 256 bytes.
struct PZConfig {
    u32 model;                  // 0x00 PZModel
    u8 ryx_compatibility_mode;  // 0x04
    u8 rom_ryx_capable;         // 0x05
    u8 rom_ryx_only;            // 0x06
    u8 pad_07;
    u8 audio_enabled;   // 0x08
    u8 serial_enabled;  // 0x09
    u8 pad_0a[2];
    u32 reserved_u32;  // 0x0C
    u8 has_rtc_unix_time;  // 0x10
    u8 pad_11[7];
    u64 rtc_unix_time;            // 0x18
    u8 ignore_rtc_persistence;    // 0x20
    u8 native_presentation;       // 0x21
    u8 pad_22[6];
    PZHostConfiguration host_configuration;  // 0x28
    u8 pad_fd[3];
};
static_assert(sizeof(PZConfig) == 256);
static_assert(offsetof(PZConfig, model) == 0x00);
static_assert(offsetof(PZConfig, ryx_compatibility_mode) == 0x04);
static_assert(offsetof(PZConfig, rom_ryx_capable) == 0x05);
static_assert(offsetof(PZConfig, rom_ryx_only) == 0x06);
static_assert(offsetof(PZConfig, audio_enabled) == 0x08);
static_assert(offsetof(PZConfig, serial_enabled) == 0x09);
static_assert(offsetof(PZConfig, reserved_u32) == 0x0C);
static_assert(offsetof(PZConfig, has_rtc_unix_time) == 0x10);
static_assert(offsetof(PZConfig, rtc_unix_time) == 0x18);
static_assert(offsetof(PZConfig, ignore_rtc_persistence) == 0x20);
static_assert(offsetof(PZConfig, native_presentation) == 0x21);
static_assert(offsetof(PZConfig, host_configuration) == 0x28);
static_assert(offsetof(PZConfig, host_configuration.policy_id) == 0x70);
static_assert(offsetof(PZConfig, host_configuration.sha256) == 0xBC);

// Eight platform function slots, in this order. Slots 0 and 2 are never called.
struct PZPlatformCallbacks {
    void (*reserved_0)(void);
    void (*audio_sample)(PZContext* ctx, i16 left, i16 right);
    void (*reserved_2)(void);
    void (*serial_byte_out)(PZContext* ctx, u8 byte);
    bool (*load_battery_ram)(PZContext* ctx, const char* save_id, u8* buffer, size_t size);
    bool (*save_battery_ram)(PZContext* ctx, const char* save_id, const u8* data, size_t size);
    bool (*load_rtc_data)(PZContext* ctx, const char* save_id, u8* buffer, size_t size);
    bool (*save_rtc_data)(PZContext* ctx, const char* save_id, const u8* data, size_t size);
};
static_assert(sizeof(PZPlatformCallbacks) == 8 * sizeof(void*));

struct PZDirtyRange {
    u8 space;
    u16 bank;
    u16 address;
    u32 width;
};

enum PZTransactionOutcome : u32 {
    PZ_TRANSACTION_NONE = 0,
};

struct PZSemanticTransaction {
    u64 sequence;
    u32 outcome;  // PZTransactionOutcome
    u8 dirty_range_count;
    PZDirtyRange dirty_ranges[16];
};

enum PZFallbackReason : u32 {
    PZ_FALLBACK_ADDRESS_NOT_COMPILED = 1,
    PZ_FALLBACK_BANK_NOT_COMPILED = 2,
    PZ_FALLBACK_PAGE_NOT_COMPILED = 3,
    PZ_FALLBACK_WRITABLE_HRAM = 4,
};

// One inventory entry of the dispatch fallback sites (not saved).
struct PZFallbackSite {
    u8 used;
    u32 reason;
    u16 bank;
    u16 address;
    u16 compiled_bank_variants;
    u64 entries;
    u64 instructions;
    u64 cycles;
    u64 first_frame;
    u64 last_frame;
};

// One hotspot slot; stored byte for byte in savestates: fixed layout, 40 bytes.
struct PZInterpreterHotspot {
    u8 used;
    u8 pad_1;
    u16 bank;
    u16 address;
    u8 pad_6[2];
    u64 entries;
    u64 instructions;
    u64 cycles;
    u64 last_frame;
};
static_assert(sizeof(PZInterpreterHotspot) == 40);
static_assert(offsetof(PZInterpreterHotspot, bank) == 2);
static_assert(offsetof(PZInterpreterHotspot, address) == 4);
static_assert(offsetof(PZInterpreterHotspot, entries) == 8);
static_assert(offsetof(PZInterpreterHotspot, instructions) == 16);
static_assert(offsetof(PZInterpreterHotspot, cycles) == 24);
static_assert(offsetof(PZInterpreterHotspot, last_frame) == 32);

struct PZDmaState {
    u8 active;
    u8 pending;
    u8 source_high;
    u8 active_source_high;
    u8 progress;
    u16 cycles_remaining;
    u8 start_delay;
};

struct PZHdmaState {
    u16 source;
    u16 dest;
    u8 blocks_remaining;
    u8 active;
    u8 hblank_mode;
};

struct PZSerialState {
    u8 active;
    u8 fast;
    u32 cycles_remaining;
};

struct PZRtcState {
    u8 s, m, h, dl, dh;
    u8 latched_s, latched_m, latched_h, latched_dl, latched_dh;
    u8 latch_state;
    u64 last_time;
    u8 active;
};

struct PZCoverageGap {
    u8 recorded;
    u8 opcode;
    u16 bank;
    u16 address;
};

enum PZPerfCounter : u32 {
    PZ_PERF_TICK_COMMITS,
    PZ_PERF_TICK_CYCLES,
    PZ_PERF_GENERATED_SAFEPOINTS,
    PZ_PERF_DIRECT_TRANSITIONS,
    PZ_PERF_INDIRECT_DISPATCHES,
    PZ_PERF_GENERIC_READS,
    PZ_PERF_SPECIALIZED_READS,
    PZ_PERF_GENERIC_WRITES,
    PZ_PERF_SPECIALIZED_WRITES,
    PZ_PERF_INTERPRETER_FALLBACKS,
    PZ_PERF_PPU_TICK_CALLS,
    PZ_PERF_PPU_DOTS,
    PZ_PERF_PPU_DRAW_DOTS,
    PZ_PERF_PPU_RENDERED_PIXELS,
    PZ_PERF_PPU_STABLE_SPANS,
    PZ_PERF_PPU_STABLE_SPAN_DOTS,
    PZ_PERF_AUDIO_SAMPLES,
    PZ_PERF_COUNT
};

struct PZContext {
    // CPU registers and flags. AF, BC, DE, HL are little-endian pairs (low byte first);
    // use the pz_af/pz_bc/... views below for 16-bit access.
    u8 f;
    u8 a;
    u8 c, b;
    u8 e, d;
    u8 l, h;
    u16 sp;
    u16 pc;
    u8 f_z, f_n, f_h, f_c;

    // Execution state
    u8 ime;
    u8 ime_pending;
    u8 halted;
    u8 stopped;
    u8 stop_mode_active;
    u8 halt_bug;
    u8 debug_step;
    u8 ryx_double_speed;
    u8 ryx_system_cycle_remainder;

    PZDmaState dma;
    PZHdmaState hdma;

    // Stall and banks
    u16 pending_cycles;
    u8 flushing_pending;
    u16 rom_bank;
    u8 ram_bank;
    u8 wram_bank;
    u8 vram_bank;

    PZConfig config;
    char save_id[64];
    u8 persistence_rejected;

    PZSemanticTransaction semantic_transaction;
    PZPort* port;

    // Cartridge mapper
    u8 mbc_type;
    u8 ram_enabled;
    u8 mbc_mode;
    u8 rom_bank_low;
    u8 rom_bank_upper;
    u8 multicart;
    u8 rtc_mode;
    u8 rtc_reg;

    // Cycle and LCD counters
    u32 cycles;
    u64 total_cycles;
    u32 frame_cycles;
    u32 last_sync_cycles;
    u32 run_budget;
    u32 run_start_cycles;
    u8 frame_done;
    u8 lcd_off;
    u32 lcd_off_since_cycles;
    u32 lcd_off_since_frame_cycles;
    u32 lcd_off_cycles;
    u32 lcd_transitions;
    u32 lcd_spans;
    u32 last_lcd_off_span;
    u64 total_lcd_off_cycles;
    u64 total_lcd_transitions;
    u64 total_lcd_spans;

    // Timer and deferred sound
    u16 div_counter;
    u8 tima_reload_state;  // 0 idle; 4..1 pending reload; 0x84..0x81 just after it
    u32 audio_pending_cycles;
    u32 audio_cycles_until_sample;
    u16 audio_pending_div;
    u8 audio_pending_remainder;
    u8 audio_pending_double_speed;

    PZSerialState serial;

    // Memories (owned)
    u8* rom;
    u64 rom_size;
    PZDataMod* data_mod;
    u8* eram;
    u64 eram_size;
    u8* wram;  // 0x8000: bank n at n * 0x1000
    u8* vram;  // 0x4000: bank n at n * 0x2000
    u8* oam;   // 160
    u8* hram;  // 127: FF80-FFFE
    u8* io;    // 129: [0x00-0x7F] = FF00-FF7F, [0x80] = IE

    PZRtcState rtc;

    // Units, joypad and fallback statistics
    PZPpuState* ppu;
    PZAudioState* apu;
    u8* joypad_source;
    u8 last_joypad;
    u8 in_fallback;
    u16 fallback_bank;
    u16 fallback_address;
    u32 frame_fallbacks;
    u64 dispatch_fallbacks;
    u16 first_fallback_bank;
    u16 first_fallback_address;
    u16 last_fallback_bank;
    u16 last_fallback_address;
    u64 interpreter_entries;
    u64 interpreter_instructions;
    u64 interpreter_cycles;
    u64 interp_instr;
    u64 interp_cycles;

    PZCoverageGap coverage_gap;

    // Fallback inventory, frames and counters
    PZInterpreterHotspot hotspots[16];
    PZFallbackSite fallback_inventory[256];
    u16 fallback_inventory_sites;
    u64 fallback_inventory_dropped;
    u64 completed_frames;
    u64 perf_counters[PZ_PERF_COUNT];
    PZPlatformCallbacks callbacks;
    FILE* entry_trace_file;
    u8 entry_trace_enabled;
    FILE* ppu_trace_file;
};

// Layout facts the rest of the system (translated code, savestates) relies on.
static_assert(offsetof(PZContext, f) == 0);
static_assert(offsetof(PZContext, a) == 1);
static_assert(offsetof(PZContext, c) == 2 && offsetof(PZContext, b) == 3);
static_assert(offsetof(PZContext, e) == 4 && offsetof(PZContext, d) == 5);
static_assert(offsetof(PZContext, l) == 6 && offsetof(PZContext, h) == 7);
static_assert(offsetof(PZContext, sp) == 8 && offsetof(PZContext, pc) == 10);
static_assert(offsetof(PZContext, f_n) == offsetof(PZContext, f_z) + 1);
static_assert(offsetof(PZContext, f_h) == offsetof(PZContext, f_z) + 2);
static_assert(offsetof(PZContext, f_c) == offsetof(PZContext, f_z) + 3);
static_assert(offsetof(PZContext, ime_pending) == offsetof(PZContext, ime) + 1);

// 16-bit register views. Byte-wise composition: no type punning, and the compiler
// turns each into a single 16-bit load or store.
inline u16 pz_af(const PZContext* ctx) { return static_cast<u16>(ctx->f | (ctx->a << 8)); }
inline u16 pz_bc(const PZContext* ctx) { return static_cast<u16>(ctx->c | (ctx->b << 8)); }
inline u16 pz_de(const PZContext* ctx) { return static_cast<u16>(ctx->e | (ctx->d << 8)); }
inline u16 pz_hl(const PZContext* ctx) { return static_cast<u16>(ctx->l | (ctx->h << 8)); }
inline void pz_set_af(PZContext* ctx, u16 v) { ctx->f = static_cast<u8>(v); ctx->a = static_cast<u8>(v >> 8); }
inline void pz_set_bc(PZContext* ctx, u16 v) { ctx->c = static_cast<u8>(v); ctx->b = static_cast<u8>(v >> 8); }
inline void pz_set_de(PZContext* ctx, u16 v) { ctx->e = static_cast<u8>(v); ctx->d = static_cast<u8>(v >> 8); }
inline void pz_set_hl(PZContext* ctx, u16 v) { ctx->l = static_cast<u8>(v); ctx->h = static_cast<u8>(v >> 8); }

// F from the four flag bytes (Z 0x80, N 0x40, H 0x20, C 0x10).
inline u8 pz_pack_flags_value(const PZContext* ctx) {
    return static_cast<u8>((ctx->f_z << 7) | (ctx->f_n << 6) | (ctx->f_h << 5) | (ctx->f_c << 4));
}
inline void pz_unpack_flags(PZContext* ctx, u8 f) {
    ctx->f_z = (f >> 7) & 1;
    ctx->f_n = (f >> 6) & 1;
    ctx->f_h = (f >> 5) & 1;
    ctx->f_c = (f >> 4) & 1;
}

// Model variants.
inline bool pz_is_colour(const PZContext* ctx) { return ctx->config.model == PZ_MODEL_RYX; }
inline bool pz_is_colour_native(const PZContext* ctx) {
    return ctx->config.model == PZ_MODEL_RYX && ctx->config.ryx_compatibility_mode == 0;
}

// Lifecycle (core/context.cpp).
PZContext* pz_context_create(const PZConfig* config);
void pz_context_destroy(PZContext* ctx);
void pz_context_reset(PZContext* ctx, bool hard);
bool pz_context_load_rom(PZContext* ctx, const u8* data, size_t size);
void pz_set_platform_callbacks(PZContext* ctx, const PZPlatformCallbacks* callbacks);
void pz_audio_callback(PZContext* ctx, i16 left, i16 right);
u32* pz_get_framebuffer(PZContext* ctx);

// Allocation seam for tests: when set, the ROM load takes its cartridge RAM from this
// (zero-filled, released with free) instead of calloc, so that a test can make it fail.
// Null in normal runs.
using PZCartridgeRamAllocator = void* (*)(size_t size);
extern PZCartridgeRamAllocator tevo_cartridge_ram_allocator;
