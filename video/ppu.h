// Picture unit: the dot-timed LCD controller record and its operations.
#pragma once

#include "core/context.h"

constexpr int PZ_SCREEN_W = 160;
constexpr int PZ_SCREEN_H = 144;

// Saved byte for byte in savestates: the layout is part of the file format.
struct PZPpuState {
    u8 lcdc;            // 00
    u8 stat;            // 01
    u8 scy;             // 02
    u8 scx;             // 03
    u8 ly;              // 04
    u8 line;            // 05
    u8 lyc;             // 06
    u8 dma;             // 07
    u8 bgp;             // 08
    u8 obp0;            // 09
    u8 obp1;            // 0A
    u8 wy;              // 0B
    u8 wx;              // 0C
    u8 bgpi;            // 0D
    u8 obpi;            // 0E
    u8 opri;            // 0F
    u8 draw_latch[8];   // 10
    u8 stat_irq_state;  // 18
    u8 pad_19[3];
    u32 mode;             // 1C internal mode
    u8 visible_mode;      // 20
    u8 irq_mode;          // 21
    u8 vblank_oam_flag;   // 22
    u8 startup_phase;     // 23
    u32 mode_cycles;      // 24
    u16 mode3_dots;       // 28
    u16 hblank_dots;      // 2A
    u16 draw_x;           // 2C
    u8 start_delay;       // 2E
    u8 fetch_stall;       // 2F
    u8 sprites;           // 30
    u8 sprite_oam_index[10];  // 31
    u8 sprite_x[10];          // 3B
    u8 sprite_y[10];          // 45
    u8 sprite_height;         // 4F
    u16 sprite_fetched;       // 50
    u8 pad_52[6];
    u64 penalty_columns;      // 58
    u8 window_line;           // 60
    u8 window_triggered;      // 61
    u8 window_y_reached;      // 62
    u8 window_active;         // 63
    u8 window_drawn;          // 64
    u8 window_x;              // 65
    u8 framebuffer[PZ_SCREEN_W * PZ_SCREEN_H];         // 66
    u16 color_framebuffer[PZ_SCREEN_W * PZ_SCREEN_H];  // 5A66
    u8 pad_10e66[2];
    u32 rgb_framebuffer[PZ_SCREEN_W * PZ_SCREEN_H];  // 10E68
    u8 bg_palette_ram[64];                           // 27668
    u8 obj_palette_ram[64];                          // 276A8
    u8 frame_ready;                                  // 276E8
    u8 pad_276e9[7];
};
static_assert(sizeof(PZPpuState) == 161520);
static_assert(offsetof(PZPpuState, draw_latch) == 0x10);
static_assert(offsetof(PZPpuState, stat_irq_state) == 0x18);
static_assert(offsetof(PZPpuState, mode) == 0x1C);
static_assert(offsetof(PZPpuState, visible_mode) == 0x20);
static_assert(offsetof(PZPpuState, mode_cycles) == 0x24);
static_assert(offsetof(PZPpuState, mode3_dots) == 0x28);
static_assert(offsetof(PZPpuState, draw_x) == 0x2C);
static_assert(offsetof(PZPpuState, sprites) == 0x30);
static_assert(offsetof(PZPpuState, sprite_oam_index) == 0x31);
static_assert(offsetof(PZPpuState, sprite_x) == 0x3B);
static_assert(offsetof(PZPpuState, sprite_y) == 0x45);
static_assert(offsetof(PZPpuState, sprite_height) == 0x4F);
static_assert(offsetof(PZPpuState, sprite_fetched) == 0x50);
static_assert(offsetof(PZPpuState, penalty_columns) == 0x58);
static_assert(offsetof(PZPpuState, window_line) == 0x60);
static_assert(offsetof(PZPpuState, window_x) == 0x65);
static_assert(offsetof(PZPpuState, framebuffer) == 0x66);
static_assert(offsetof(PZPpuState, color_framebuffer) == 0x5A66);
static_assert(offsetof(PZPpuState, rgb_framebuffer) == 0x10E68);
static_assert(offsetof(PZPpuState, bg_palette_ram) == 0x27668);
static_assert(offsetof(PZPpuState, obj_palette_ram) == 0x276A8);
static_assert(offsetof(PZPpuState, frame_ready) == 0x276E8);

// Model variants of the picture unit, read from the configuration on every use;
// a missing context counts as monochrome.
enum PZPpuVariant : u8 {
    PZ_PPU_MONOCHROME = 0,
    PZ_PPU_COLOUR_NATIVE = 1,
    PZ_PPU_COLOUR_COMPAT = 2,
};
inline PZPpuVariant ppu_variant(const PZContext* ctx) {
    if (!ctx || ctx->config.model != PZ_MODEL_RYX) return PZ_PPU_MONOCHROME;
    return ctx->config.ryx_compatibility_mode == 1 ? PZ_PPU_COLOUR_COMPAT : PZ_PPU_COLOUR_NATIVE;
}

// Lifecycle, dot machine and registers (video/ppu.cpp).
//
// The unit keeps its registers mirrored in ctx->io (index = address - 0xFF00). The
// STAT byte there always carries bit 7 set, exactly as a register read returns it,
// whether the last writer was a register write or a refresh by the dot machine.
// Every entry tolerates a null record or context (a null context means monochrome,
// no mirror, no interrupts, and no time passing in ppu_tick); a restored record
// whose `mode` is above 3 resumes as VBlank of its line.
void ppu_init(PZPpuState* ppu);
void ppu_reset(PZPpuState* ppu, PZContext* ctx);
void ppu_tick(PZPpuState* ppu, PZContext* ctx, u32 dots);
u8 ppu_read_register(const PZPpuState* ppu, u16 address);
void ppu_write_register(PZPpuState* ppu, PZContext* ctx, u16 address, u8 value);
void ppu_clear_frame_ready(PZPpuState* ppu);
u32* ppu_get_framebuffer(PZPpuState* ppu);

// The STAT line and the two STAT refreshes. `reason` only goes into trace records.
void check_stat_interrupt(PZPpuState* ppu, PZContext* ctx, const char* reason);
void update_stat_deferring_lyc_rise(PZPpuState* ppu, PZContext* ctx);
void ppu_update_stat(PZPpuState* ppu, PZContext* ctx);  // the direct refresh
// Starts a drawing period: latches, object selection for the current LY, counters.
void ppu_begin_dot_transfer(PZPpuState* ppu, PZContext* ctx);

// Pixels (video/render.cpp). All write from column `draw_x` of line `ly` and leave
// the counters to the caller. The span covers n background or window pixels, across
// tile rows too, with objects left out whatever the object list holds.
void ppu_render_pixel(PZPpuState* ppu, PZContext* ctx);
void ppu_render_background_span(PZPpuState* ppu, PZContext* ctx, u32 n);
// n pixels from draw_x across tile rows, objects included: the same pixels as n
// ppu_render_pixel calls with draw_x (and window_x) advancing.
void ppu_render_run(PZPpuState* ppu, PZContext* ctx, u32 n);
u16 resolve_bg_color(const PZPpuState* ppu, const PZContext* ctx, u8 palette, u8 index, u8 bgp);
u16 resolve_obj_color(const PZPpuState* ppu, const PZContext* ctx, u8 palette, u8 index, u8 obp);
// 0xFFRRGGBB from RGB555 (bit 15 ignored), and the whole-frame conversion run at VBlank.
u32 ppu_rgb555_to_argb(u16 word);
void ppu_convert_rgb_framebuffer(PZPpuState* ppu);

// Palettes (video/palettes.cpp).
extern const u16 ulm_palette_rgb555[4];
extern const u16 compat_palette_words[128];
extern const u8 compat_palette_combo_offsets[51][3];  // OBJ 0, OBJ 1, BG 0
extern const u8 compat_title_checksums[94];
extern const u8 compat_dup_fourth_letters[29];
extern const u8 compat_palette_per_checksum[94];
// The compatibility triple for the ROM the context holds (0 when nothing matches).
u8 ppu_compat_palette_triple(const PZContext* ctx);
// Framebuffer and palette-RAM fills of a reset, by variant.
void ppu_reset_palettes_and_framebuffers(PZPpuState* ppu, const PZContext* ctx);
