// The run loop and interrupt service together with a running picture unit: the
// benchmark idle skip straight to VBlank, and OAM corruption by the pushes of an
// interrupt service.
#include <gtest/gtest.h>

#include <array>

#include "core/bus.h"
#include "core/oam_bug.h"
#include "core/scheduler.h"
#include "scheduler_fixture.h"
#include "video/ppu.h"

using namespace pztest;

namespace {

class ReviewScheduler : public CoreFlagsTest {};

// Halted with only VBlank enabled in benchmark mode: one idle tick takes the machine
// from the start of a frame to line 144, dot 0.
TEST_F(ReviewScheduler, BenchmarkIdleReachesVblankInOneTick) {
    Cartridge cart;
    auto ctx = make_context(Variant::Mono, &cart.bytes());
    PZContext* c = ctx.get();
    ASSERT_NE(c->ppu, nullptr);
    ASSERT_TRUE(c->io[0x40] & 0x80);
    // Run to the start of a frame (VBlank ends, line 0).
    c->ime = 0;
    c->io[0x80] = 0x00;
    c->halted = 1;
    for (int i = 0; i < 200000 && !(c->ppu->line == 0 && c->ppu->mode == 2 && c->ppu->mode_cycles == 0); ++i)
        pz_tick(c, 4);
    ASSERT_EQ(c->ppu->line, 0);
    ASSERT_EQ(c->ppu->mode_cycles, 0u);
    c->frame_done = 0;
    c->stopped = 0;
    c->io[0x0F] = 0;
    c->io[0x80] = 0x01;
    tevo_benchmark_fast_tick_enabled = 1;
    const u32 ran = pz_run_cycles(c, 0);
    EXPECT_EQ(ran, 65664u);
    EXPECT_EQ(c->ppu->line, 144);
    EXPECT_EQ(c->ppu->mode, 1);
    EXPECT_EQ(c->ppu->mode_cycles, 0u);
    EXPECT_TRUE(c->frame_done);
    EXPECT_TRUE(c->io[0x0F] & 0x01);
}

// The two pushes of an interrupt service go through the bus with the OAM-corruption
// check: with SP in OAM while the monochrome unit scans OAM they scramble rows; the
// colour model is left alone.
TEST_F(ReviewScheduler, InterruptPushesIntoOamCorruptOnTheMonochromeModel) {
    for (Variant v : {Variant::Mono, Variant::ColourNative}) {
        Cartridge cart;
        auto ctx = make_context(v, &cart.bytes());
        PZContext* c = ctx.get();
        ASSERT_NE(c->ppu, nullptr);
        // Start of a visible line's OAM scan.
        for (int i = 0; i < 200000 && !(c->ppu->line == 5 && c->ppu->mode == 2 && c->ppu->mode_cycles == 0); ++i)
            pz_tick(c, 4);
        ASSERT_EQ(c->ppu->line, 5);
        std::array<u8, 160> before{};
        for (int i = 0; i < 160; ++i) before[i] = c->oam[i] = static_cast<u8>(i * 37 + 11);
        c->sp = 0xFE10;
        c->pc = 0x1234;
        c->ime = 1;
        c->io[0x80] = 0x04;
        c->io[0x0F] = 0x04;
        const u32 c0 = c->cycles;
        pz_handle_interrupts(c);
        EXPECT_EQ(c->cycles - c0, 20u);
        EXPECT_EQ(c->pc, 0x0050);
        EXPECT_EQ(c->sp, 0xFE0E);
        bool changed = false;
        for (int i = 0; i < 160; ++i) changed = changed || c->oam[i] != before[i];
        if (v == Variant::Mono)
            EXPECT_TRUE(changed);
        else
            EXPECT_FALSE(changed);
    }
}

}  // namespace
