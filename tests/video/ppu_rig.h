// A context with its picture unit, driven directly: registers through
// ppu_write_register, time through ppu_tick, memories written by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/context.h"
#include "video/ppu.h"

namespace pzvideo {

enum class Variant { Mono, Native, Compat };

inline const char* variant_name(Variant v) {
    switch (v) {
        case Variant::Mono: return "mono";
        case Variant::Native: return "native";
        default: return "compat";
    }
}

// Dots from LCD on to the first dot of line L (line 0 after LCD on lasts 452).
inline u32 line_start(u32 line) { return line == 0 ? 0 : 452 + (line - 1) * 456; }
constexpr u32 kFrameDots = 70224;

struct Rig {
    PZContext* ctx = nullptr;
    PZPpuState* ppu = nullptr;

    explicit Rig(Variant v = Variant::Mono) {
        PZConfig config{};
        config.model = v == Variant::Mono ? PZ_MODEL_ULM : PZ_MODEL_RYX;
        config.ryx_compatibility_mode = v == Variant::Compat ? 1 : 0;
        ctx = pz_context_create(&config);
        if (ctx) ppu = ctx->ppu;
    }
    ~Rig() { pz_context_destroy(ctx); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool ok() const { return ctx && ppu; }
    void w(u16 addr, u8 value) { ppu_write_register(ppu, ctx, addr, value); }
    u8 r(u16 addr) const { return ppu_read_register(ppu, addr); }
    void tick(u32 dots) { ppu_tick(ppu, ctx, dots); }
    void tick_single(u32 dots) {
        for (u32 i = 0; i < dots; i++) ppu_tick(ppu, ctx, 1);
    }
    u8& iflag() { return ctx->io[0x0F]; }
    u8 shown_mode() const { return ppu->stat & 3; }

    // LCD off, then on with `lcdc`: the unit stands at dot 0 of line 0 (startup line).
    void lcd_restart(u8 lcdc = 0x91) {
        w(0xFF40, lcdc & 0x7F);
        w(0xFF40, lcdc | 0x80);
    }

    // Tile `tile` (0x8000-based, bank 0 or 1) with every pixel of colour index `c`.
    void solid_tile(u32 tile, u8 c, u32 bank = 0) {
        for (u32 row = 0; row < 8; row++) {
            ctx->vram[bank * 0x2000 + tile * 16 + row * 2] = (c & 1) ? 0xFF : 0x00;
            ctx->vram[bank * 0x2000 + tile * 16 + row * 2 + 1] = (c & 2) ? 0xFF : 0x00;
        }
    }
    void map_fill(u32 map_base, u8 tile) { std::memset(ctx->vram + map_base, tile, 0x400); }
    void sprite(u32 slot, u8 y, u8 x, u8 tile, u8 attr) {
        u8* e = ctx->oam + slot * 4;
        e[0] = y;
        e[1] = x;
        e[2] = tile;
        e[3] = attr;
    }
    void palette_word(bool obj, u32 palette, u32 colour, u16 word) {
        u8* ram = obj ? ppu->obj_palette_ram : ppu->bg_palette_ram;
        ram[palette * 8 + colour * 2] = static_cast<u8>(word);
        ram[palette * 8 + colour * 2 + 1] = static_cast<u8>(word >> 8);
    }
};

// Both video memory banks and both palette RAMs filled from one seeded sequence.
inline void fill_random(Rig& rig, u32 seed) {
    u32 x = seed;
    for (u32 i = 0; i < 0x4000; i++) {
        x = x * 1664525u + 1013904223u;
        rig.ctx->vram[i] = static_cast<u8>(x >> 24);
    }
    for (u32 i = 0; i < 64; i++) {
        x = x * 1664525u + 1013904223u;
        rig.ppu->bg_palette_ram[i] = static_cast<u8>(x >> 20);
        rig.ppu->obj_palette_ram[i] = static_cast<u8>(x >> 12);
    }
}

inline u64 fnv1a(const void* data, size_t size, u64 h = 1469598103934665603ull) {
    const u8* p = static_cast<const u8*>(data);
    for (size_t i = 0; i < size; i++) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace pzvideo
