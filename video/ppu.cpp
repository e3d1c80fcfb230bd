// Stand-in picture unit: keeps the record's reset values and reports mode 0-free
// VBlank until the real unit lands. Replaced by the picture-unit work.
#include "video/ppu.h"

void ppu_init(PZPpuState* ppu) {
    std::memset(ppu, 0, sizeof(*ppu));
    ppu_reset(ppu, nullptr);
}

void ppu_reset(PZPpuState* ppu, PZContext* ctx) {
    if (!ppu) return;
    ppu->lcdc = 0x91;
    ppu->stat = 0x81;
    ppu->ly = 145;
    ppu->line = 145;
    ppu->dma = (ctx && ctx->config.model == PZ_MODEL_RYX) ? 0x00 : 0xFF;
    ppu->bgp = 0xFC;
    ppu->obp0 = 0xFF;
    ppu->obp1 = 0xFF;
    ppu->bgpi = 0xC0;
    ppu->obpi = 0xC0;
    ppu->opri = (ctx && pz_is_colour_native(ctx)) ? 0 : 1;
    ppu->mode = 1;
    ppu->visible_mode = 1;
    ppu->irq_mode = 1;
    ppu->mode_cycles = 4;
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->sprite_height = 8;
    if (ctx) {
        ctx->io[0x40] = ppu->lcdc;
        ctx->io[0x41] = ppu->stat;
        ctx->io[0x42] = ppu->scy;
        ctx->io[0x43] = ppu->scx;
        ctx->io[0x44] = ppu->ly;
        ctx->io[0x45] = ppu->lyc;
        ctx->io[0x46] = ppu->dma;
        ctx->io[0x47] = ppu->bgp;
        ctx->io[0x48] = ppu->obp0;
        ctx->io[0x49] = ppu->obp1;
        ctx->io[0x4A] = ppu->wy;
        ctx->io[0x4B] = ppu->wx;
        ctx->io[0x68] = ppu->bgpi | 0x40;
        ctx->io[0x6A] = ppu->obpi | 0x40;
        ctx->io[0x6C] = ppu->opri | 0xFE;
    }
}

void ppu_tick(PZPpuState*, PZContext*, u32) {}

u8 ppu_read_register(const PZPpuState* ppu, u16 address) {
    if (!ppu) return 0xFF;
    switch (address) {
        case 0xFF40: return ppu->lcdc;
        case 0xFF41: return ppu->stat | 0x80;
        case 0xFF42: return ppu->scy;
        case 0xFF43: return ppu->scx;
        case 0xFF44: return ppu->ly;
        case 0xFF45: return ppu->lyc;
        case 0xFF46: return ppu->dma;
        case 0xFF47: return ppu->bgp;
        case 0xFF48: return ppu->obp0;
        case 0xFF49: return ppu->obp1;
        case 0xFF4A: return ppu->wy;
        case 0xFF4B: return ppu->wx;
        case 0xFF68: return ppu->bgpi | 0x40;
        case 0xFF6A: return ppu->obpi | 0x40;
        default: return 0xFF;
    }
}

void ppu_write_register(PZPpuState*, PZContext*, u16, u8) {}
void ppu_clear_frame_ready(PZPpuState* ppu) { if (ppu) ppu->frame_ready = 0; }
u32* ppu_get_framebuffer(PZPpuState* ppu) { return ppu ? ppu->rgb_framebuffer : nullptr; }
