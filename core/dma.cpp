// OAM DMA (start delay, one byte every 4 cycles, bus conflicts) and the colour
// model's HDMA (general-purpose and HBlank modes).
#include "core/dma.h"

#include "core/bus.h"
#include "core/scheduler.h"
#include "state/data_mod.h"

namespace {

enum Bus { kBusExternal, kBusVideo, kBusWork };

inline bool is_colour(const PZContext* ctx) { return ctx->config.model == PZ_MODEL_RYX; }

// The bus a DMA source page is fetched over.
inline Bus source_bus(const PZContext* ctx, u8 high) {
    if (high >= 0x80 && high <= 0x9F) return kBusVideo;
    if (is_colour(ctx) && high >= 0xC0) return kBusWork;
    return kBusExternal;
}

// The bus of a CPU address below FE00.
inline Bus address_bus(u16 addr) {
    if (addr >= 0x8000 && addr <= 0x9FFF) return kBusVideo;
    if (addr >= 0xC000) return kBusWork;
    return kBusExternal;
}

void copy_oam_byte(PZContext* ctx) {
    const u8 s = ctx->dma.active_source_high;
    const u8 i = ctx->dma.progress;
    u8 byte;
    if (s < 0xE0) {
        byte = pz_direct_read_dma_source(ctx, static_cast<u16>(s << 8 | i));
    } else if (!is_colour(ctx)) {
        // E0-FF read the work RAM below on the monochrome model.
        byte = pz_direct_read_dma_source(ctx, static_cast<u16>((s & 0xDF) << 8 | i));
    } else {
        byte = 0xFF;
    }
    if (i < 160) ctx->oam[i] = byte;
    ctx->dma.progress = static_cast<u8>(i + 1);
}

}  // namespace

void pz_dma_tick(PZContext* ctx, u32 n) {
    if (ctx->dma.pending) {
        const u32 m = n < ctx->dma.start_delay ? n : ctx->dma.start_delay;
        // A transfer still running keeps going during the new start delay.
        if (ctx->dma.active && m != 0) pz_dma_advance_active(ctx, m);
        ctx->dma.start_delay = static_cast<u8>(ctx->dma.start_delay - m);
        if (ctx->dma.start_delay != 0) return;
        ctx->dma.active = 1;
        ctx->dma.pending = 0;
        ctx->dma.active_source_high = ctx->dma.source_high;
        ctx->dma.progress = 0;
        ctx->dma.cycles_remaining = 640;
        n -= m;
    }
    if (n != 0 && ctx->dma.active) pz_dma_advance_active(ctx, n);
}

void pz_dma_advance_active(PZContext* ctx, u32 n) {
    while (n > 0 && ctx->dma.active) {
        // Move to the end of the current 4-cycle slot (or as far as n allows).
        u32 step = ctx->dma.cycles_remaining % 4;
        if (step == 0) step = 4;
        if (step > n) step = n;
        ctx->dma.cycles_remaining = static_cast<u16>(ctx->dma.cycles_remaining - step);
        if (ctx->dma.progress <= 159 && ctx->dma.cycles_remaining % 4 == 0) copy_oam_byte(ctx);
        if (ctx->dma.progress > 159 || ctx->dma.cycles_remaining == 0) ctx->dma.active = 0;
        n -= step;
    }
}

bool pz_oam_dma_blocks_cpu_addr(const PZContext* ctx, u16 addr) {
    if (!ctx) return false;
    // Only a running transfer, or the last 4 cycles of a start delay, block anything.
    if (!ctx->dma.active && !(ctx->dma.pending && ctx->dma.start_delay < 5)) return false;
    if (addr == 0xFF46 || (addr >= 0xFF80 && addr <= 0xFFFE)) return false;
    const u8 source = ctx->dma.active ? ctx->dma.active_source_high : ctx->dma.source_high;
    const Bus src = source_bus(ctx, source);
    if (!is_colour(ctx)) {
        if (addr >= 0xFE00) return true;
        // One shared bus outside video RAM: a video source blocks only video RAM,
        // any other source blocks everything but video RAM.
        const bool video = address_bus(addr) == kBusVideo;
        return src == kBusVideo ? video : !video;
    }
    if (addr >= 0xFE00) return false;
    return address_bus(addr) == src;
}

u8 pz_direct_read_dma_source(PZContext* ctx, u16 addr) {
    if (addr < 0x8000) {
        u64 offset = 0;
        if (pz_resolve_rom_offset(ctx, addr, &offset)) return tevo_data_mod_read_rom(ctx, offset, false);
        return 0xFF;
    }
    if (addr < 0xA000) {
        if (!ctx->vram) return 0xFF;
        return ctx->vram[(addr - 0x8000u) + (ctx->vram_bank & 1u) * 0x2000u];
    }
    if (addr < 0xC000) {
        // Cartridge RAM as stored: no clock registers, no nibble-RAM mirroring.
        if (ctx->eram && ctx->ram_enabled) {
            const u64 index = (addr - 0xA000u) + static_cast<u64>(ctx->ram_bank) * 0x2000u;
            if (index < ctx->eram_size) return ctx->eram[index];
        }
        return 0xFF;
    }
    if (addr < 0xD000) return ctx->wram[addr - 0xC000u];
    if (addr < 0xE000) return ctx->wram[(addr - 0xD000u) + (ctx->wram_bank & 7u) * 0x1000u];
    if (addr < 0xFE00) return pz_direct_read_dma_source(ctx, static_cast<u16>(addr - 0x2000));
    return 0xFF;
}

void pz_hdma_start(PZContext* ctx, u8 value) {
    if (!pz_is_colour_native(ctx)) return;
    PZHdmaState& h = ctx->hdma;
    if (!(value & 0x80) && h.hblank_mode) {
        // Cancel: the remaining count stays readable through FF55.
        h.active = 0;
        h.hblank_mode = 0;
        pz_hdma_refresh_registers(ctx);
        return;
    }
    h.blocks_remaining = static_cast<u8>((value & 0x7F) + 1);
    h.source = static_cast<u16>(ctx->io[0x51] << 8 | (ctx->io[0x52] & 0xF0));
    h.dest = static_cast<u16>(0x8000 + ((ctx->io[0x53] & 0x1F) << 8) + (ctx->io[0x54] & 0xF0));
    h.hblank_mode = (value & 0x80) ? 1 : 0;
    h.active = 1;
    if (h.hblank_mode) {
        h.active = 0;  // the first block waits for the next HBlank
        pz_hdma_refresh_registers(ctx);
        return;
    }
    // General purpose: the CPU waits 32 system cycles per block inside this write.
    const u32 stall = ctx->ryx_double_speed ? 64 : 32;
    do {
        pz_hdma_copy_block(ctx);
        pz_tick(ctx, stall);
    } while (h.active || h.blocks_remaining != 0);
    pz_hdma_refresh_registers(ctx);
}

void tevo_hdma_hblank(PZContext* ctx) {
    if (!pz_is_colour_native(ctx)) return;
    PZHdmaState& h = ctx->hdma;
    if (!h.hblank_mode || h.active || ctx->halted || ctx->stop_mode_active) return;
    h.active = 1;
    pz_hdma_copy_block(ctx);
    // The scheduler charges the CPU for the block at its next catch-up.
    ctx->pending_cycles = static_cast<u16>(ctx->pending_cycles + (ctx->ryx_double_speed ? 64 : 32));
}

void pz_hdma_copy_block(PZContext* ctx) {
    if (!pz_is_colour_native(ctx)) return;
    PZHdmaState& h = ctx->hdma;
    if (h.blocks_remaining == 0) return;
    for (u32 i = 0; i < 16; ++i) {
        const u16 dest = static_cast<u16>(h.dest + i);
        if (dest < 0x8000 || dest > 0x9FFF) continue;  // past the end of video RAM: skipped
        const u8 byte = pz_direct_read_dma_source(ctx, static_cast<u16>(h.source + i));
        if (ctx->vram) ctx->vram[(ctx->vram_bank & 1u) * 0x2000u + (dest & 0x1FFFu)] = byte;
    }
    h.source = static_cast<u16>(h.source + 16);
    h.dest = static_cast<u16>(h.dest + 16);
    h.blocks_remaining = static_cast<u8>(h.blocks_remaining - 1);
    if (h.blocks_remaining == 0 || h.dest >= 0xA000) {
        h.hblank_mode = 0;
        h.blocks_remaining = 0;
        h.active = 0;
    } else if (h.hblank_mode) {
        h.active = 0;  // the next HBlank copies the next block
    }
    pz_hdma_refresh_registers(ctx);
}

void pz_hdma_refresh_registers(PZContext* ctx) {
    ctx->io[0x51] = static_cast<u8>(ctx->hdma.source >> 8);
    ctx->io[0x52] = static_cast<u8>(ctx->hdma.source & 0xF0);
    ctx->io[0x53] = static_cast<u8>((ctx->hdma.dest >> 8) & 0x1F);
    ctx->io[0x54] = static_cast<u8>(ctx->hdma.dest & 0xF0);
    ctx->io[0x55] = pz_hdma_status_read(ctx);
}

u8 pz_hdma_status_read(const PZContext* ctx) {
    if (!pz_is_colour_native(ctx)) return 0xFF;
    const PZHdmaState& h = ctx->hdma;
    if (h.active || h.hblank_mode) return static_cast<u8>((h.blocks_remaining - 1) & 0x7F);
    if (h.blocks_remaining == 0) return 0xFF;
    return static_cast<u8>(0x80 | ((h.blocks_remaining - 1) & 0x7F));
}
