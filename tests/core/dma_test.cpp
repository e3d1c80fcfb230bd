// OAM DMA timing, the bus conflict rule per model and source bus, the source read
// path, and HDMA in both modes with its FF55 status encoding.
#include <gtest/gtest.h>

#include <random>

#include "core/bus.h"
#include "core/dma.h"
#include "core/scheduler.h"
#include "scheduler_fixture.h"

using namespace pztest;

namespace {

class DmaTest : public CoreFlagsTest {};

void fill_wram_pattern(PZContext* c, u16 base) {
    // Byte i of the page gets i ^ 0xA5; below 160 this is never 0 (only i = 165 would give 0), so
    // a landed byte always differs from the zeroed OAM.
    for (u32 i = 0; i < 0x100; ++i) c->wram[(base - 0xC000u) + i] = static_cast<u8>(i ^ 0xA5);
}

}  // namespace

TEST_F(DmaTest, ByteKLandsFourKPlusFourCyclesAfterStartWhateverTheSplit) {
    // The fixed seed keeps the random tick splits repeatable; even rounds use the monochrome model
    // and odd rounds colour.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        auto ctx = make_context(round % 2 ? Variant::ColourNative : Variant::Mono);
        PZContext* c = ctx.get();
        fill_wram_pattern(c, 0xC100);
        std::memset(c->oam, 0, 160);
        pz_write8(c, 0xFF46, 0xC1);
        // Seven cycles after the FF46 write the transfer is still pending; the eighth activates it
        // with nothing copied, and from then on byte k lands after 4k + 4 cycles.
        pz_tick(c, 7);
        ASSERT_EQ(c->dma.pending, 1);
        ASSERT_EQ(c->dma.active, 0);
        pz_tick(c, 1);  // the start delay is over
        ASSERT_EQ(c->dma.active, 1);
        ASSERT_EQ(c->dma.progress, 0);
        u32 elapsed = 0;
        while (elapsed < 660) {
            // Early rounds tick 1 to 5 cycles at a time, later ones 1 to 50, so the progress rule
            // must hold however ticks are split; 660 exceeds the 160 * 4 = 640 cycles needed.
            const u32 n = 1 + rng() % (round < 10 ? 5 : 50);
            pz_tick(c, n);
            elapsed += n;
            const u32 landed = elapsed / 4 < 160 ? elapsed / 4 : 160;
            ASSERT_EQ(c->dma.progress, landed) << "after " << elapsed;
            ASSERT_EQ(c->dma.active, landed < 160 ? 1 : 0) << "after " << elapsed;
            if (landed > 0) ASSERT_EQ(c->oam[landed - 1], static_cast<u8>((landed - 1) ^ 0xA5));
            if (landed < 160) ASSERT_EQ(c->oam[landed], 0);
        }
        for (u32 k = 0; k < 160; ++k) EXPECT_EQ(c->oam[k], static_cast<u8>(k ^ 0xA5));
    }
}

TEST_F(DmaTest, DoubleSpeedRunsOnCpuCycles) {
    auto ctx = make_context(Variant::ColourNative);
    PZContext* c = ctx.get();
    // In double speed the cycle counter advances by half the ticked amount, 324 for 648, while the
    // 8-cycle delay and the 640-cycle copy still finish in that one call.
    c->ryx_double_speed = 1;
    pz_write8(c, 0xFF46, 0xC1);
    const u32 c0 = c->cycles;
    pz_tick(c, 8 + 640);
    EXPECT_EQ(c->dma.active, 0);
    EXPECT_EQ(c->dma.progress, 160);
    EXPECT_EQ(c->cycles - c0, (8u + 640u) / 2);
}

TEST_F(DmaTest, RestartDuringTransferKeepsOldOneRunningThroughTheDelay) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    fill_wram_pattern(c, 0xC100);
    fill_wram_pattern(c, 0xC200);
    // C200 gets the complemented pattern so bytes from the second source differ from those of the
    // first.
    for (u32 i = 0; i < 0x100; ++i) c->wram[0x200 + i] = static_cast<u8>(~(i ^ 0xA5));
    pz_write8(c, 0xFF46, 0xC1);
    pz_tick(c, 8 + 40);  // 10 bytes from C1
    ASSERT_EQ(c->dma.progress, 10);
    // A new source written mid-transfer keeps active_source_high at C1 through the new 8-cycle
    // delay: 48 = 8 + 10 * 4 cycles give progress 10, and the next 8 land bytes 10 and 11 before
    // the restart.
    pz_write8(c, 0xFF46, 0xC2);
    EXPECT_EQ(c->dma.active_source_high, 0xC1);
    pz_tick(c, 8);  // two more bytes from C1, then the new transfer starts
    EXPECT_EQ(c->oam[11], static_cast<u8>(11 ^ 0xA5));
    EXPECT_EQ(c->dma.active_source_high, 0xC2);
    EXPECT_EQ(c->dma.progress, 0);
    pz_tick(c, 640);
    for (u32 k = 0; k < 160; ++k) EXPECT_EQ(c->oam[k], static_cast<u8>(~(k ^ 0xA5)));
}

// FF46, FF80 and FFFE are never blocked. On colour models only the source's own bus is blocked,
// and a work RAM source (C1 or FE) blocks C000 through the echo area; on the monochrome model both
// source kinds also block FE00, FF00 and FFFF.
TEST_F(DmaTest, ConflictMatrix) {
    // Expected blocking per model and source page over one address of every region.
    const u16 addrs[] = {0x0100, 0x4000, 0x8000, 0x9FFF, 0xA000, 0xC000, 0xD800, 0xE123,
                         0xFE00, 0xFF00, 0xFF46, 0xFF80, 0xFFFE, 0xFFFF};
    //                            0100 4000 8000 9FFF A000 C000 D800 E123 FE00 FF00 FF46 FF80 FFFE FFFF
    const bool mono_ext[] =      {1,   1,   0,   0,   1,   1,   1,   1,   1,   1,   0,   0,   0,   1};
    const bool mono_video[] =    {0,   0,   1,   1,   0,   0,   0,   0,   1,   1,   0,   0,   0,   1};
    const bool col_ext[] =       {1,   1,   0,   0,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0};
    const bool col_video[] =     {0,   0,   1,   1,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0};
    const bool col_work[] =      {0,   0,   0,   0,   0,   1,   1,   1,   0,   0,   0,   0,   0,   0};
    struct Case {
        Variant v;
        u8 source;
        const bool* expected;
    } cases[] = {
        {Variant::Mono, 0x00, mono_ext},         {Variant::Mono, 0x40, mono_ext},
        {Variant::Mono, 0xA0, mono_ext},         {Variant::Mono, 0xC1, mono_ext},
        {Variant::Mono, 0xE3, mono_ext},         {Variant::Mono, 0x80, mono_video},
        {Variant::Mono, 0x9F, mono_video},       {Variant::ColourNative, 0x00, col_ext},
        {Variant::ColourNative, 0xA0, col_ext},  {Variant::ColourNative, 0x80, col_video},
        {Variant::ColourNative, 0xC1, col_work}, {Variant::ColourCompat, 0xC1, col_work},
        {Variant::ColourNative, 0xFE, col_work},
    };
    for (const Case& k : cases) {
        auto ctx = make_context(k.v);
        PZContext* c = ctx.get();
        c->dma.active = 1;
        c->dma.active_source_high = k.source;
        // A different pending source shows the check follows active_source_high while a transfer
        // runs.
        c->dma.source_high = 0x55;  // ignored while a transfer runs
        for (size_t i = 0; i < std::size(addrs); ++i) {
            EXPECT_EQ(pz_oam_dma_blocks_cpu_addr(c, addrs[i]), k.expected[i])
                << "model " << int(k.v) << " source " << std::hex << int(k.source) << " addr " << addrs[i];
        }
    }
    EXPECT_FALSE(pz_oam_dma_blocks_cpu_addr(nullptr, 0xC000));
}

TEST_F(DmaTest, StartDelayBlocksOnlyInItsLastFourCycles) {
    auto ctx = make_context(Variant::ColourNative);
    PZContext* c = ctx.get();
    // The write starts an 8-cycle delay: after 3 cycles 5 remain and C000 is free; after one more,
    // 4 remain and the work RAM source blocks C000, which reads 0xFF, but not ROM.
    pz_write8(c, 0xFF46, 0xC1);
    EXPECT_FALSE(pz_oam_dma_blocks_cpu_addr(c, 0xC000));
    pz_tick(c, 3);
    EXPECT_FALSE(pz_oam_dma_blocks_cpu_addr(c, 0xC000));  // delay 5
    pz_tick(c, 1);
    EXPECT_TRUE(pz_oam_dma_blocks_cpu_addr(c, 0xC000));  // delay 4
    EXPECT_FALSE(pz_oam_dma_blocks_cpu_addr(c, 0x0100));
    EXPECT_EQ(pz_read8(c, 0xC000), 0xFF);
}

TEST_F(DmaTest, ColourWorkRamSourceBlocksOnlyWorkRam) {
    CartridgeSpec spec;
    Cartridge cart(spec);
    cart.put(0x0200, {0x12});
    auto ctx = make_context(Variant::ColourNative, &cart.bytes());
    PZContext* c = ctx.get();
    c->wram[0x0010] = 0x34;
    c->vram[0x0010] = 0x56;
    pz_write8(c, 0xFF46, 0xC1);
    // 28 cycles in, work RAM reads 0xFF and ROM reads normally, and the write to C010 is lost,
    // since the read after the transfer still finds 0x34.
    pz_tick(c, 8 + 20);
    EXPECT_EQ(pz_read8(c, 0xC010), 0xFF);
    EXPECT_EQ(pz_read8(c, 0x0200), 0x12);
    pz_write8(c, 0xC010, 0x99);  // dropped
    pz_tick(c, 640);
    EXPECT_EQ(pz_read8(c, 0xC010), 0x34);
}

TEST_F(DmaTest, MonochromeBlockedReadReturnsLastCopiedByte) {
    CartridgeSpec spec;
    Cartridge cart(spec);
    cart.put(0x0200, {0x12});
    auto ctx = make_context(Variant::Mono, &cart.bytes());
    PZContext* c = ctx.get();
    fill_wram_pattern(c, 0xC100);
    pz_write8(c, 0xFF46, 0xC1);
    // At 4 cycles the last four delay cycles block with nothing copied, so 0xFF; at 10 the copy is
    // 2 cycles in with progress 0, still 0xFF; at 48 progress is 10 and the read returns byte 9, 9
    // ^ 0xA5, while FF00 reads 0xFF.
    pz_tick(c, 4);
    EXPECT_EQ(pz_read8(c, 0x0200), 0xFF);  // last 4 delay cycles: blocked, nothing copied
    pz_tick(c, 4 + 2);
    EXPECT_EQ(c->dma.progress, 0);
    EXPECT_EQ(pz_read8(c, 0x0200), 0xFF);
    pz_tick(c, 2 + 4 * 9);
    ASSERT_EQ(c->dma.progress, 10);
    EXPECT_EQ(pz_read8(c, 0x0200), static_cast<u8>(9 ^ 0xA5));
    EXPECT_EQ(pz_read8(c, 0xFF00), 0xFF);
    pz_tick(c, 640);
    EXPECT_EQ(pz_read8(c, 0x0200), 0x12);
}

TEST_F(DmaTest, EchoSourcePages) {
    for (Variant v : {Variant::Mono, Variant::ColourNative}) {
        auto ctx = make_context(v);
        PZContext* c = ctx.get();
        fill_wram_pattern(c, 0xC300);
        // With source E3 the monochrome model copies the C300 work RAM page, while the colour
        // model fills OAM with 0xFF.
        pz_write8(c, 0xFF46, 0xE3);
        pz_tick(c, 8 + 640);
        for (u32 k = 0; k < 160; ++k) {
            EXPECT_EQ(c->oam[k], v == Variant::Mono ? static_cast<u8>(k ^ 0xA5) : 0xFF) << k;
        }
    }
}

TEST_F(DmaTest, SourceReadPath) {
    CartridgeSpec spec;
    spec.type = 0x03;
    spec.ram_code = 0x03;  // 32 KiB
    spec.rom_size = 0x10000;
    Cartridge cart(spec);
    cart.put(0x0123, {0x11});
    cart.put(0x4000 * 2 + 0x0456, {0x22});
    auto ctx = make_context(Variant::ColourNative, &cart.bytes());
    PZContext* c = ctx.get();
    // Banked sources: ROM bank 2 through the 0x2000 write; video RAM, cartridge RAM and work RAM
    // banks are set directly, each stored at bank * bank size, e.g. work RAM bank 3 at 3 * 0x1000.
    pz_write8(c, 0x2000, 0x02);  // ROM bank 2
    c->vram[0x2000 + 0x10] = 0x33;
    c->vram_bank = 1;
    c->eram[0x2000 + 0x20] = 0x44;
    c->ram_bank = 1;
    c->wram[0x0030] = 0x55;
    c->wram[3 * 0x1000 + 0x40] = 0x66;
    c->wram_bank = 3;

    EXPECT_EQ(pz_direct_read_dma_source(c, 0x0123), 0x11);
    EXPECT_EQ(pz_direct_read_dma_source(c, 0x4456), 0x22);
    EXPECT_EQ(pz_direct_read_dma_source(c, 0x8010), 0x33);
    EXPECT_EQ(pz_direct_read_dma_source(c, 0xA020), 0xFF) << "RAM not enabled";
    c->ram_enabled = 1;
    EXPECT_EQ(pz_direct_read_dma_source(c, 0xA020), 0x44);
    EXPECT_EQ(pz_direct_read_dma_source(c, 0xC030), 0x55);
    EXPECT_EQ(pz_direct_read_dma_source(c, 0xD040), 0x66);
    // E000 and F000 mirror C000 and D000, including the selected bank 3; FE00 and FFFF read 0xFF.
    EXPECT_EQ(pz_direct_read_dma_source(c, 0xE030), 0x55);
    EXPECT_EQ(pz_direct_read_dma_source(c, 0xF040), 0x66);
    EXPECT_EQ(pz_direct_read_dma_source(c, 0xFE00), 0xFF);
    EXPECT_EQ(pz_direct_read_dma_source(c, 0xFFFF), 0xFF);
    // Bank 7 would start at 7 * 0x2000 = 0xE000, past the 0x8000 bytes of cartridge RAM, so the
    // read gives 0xFF.
    c->ram_bank = 7;  // beyond the 32 KiB
    EXPECT_EQ(pz_direct_read_dma_source(c, 0xA020), 0xFF);
}

namespace {

void set_hdma_registers(PZContext* c, u16 source, u16 dest) {
    pz_write8(c, 0xFF51, static_cast<u8>(source >> 8));
    pz_write8(c, 0xFF52, static_cast<u8>(source));
    pz_write8(c, 0xFF53, static_cast<u8>(dest >> 8));
    pz_write8(c, 0xFF54, static_cast<u8>(dest));
}

}  // namespace

TEST_F(DmaTest, HdmaGeneralPurposeCopiesAndStallsTheCpu) {
    for (bool ds : {false, true}) {
        auto ctx = make_context(Variant::ColourNative);
        PZContext* c = ctx.get();
        c->ryx_double_speed = ds ? 1 : 0;
        fill_wram_pattern(c, 0xC200);
        set_hdma_registers(c, 0xC200, 0x8100);
        const u32 c0 = c->cycles;
        // Bit 7 clear selects the immediate copy; the low bits give 0x03 + 1 = 4 blocks of 16, so
        // 64 bytes and 4 * 32 cycles at either speed.
        pz_write8(c, 0xFF55, 0x03);
        for (u32 i = 0; i < 64; ++i) EXPECT_EQ(c->vram[0x100 + i], static_cast<u8>(i ^ 0xA5)) << i;
        EXPECT_EQ(c->vram[0x140], 0);
        EXPECT_EQ(c->cycles - c0, 4u * 32u);
        EXPECT_EQ(pz_read8(c, 0xFF55), 0xFF);
        EXPECT_EQ(c->hdma.source, 0xC240);
        EXPECT_EQ(c->hdma.dest, 0x8140);
        // The registers hold the advanced addresses; the destination high byte reads back as 0x01
        // while hdma.dest is 0x8140.
        EXPECT_EQ(c->io[0x51], 0xC2);
        EXPECT_EQ(c->io[0x52], 0x40);
        EXPECT_EQ(c->io[0x53], 0x01);
        EXPECT_EQ(c->io[0x54], 0x40);
    }
}

TEST_F(DmaTest, HdmaHblankStatusThroughTransferAndCancel) {
    auto ctx = make_context(Variant::ColourNative);
    PZContext* c = ctx.get();
    fill_wram_pattern(c, 0xC200);
    set_hdma_registers(c, 0xC200, 0x8000);
    // 0x81 requests two blocks in HBlank mode; FF55 reads the remaining blocks minus one, 0x01,
    // with bit 7 clear while active, and nothing is copied before the first HBlank step.
    pz_write8(c, 0xFF55, 0x81);
    EXPECT_EQ(pz_read8(c, 0xFF55), 0x01);
    EXPECT_EQ(c->vram[0], 0);
    c->pending_cycles = 0;
    tevo_hdma_hblank(c);
    EXPECT_EQ(pz_read8(c, 0xFF55), 0x00);
    EXPECT_EQ(c->vram[0x0F], static_cast<u8>(0x0F ^ 0xA5));
    // Each HBlank step copies 16 bytes and adds a 32-cycle stall to pending_cycles.
    EXPECT_EQ(c->pending_cycles, 32);
    tevo_hdma_hblank(c);
    EXPECT_EQ(pz_read8(c, 0xFF55), 0xFF);
    EXPECT_EQ(c->vram[0x1F], static_cast<u8>(0x1F ^ 0xA5));
    EXPECT_EQ(c->pending_cycles, 64);
    tevo_hdma_hblank(c);  // finished: nothing more
    EXPECT_EQ(c->vram[0x20], 0);
    EXPECT_EQ(c->pending_cycles, 64);

    // Cancel with five blocks left.
    pz_write8(c, 0xFF55, 0x87);
    for (int i = 0; i < 3; ++i) tevo_hdma_hblank(c);
    EXPECT_EQ(pz_read8(c, 0xFF55), 0x04);
    // Writing 0 mid-transfer cancels: FF55 then reads bit 7 set plus the remaining count minus
    // one, 0x84 for five blocks, and later steps copy nothing.
    pz_write8(c, 0xFF55, 0x00);
    EXPECT_EQ(pz_read8(c, 0xFF55), 0x84);
    EXPECT_EQ(c->io[0x55], 0x84);
    const u16 dest = c->hdma.dest;
    tevo_hdma_hblank(c);
    EXPECT_EQ(c->hdma.dest, dest) << "a cancelled transfer copies nothing";
}

TEST_F(DmaTest, HdmaHblankStepSkippedWhileHaltedOrStopped) {
    auto ctx = make_context(Variant::ColourNative);
    PZContext* c = ctx.get();
    set_hdma_registers(c, 0xC200, 0x8000);
    pz_write8(c, 0xFF55, 0x81);
    // Both halted and stop_mode_active make the step a no-op: no block is used and no stall is
    // added.
    c->halted = 1;
    tevo_hdma_hblank(c);
    EXPECT_EQ(c->hdma.blocks_remaining, 2);
    c->halted = 0;
    c->stop_mode_active = 1;
    tevo_hdma_hblank(c);
    EXPECT_EQ(c->hdma.blocks_remaining, 2);
    EXPECT_EQ(c->pending_cycles, 0);
}

TEST_F(DmaTest, HdmaStopsAtEndOfVideoRam) {
    auto ctx = make_context(Variant::ColourNative);
    PZContext* c = ctx.get();
    fill_wram_pattern(c, 0xC200);
    // Four blocks are requested, but only the one ending at 0x9FFF fits; the copy stops there
    // after 32 cycles and reports itself finished.
    set_hdma_registers(c, 0xC200, 0x9FF0);
    const u32 c0 = c->cycles;
    pz_write8(c, 0xFF55, 0x03);
    EXPECT_EQ(c->cycles - c0, 32u);
    EXPECT_EQ(c->vram[0x1FFF], static_cast<u8>(0x0F ^ 0xA5));
    EXPECT_EQ(c->hdma.blocks_remaining, 0);
    EXPECT_EQ(pz_read8(c, 0xFF55), 0xFF);
}

TEST_F(DmaTest, HdmaOnlyInColourNative) {
    for (Variant v : {Variant::Mono, Variant::ColourCompat}) {
        auto ctx = make_context(v);
        PZContext* c = ctx.get();
        const u32 c0 = c->cycles;
        // Outside the colour-native model, starting does nothing, and the HBlank step ignores even
        // a forced HBlank state.
        pz_hdma_start(c, 0x03);
        EXPECT_EQ(c->cycles, c0);
        EXPECT_EQ(c->hdma.blocks_remaining, 0);
        EXPECT_EQ(pz_hdma_status_read(c), 0xFF);
        c->hdma.hblank_mode = 1;
        c->hdma.blocks_remaining = 2;
        tevo_hdma_hblank(c);
        EXPECT_EQ(c->hdma.blocks_remaining, 2);
    }
}

TEST_F(DmaTest, HdmaBlocksInVramBankOne) {
    auto ctx = make_context(Variant::ColourNative);
    PZContext* c = ctx.get();
    fill_wram_pattern(c, 0xC200);
    // With video RAM bank 1 selected, the block lands 0x2000 into vram and bank 0 stays zero.
    pz_write8(c, 0xFF4F, 0x01);
    set_hdma_registers(c, 0xC200, 0x8000);
    pz_write8(c, 0xFF55, 0x00);
    EXPECT_EQ(c->vram[0x2000 + 5], static_cast<u8>(5 ^ 0xA5));
    EXPECT_EQ(c->vram[5], 0);
}
