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

void ppu_init(PZPpuState* ppu);
void ppu_reset(PZPpuState* ppu, PZContext* ctx);
void ppu_tick(PZPpuState* ppu, PZContext* ctx, u32 dots);
u8 ppu_read_register(const PZPpuState* ppu, u16 address);
void ppu_write_register(PZPpuState* ppu, PZContext* ctx, u16 address, u8 value);
void ppu_clear_frame_ready(PZPpuState* ppu);
u32* ppu_get_framebuffer(PZPpuState* ppu);
