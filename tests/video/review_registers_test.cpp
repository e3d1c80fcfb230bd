// The register file as a whole: what a reset leaves in the record and its mirror, and
// what each register reads back after a write, with the mirror byte the write leaves.
#include <gtest/gtest.h>

#include <string>

#include "ppu_rig.h"

using namespace pzvideo;

TEST(ReviewPpuRegisters, ResetRecordAndMirrorPerVariant) {
    for (Variant v : {Variant::Mono, Variant::Native, Variant::Compat}) {
        SCOPED_TRACE(variant_name(v));
        Rig rig(v);
        ASSERT_TRUE(rig.ok());
        PZPpuState* p = rig.ppu;
        // Scribble over the record, keeping an object list that a reset must leave alone.
        std::memset(p, 0x5A, offsetof(PZPpuState, framebuffer));
        p->mode = 2;
        std::memset(rig.ctx->io + 0x40, 0x00, 0x30);
        ppu_reset(p, rig.ctx);

        const bool colour = v != Variant::Mono;
        const u8 dma = colour ? 0x00 : 0xFF;
        const u8 regs[12] = {0x91, 0x81, 0, 0, 145, 0, dma, 0xFC, 0xFF, 0xFF, 0, 0};
        for (int i = 0; i < 12; i++) {
            EXPECT_EQ(rig.ctx->io[0x40 + i], regs[i]) << "io " << std::hex << 0x40 + i;
            EXPECT_EQ(rig.r(static_cast<u16>(0xFF40 + i)), i == 1 ? 0x81 : regs[i]) << std::hex << 0xFF40 + i;
        }
        EXPECT_EQ(rig.ctx->io[0x68], 0xC0);
        EXPECT_EQ(rig.ctx->io[0x6A], 0xC0);
        EXPECT_EQ(rig.ctx->io[0x6C], v == Variant::Native ? 0xFE : 0xFF);
        const u8 latch[8] = {0x91, 0, 0, 0xFC, 0xFF, 0xFF, 0, 0};
        EXPECT_EQ(std::memcmp(p->draw_latch, latch, 8), 0);
        EXPECT_EQ(p->line, 145);
        EXPECT_EQ(p->stat_irq_state, 0);
        EXPECT_EQ(p->mode, 1u);
        EXPECT_EQ(p->visible_mode, 1);
        EXPECT_EQ(p->irq_mode, 1);
        EXPECT_EQ(p->vblank_oam_flag, 0);
        EXPECT_EQ(p->startup_phase, 0);
        EXPECT_EQ(p->mode_cycles, 4u);
        EXPECT_EQ(p->mode3_dots, 172);
        EXPECT_EQ(p->hblank_dots, 204);
        EXPECT_EQ(p->draw_x, 0);
        EXPECT_EQ(p->start_delay, 0);
        EXPECT_EQ(p->fetch_stall, 0);
        EXPECT_EQ(p->sprites, 0);
        EXPECT_EQ(p->sprite_height, 8);
        EXPECT_EQ(p->sprite_fetched, 0);
        EXPECT_EQ(p->penalty_columns, 0u);
        EXPECT_EQ(p->window_line + p->window_triggered + p->window_y_reached + p->window_active + p->window_drawn +
                      p->window_x,
                  0);
        EXPECT_EQ(p->frame_ready, 0);
        EXPECT_EQ(p->sprite_oam_index[3], 0x5A) << "the object list is left as it was";
        EXPECT_EQ(p->sprite_x[9], 0x5A);
        EXPECT_EQ(p->sprite_y[0], 0x5A);
    }
}

TEST(ReviewPpuRegisters, WriteThenReadTable) {
    struct Case {
        u16 addr;
        u8 value;
        u8 read;  // what the register reads back, and the mirror byte
    };
    // LCD off: no refresh or STAT check muddles the stored values.
    const Case cases[] = {
        {0xFF41, 0xFF, 0xF8},  // enables only; mode bits and LY=LYC (LY 0 = LYC 0 stays) from before
        {0xFF42, 0x12, 0x12}, {0xFF43, 0x34, 0x34}, {0xFF44, 0x56, 0x00}, {0xFF45, 0x78, 0x78},
        {0xFF46, 0x9A, 0x9A}, {0xFF47, 0x1B, 0x1B}, {0xFF48, 0x2C, 0x2C}, {0xFF49, 0x3D, 0x3D},
        {0xFF4A, 0x4E, 0x4E}, {0xFF4B, 0x5F, 0x5F}, {0xFF68, 0xFF, 0xFF}, {0xFF68, 0x40, 0x40},
        {0xFF6A, 0xC1, 0xC1}, {0xFF6A, 0x3F, 0x7F},
    };
    Rig rig(Variant::Native);
    ASSERT_TRUE(rig.ok());
    rig.w(0xFF40, 0x11);  // LCD off: LY 0, STAT mode 0
    ASSERT_EQ(rig.ppu->stat & 7, 0);
    for (const Case& c : cases) {
        rig.w(c.addr, c.value);
        EXPECT_EQ(rig.r(c.addr), c.read) << std::hex << c.addr;
        EXPECT_EQ(rig.ctx->io[c.addr - 0xFF00], c.read) << std::hex << c.addr;
    }
    EXPECT_EQ(rig.ppu->stat, 0x78) << "STAT writes store bits 3-6 only";
    EXPECT_EQ(rig.ppu->bgpi, 0x00) << "FF68 stores bits 0-5 and 7";
    EXPECT_EQ(rig.ppu->obpi, 0x3F);

    // Palette data: the index register's mirror follows the auto-increment, the data
    // register's mirror reads the byte at the new index.
    rig.ppu->bg_palette_ram[1] = 0xAB;
    rig.w(0xFF68, 0x80);
    rig.w(0xFF69, 0x11);
    EXPECT_EQ(rig.ppu->bg_palette_ram[0], 0x11);
    EXPECT_EQ(rig.ctx->io[0x68], 0xC1);
    EXPECT_EQ(rig.ctx->io[0x69], 0xAB);
    rig.w(0xFF68, 0xBF);
    rig.w(0xFF69, 0x22);
    EXPECT_EQ(rig.ppu->bg_palette_ram[63], 0x22);
    EXPECT_EQ(rig.ppu->bgpi, 0x80) << "the index wraps within 0-63 and keeps bit 7";
    rig.w(0xFF6A, 0x85);
    rig.w(0xFF6B, 0x33);
    EXPECT_EQ(rig.ppu->obj_palette_ram[5], 0x33);
    EXPECT_EQ(rig.ctx->io[0x6A], 0xC6);
}
