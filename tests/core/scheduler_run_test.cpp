// The run loop and single stepping with real guest code (interpreted), and the lazy
// sound batch against the sound unit.
#include <gtest/gtest.h>

#include "core/bus.h"
#include "core/scheduler.h"
#include "exec/page_dispatch.h"
#include "scheduler_fixture.h"

using namespace pztest;

namespace {

class SchedulerRunTest : public CoreFlagsTest {};

ContextPtr code_context(const std::vector<u8>& code, u16 at = 0x0150) {
    Cartridge cart;
    cart.put(at, code);
    auto ctx = make_context(Variant::Mono, &cart.bytes());
    ctx->pc = at;
    ctx->sp = 0xDFF0;
    return ctx;
}

u16 stacked(PZContext* c) { return static_cast<u16>(pz_read8(c, c->sp) | pz_read8(c, static_cast<u16>(c->sp + 1)) << 8); }

}  // namespace

TEST_F(SchedulerRunTest, RunLoopReachesGuestCodeThroughThePageDispatchers) {
    // pz_step goes through the linked dispatch set. Referencing its table here also
    // makes the static link pull that set in before the runtime that calls it.
    EXPECT_NE(varnolt_page_dispatchers[0x01], nullptr);
    EXPECT_EQ(varnolt_page_dispatchers[0x80], nullptr);
}

TEST_F(SchedulerRunTest, EiNopThenServiceThroughTheRunLoop) {
    // EI; NOP; NOP ... with the timer interrupt already pending.
    auto ctx = code_context({0xFB, 0x00, 0x00, 0x00, 0x00});
    PZContext* c = ctx.get();
    c->io[0x80] = 0x04;
    c->io[0x0F] = 0x04;
    c->ime = 0;
    pz_run_cycles(c, 8);  // EI and the NOP that yields
    EXPECT_EQ(c->pc, 0x0152);
    EXPECT_EQ(c->ime, 1);
    pz_run_cycles(c, 4);  // serves before anything else runs
    EXPECT_EQ(c->sp, 0xDFEE);
    EXPECT_EQ(stacked(c), 0x0152);
    EXPECT_EQ(c->io[0x0F] & 0x04, 0);
    EXPECT_GE(c->pc, 0x0050);
    EXPECT_LT(c->pc, 0x0058);
}

TEST_F(SchedulerRunTest, HaltBugRepeatsTheNextByte) {
    // HALT; INC A; JR -2 with IME clear and an interrupt pending.
    auto ctx = code_context({0x76, 0x3C, 0x18, 0xFE});
    PZContext* c = ctx.get();
    c->a = 0x10;
    c->ime = 0;
    c->io[0x80] = 0x04;
    c->io[0x0F] = 0x04;
    pz_debug_step(c, 1);  // HALT
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(c->halt_bug, 1);
    EXPECT_EQ(c->pc, 0x0151);
    pz_debug_step(c, 1);  // INC A fetched without advancing pc
    EXPECT_EQ(c->halt_bug, 0);
    EXPECT_EQ(c->pc, 0x0151);
    pz_debug_step(c, 1);  // INC A again
    EXPECT_EQ(c->a, 0x12);
    EXPECT_EQ(c->pc, 0x0152);
}

TEST_F(SchedulerRunTest, StepReturnsSystemCyclesOfTheDispatch) {
    // The dispatch loop runs until a yield: here the budget after the second NOP.
    auto ctx = code_context({0x00, 0x00, 0x00, 0x18, 0xFD});  // NOP; NOP; NOP; JR -3
    PZContext* c = ctx.get();
    c->run_start_cycles = c->cycles;
    c->run_budget = 8;
    EXPECT_EQ(pz_step(c), 8u);
    EXPECT_EQ(c->pc, 0x0152);
    c->run_budget = 0;
}

TEST_F(SchedulerRunTest, BudgetEndsAfterTheInstructionThatUsedItUp) {
    auto ctx = code_context({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0xFE});
    PZContext* c = ctx.get();
    c->run_budget = 0;
    EXPECT_EQ(pz_run_cycles(c, 6), 8u);
    EXPECT_EQ(c->pc, 0x0152);
    EXPECT_EQ(c->run_budget, 0u);
}

TEST_F(SchedulerRunTest, HaltWithImeClearWakesWithoutService) {
    // HALT; INC A; JR -2 with IME clear: the timer wakes it, nothing is served.
    auto ctx = code_context({0x76, 0x3C, 0x18, 0xFE});
    PZContext* c = ctx.get();
    c->a = 0;
    c->ime = 0;
    c->io[0x80] = 0x04;
    c->io[0x0F] = 0x00;
    pz_write8(c, 0xFF07, 0x05);
    pz_write8(c, 0xFF05, 0xFE);
    c->div_counter = 0;
    for (int i = 0; i < 50 && !(c->a); ++i) {
        c->frame_done = 0;
        pz_run_cycles(c, 16);
    }
    EXPECT_EQ(c->a, 1);
    EXPECT_EQ(c->sp, 0xDFF0);
    EXPECT_EQ(c->io[0x0F] & 0x04, 0x04);
    EXPECT_EQ(c->halt_bug, 0);
}

namespace {

class SoundBatchTest : public CoreFlagsTest {};

}  // namespace

TEST_F(SoundBatchTest, BatchOpensAtCurrentDividerAndFlushesAtSamplePoint) {
    auto ctx = make_context(Variant::Mono, nullptr, true);
    PZContext* c = ctx.get();
    ASSERT_NE(c->apu, nullptr);
    pz_write8(c, 0xFF26, 0x80);
    c->div_counter = 0x1230;
    pz_tick(c, 4);
    if (c->audio_pending_cycles != 0) {
        EXPECT_EQ(c->audio_pending_div, 0x1230);
        EXPECT_EQ(c->audio_pending_cycles, 4u);
    }
    // Never more than one sample's worth is held back.
    for (int i = 0; i < 1000; ++i) {
        pz_tick(c, 4);
        ASSERT_LE(c->audio_pending_cycles, 100u);
    }
    tevo_audio_sync(c);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
    EXPECT_EQ(c->audio_cycles_until_sample, 0u);
}

TEST_F(SoundBatchTest, PoweredOffUnitKeepsItsSampleClock) {
    // A powered-off unit still produces (silent) samples, so its batch stays open and
    // the output keeps its pace.
    auto ctx = make_context(Variant::Mono, nullptr, true);
    PZContext* c = ctx.get();
    pz_write8(c, 0xFF26, 0x00);
    c->div_counter = 0x4440;
    pz_tick(c, 4);
    EXPECT_EQ(c->audio_pending_cycles, 4u);
    EXPECT_EQ(c->audio_pending_div, 0x4440);
    for (int i = 0; i < 1000; ++i) pz_tick(c, 4);
    EXPECT_LT(c->audio_pending_cycles, 100u);  // flushed at each sample point
}

TEST_F(SoundBatchTest, SpeedSwitchFlushesTheOpenBatch) {
    auto ctx = make_context(Variant::ColourNative, nullptr, true);
    PZContext* c = ctx.get();
    pz_write8(c, 0xFF26, 0x80);
    pz_tick(c, 4);
    ASSERT_NE(c->audio_pending_cycles, 0u);
    pz_write8(c, 0xFF4D, 0x01);
    pz_stop(c);
    EXPECT_EQ(c->ryx_double_speed, 1);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
    pz_tick(c, 4);
    EXPECT_EQ(c->audio_pending_double_speed, 1);
}

TEST_F(SoundBatchTest, EagerModeLeavesNoBatch) {
    auto ctx = make_context(Variant::Mono, nullptr, true);
    PZContext* c = ctx.get();
    tevo_force_eager_audio = 1;
    pz_write8(c, 0xFF26, 0x80);
    for (int i = 0; i < 10; ++i) pz_tick(c, 4);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
}

TEST_F(SoundBatchTest, DivWriteFlushesBatchFirst) {
    auto ctx = make_context(Variant::Mono, nullptr, true);
    PZContext* c = ctx.get();
    pz_write8(c, 0xFF26, 0x80);
    pz_tick(c, 4);
    ASSERT_NE(c->audio_pending_cycles, 0u);
    pz_write8(c, 0xFF04, 0);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
}
