// Interrupt service, RETI, HALT with the HALT bug, STOP and the speed switch, the run
// loop's idling while halted and its budget, single stepping and the frame reset.
#include <gtest/gtest.h>

#include "core/bus.h"
#include "core/cpu.h"
#include "core/scheduler.h"
#include "scheduler_fixture.h"
#include "video/ppu.h"

using namespace pztest;

namespace {

// Inherits the flag reset in SetUp and TearDown, so a test that turns on benchmark idling cannot
// carry it into the next test.
class SchedulerInterruptTest : public CoreFlagsTest {};

// Reads the word at sp through the bus, low byte first: bytes 0x02 at sp and 0x02 at sp+1 give
// 0x0202.
u16 stacked(PZContext* c, u16 sp) { return static_cast<u16>(pz_read8(c, sp) | pz_read8(c, static_cast<u16>(sp + 1)) << 8); }

}  // namespace

TEST_F(SchedulerInterruptTest, EiThenNopServesAfterTheNop) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->sp = 0xDFF0;
    c->io[0x80] = 0x04;
    c->io[0x0F] = 0x04;
    c->pc = 0x0200;
    // EI
    c->ime_pending = 1;
    c->pc = 0x0201;
    // The tick that ends EI must not yield yet: the pending enable only takes hold after the
    // instruction that follows it.
    pz_tick(c, 4);
    ASSERT_EQ(c->stopped, 0);
    // NOP
    c->pc = 0x0202;
    // The tick ending the NOP applies the enable and, with IE and IF sharing the timer bit, sets
    // stopped; it is cleared next so the service can be seen setting it again.
    pz_tick(c, 4);
    ASSERT_EQ(c->stopped, 1);
    c->stopped = 0;

    const u32 c0 = c->cycles;
    pz_handle_interrupts(c);
    // A service costs 20 cycles, pushes the address of the instruction after the NOP (SP DFF0 to
    // DFEE) and jumps to 0x40 + 8 × bit, here bit 2 for 0x0050.
    EXPECT_EQ(c->cycles - c0, 20u);
    EXPECT_EQ(c->pc, 0x0050);
    EXPECT_EQ(c->sp, 0xDFEE);
    EXPECT_EQ(stacked(c, 0xDFEE), 0x0202);
    EXPECT_EQ(c->io[0x0F] & 0x1F, 0x00);
    EXPECT_EQ(c->ime, 0);
    EXPECT_EQ(c->stopped, 1);
}

// The lowest set bit of IE & IF wins and only that bit leaves IF: pending 0x1C picks bit 2, vector
// 0x0050, and leaves 0x18. Each service also clears halted.
TEST_F(SchedulerInterruptTest, PriorityAndVectors) {
    struct Case {
        u8 pending;
        u16 vector;
        u8 if_after;
    } cases[] = {
        {0x1F, 0x0040, 0x1E}, {0x1E, 0x0048, 0x1C}, {0x1C, 0x0050, 0x18}, {0x18, 0x0058, 0x10}, {0x10, 0x0060, 0x00},
    };
    for (const Case& k : cases) {
        auto ctx = make_context(Variant::Mono);
        PZContext* c = ctx.get();
        c->sp = 0xDFF0;
        c->ime = 1;
        c->halted = 1;
        c->io[0x80] = 0x1F;
        c->io[0x0F] = k.pending;
        pz_handle_interrupts(c);
        EXPECT_EQ(c->pc, k.vector);
        EXPECT_EQ(c->io[0x0F] & 0x1F, k.if_after);
        EXPECT_EQ(c->halted, 0);
    }
}

// Neither IME clear nor an IE with no bit in common with IF (0x01 against 0x04) may cost a cycle
// or move pc.
TEST_F(SchedulerInterruptTest, NothingServedWithoutImeOrEnable) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->io[0x0F] = 0x04;
    c->io[0x80] = 0x04;
    c->ime = 0;
    const u32 c0 = c->cycles;
    pz_handle_interrupts(c);
    EXPECT_EQ(c->cycles, c0);
    c->ime = 1;
    c->io[0x80] = 0x01;
    pz_handle_interrupts(c);
    EXPECT_EQ(c->cycles, c0);
    EXPECT_EQ(c->pc, 0x0100);
}

// With SP at 0x0000 the first push lands on 0xFFFF, so pc's high byte becomes IE. 0x02 then shares
// no bit with IF, the service ends at 0x0000 and IF keeps 0x04; 0x04 still picks the timer. Either
// way the full 20 cycles are spent.
TEST_F(SchedulerInterruptTest, HighBytePushOverIeCancelsOrRedirects) {
    struct Case {
        u16 pc;
        u16 vector;
        u8 if_after;
    } cases[] = {
        {0x0200, 0x0000, 0x04},  // IE becomes 0x02: nothing left, CANCELLED, IF untouched
        {0x0400, 0x0050, 0x00},  // IE becomes 0x04: the timer is still served
    };
    for (const Case& k : cases) {
        auto ctx = make_context(Variant::Mono);
        PZContext* c = ctx.get();
        c->sp = 0x0000;
        c->pc = k.pc;
        c->ime = 1;
        c->io[0x80] = 0x04;
        c->io[0x0F] = 0x04;
        const u32 c0 = c->cycles;
        pz_handle_interrupts(c);
        EXPECT_EQ(c->cycles - c0, 20u);
        EXPECT_EQ(c->pc, k.vector);
        EXPECT_EQ(c->io[0x0F] & 0x1F, k.if_after);
        EXPECT_EQ(c->io[0x80], k.pc >> 8);
        EXPECT_EQ(c->stopped, 1);
        EXPECT_EQ(c->ime, 0);
    }
}

// From SP 0xFF11 the high byte goes to 0xFF10 and the low byte to 0xFF0F. The vector is still
// 0x0050 because the interrupt was chosen from IF before the push cleared it.
TEST_F(SchedulerInterruptTest, LowBytePushOverIfUsesIfBeforeTheWrite) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->sp = 0xFF11;
    c->pc = 0x1200;  // the low byte 00 lands on IF and clears it
    c->ime = 1;
    c->io[0x80] = 0x04;
    c->io[0x0F] = 0x04;
    pz_handle_interrupts(c);
    EXPECT_EQ(c->pc, 0x0050);
    EXPECT_EQ(c->io[0x0F] & 0x1F, 0x00);
}

// VBlank and timer are both pending, so VBlank is served first. RETI must pop 0x0345, set IME and
// set stopped so the loop can serve the timer, which then pushes 0x0345 again.
TEST_F(SchedulerInterruptTest, RetiReturnsEnablesAndYieldsForTheNextInterrupt) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->sp = 0xDFF0;
    c->pc = 0x0345;
    c->ime = 1;
    c->io[0x80] = 0x05;
    c->io[0x0F] = 0x05;  // VBlank and timer
    pz_handle_interrupts(c);
    ASSERT_EQ(c->pc, 0x0040);
    c->stopped = 0;
    tevo_timed_reti(c);
    EXPECT_EQ(c->pc, 0x0345);
    EXPECT_EQ(c->ime, 1);
    EXPECT_EQ(c->stopped, 1) << "the timer is still pending";
    pz_handle_interrupts(c);
    EXPECT_EQ(c->pc, 0x0050);
    EXPECT_EQ(stacked(c, c->sp), 0x0345);
}

TEST_F(SchedulerInterruptTest, HaltStates) {
    struct Case {
        u8 ime, ie, iflag;
        u8 halted, halt_bug;
    } cases[] = {
        {1, 0x04, 0x04, 1, 0},  // served by the run loop
        {1, 0x00, 0x00, 1, 0},
        {0, 0x04, 0x00, 1, 0},
        {0, 0x04, 0x04, 0, 1},  // HALT bug: the next byte is fetched twice
        {0, 0x04, 0x14, 0, 1},
        {0, 0xE0, 0xE0, 1, 0},  // only the five interrupt bits count
    };
    // Each case expects HALT to leave pc at the given address and spend exactly the given 4
    // cycles.
    for (const Case& k : cases) {
        auto ctx = make_context(Variant::Mono);
        PZContext* c = ctx.get();
        c->ime = k.ime;
        c->io[0x80] = k.ie;
        c->io[0x0F] = k.iflag;
        // halt_bug starts as the opposite of the expected value, so each case shows HALT writes it
        // rather than leaving it alone.
        c->halt_bug = 1 - k.halt_bug;
        const u32 c0 = c->cycles;
        tevo_execute_halt(c, 0x0301, 4);
        EXPECT_EQ(c->pc, 0x0301);
        EXPECT_EQ(c->halted, k.halted) << int(k.ime) << " " << int(k.ie) << " " << int(k.iflag);
        EXPECT_EQ(c->halt_bug, k.halt_bug);
        EXPECT_EQ(c->cycles - c0, 4u);
    }
}

TEST_F(SchedulerInterruptTest, HaltDuringOamDmaReadsRegistersNotTheBlockedBus) {
    // On the monochrome model a running transfer makes bus reads of FFFF and FF0F give
    // 0xFF; HALT must still see that nothing is pending.
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->ime = 0;
    c->io[0x80] = 0x01;
    c->io[0x0F] = 0x00;
    // After the write and 8 cycles the transfer is running, and a bus read of FFFF already gives
    // 0xFF.
    pz_write8(c, 0xFF46, 0xC1);
    pz_tick(c, 8);
    ASSERT_EQ(c->dma.active, 1);
    ASSERT_EQ(pz_read8(c, 0xFFFF), 0xFF);
    // Read through the bus, IE and IF would both be 0xFF and share a bit, wrongly taking the
    // HALT-bug path; the expected result needs the register values.
    tevo_execute_halt(c, 0x0301, 4);
    EXPECT_EQ(c->halted, 1);
    EXPECT_EQ(c->halt_bug, 0);
}

TEST_F(SchedulerInterruptTest, StopSwitchesSpeedOnlyInColourNative) {
    struct Case {
        Variant v;
        bool switches;
    } cases[] = {{Variant::ColourNative, true}, {Variant::ColourCompat, false}, {Variant::Mono, false}};
    for (const Case& k : cases) {
        auto ctx = make_context(k.v);
        PZContext* c = ctx.get();
        // With the switch bit armed, only the colour native model changes speed and clears the bit
        // instead of entering STOP mode; the other variants keep the bit and stay in STOP.
        c->io[0x4D] = 0x01;
        pz_stop(c);
        EXPECT_EQ(c->stopped, 1);
        EXPECT_EQ(c->ryx_double_speed, k.switches ? 1 : 0);
        EXPECT_EQ(c->stop_mode_active, k.switches ? 0 : 1);
        EXPECT_EQ(c->io[0x4D] & 1, k.switches ? 0 : 1);
    }
    // A null context is accepted; the test only requires that the call returns.
    pz_stop(nullptr);
}

TEST_F(SchedulerInterruptTest, StopModeEndsOnJoypadLineOrPendingInterrupt) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    EXPECT_FALSE(pz_stop_should_resume(c));  // not in STOP mode
    EXPECT_FALSE(pz_stop_should_resume(nullptr));
    pz_stop(c);
    // Lines are active low: 0x0F is all released, 0x0E holds one d-pad line low and ends STOP.
    u8 pads[2] = {0x0F, 0x0F};
    c->joypad_source = pads;
    pz_write8(c, 0xFF00, 0x20);  // select the d-pad
    c->io[0x0F] = 0;
    c->io[0x80] = 0;
    EXPECT_FALSE(pz_stop_should_resume(c));
    pads[0] = 0x0E;
    EXPECT_TRUE(pz_stop_should_resume(c));
    pads[0] = 0x0F;
    c->io[0x80] = 0x10;
    // A bit common to IE and IF ends STOP even though IME is clear.
    c->io[0x0F] = 0x10;  // pending, whatever IME
    EXPECT_TRUE(pz_stop_should_resume(c));
    // pads is a local array, so the pointer is dropped before the context outlives it.
    c->joypad_source = nullptr;
}

TEST_F(SchedulerInterruptTest, StopModeRunsClockInFourCycleSteps) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    u8 pads[2] = {0x0F, 0x0F};
    c->joypad_source = pads;
    // 0x30 selects neither group, so no pressed line can end STOP during the run.
    pz_write8(c, 0xFF00, 0x30);
    c->io[0x80] = 0;
    pz_stop(c);
    const u32 ran = pz_run_cycles(c, 1002);
    // The loop advances in 4-cycle steps, so a budget of 1002 runs 1004; a finished frame can end
    // the run sooner, hence the guard.
    if (!c->frame_done) EXPECT_EQ(ran, 1004u);  // 4-cycle steps, not clamped to the budget
    EXPECT_EQ(c->stop_mode_active, 1);
    c->joypad_source = nullptr;
}

// Budgets of 1, 3, 1001 and 1003 check that idling while halted is cut to the exact budget, and
// that pz_run_cycles restores run_budget and run_start_cycles afterwards.
TEST_F(SchedulerInterruptTest, HaltedRunNeverCrossesTheBudget) {
    for (Variant v : {Variant::Mono, Variant::ColourNative}) {
        for (u32 budget : {1u, 3u, 4u, 1000u, 1001u, 1003u, 5000u}) {
            auto ctx = make_context(v);
            PZContext* c = ctx.get();
            c->halted = 1;
            c->io[0x80] = 0x00;
            c->run_budget = 77;
            c->run_start_cycles = 1234;
            const u32 ran = pz_run_cycles(c, budget);
            if (!c->frame_done) EXPECT_EQ(ran, budget);
            EXPECT_LE(ran, budget);
            EXPECT_EQ(c->run_budget, 77u);
            EXPECT_EQ(c->run_start_cycles, 1234u);
            EXPECT_EQ(c->halted, 1);
        }
    }
}

// A finished frame makes any budget, including 0, return without running.
TEST_F(SchedulerInterruptTest, RunWithFrameDoneReturnsAtOnce) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->frame_done = 1;
    EXPECT_EQ(pz_run_cycles(c, 0), 0u);
    EXPECT_EQ(pz_run_cycles(c, 500), 0u);
}

TEST_F(SchedulerInterruptTest, HaltedRunServesTheInterruptThatWakesIt) {
    // The timer overflows while halted with IME set: the run loop idles up to it, then
    // serves it with the address after HALT on the stack.
    Cartridge cart;  // all NOPs
    auto ctx = make_context(Variant::Mono, &cart.bytes());
    PZContext* c = ctx.get();
    c->sp = 0xDFF0;
    c->pc = 0x0400;
    c->halted = 1;
    c->io[0x80] = 0x04;
    c->io[0x0F] = 0x00;
    pz_write8(c, 0xFF07, 0x05);
    pz_write8(c, 0xFF05, 0xFF);
    c->div_counter = 0;
    c->ime = 1;
    // Runs of 4 cycles until the overflow wakes and services the halted CPU; the bound of 100
    // keeps a failure from hanging the test.
    for (int i = 0; i < 100 && c->halted; ++i) {
        c->frame_done = 0;
        pz_run_cycles(c, 4);
    }
    ASSERT_EQ(c->halted, 0);
    EXPECT_EQ(c->sp, 0xDFEE);
    EXPECT_EQ(stacked(c, c->sp), 0x0400);
    EXPECT_EQ(c->io[0x0F] & 0x04, 0);
    // The rest of a 4-cycle run may execute NOPs at the vector, so pc only has to lie inside the
    // timer's slot.
    EXPECT_GE(c->pc, 0x0050);
    EXPECT_LT(c->pc, 0x0058);
}

TEST_F(SchedulerInterruptTest, IdleLengthTable) {
    struct Case {
        const char* what;
        Variant v;
        bool bench;
        u8 ie, tac;
        u32 mode, mode_cycles;
        u8 line;
        u32 budget;
        u32 expected;
    } cases[] = {
        {"oam search end", Variant::Mono, false, 0, 0xF8, 2, 10, 5, 0, 68},
        {"hblank end", Variant::Mono, false, 0, 0xF8, 0, 0, 5, 0, 204},
        {"hblank last dots", Variant::Mono, false, 0, 0xF8, 0, 203, 5, 0, 4},
        {"drawing", Variant::Mono, false, 0, 0xF8, 3, 30, 5, 0, 4},
        {"vblank line", Variant::Mono, false, 0, 0xF8, 1, 100, 150, 0, 356},
        {"line 153 start", Variant::Mono, false, 0, 0xF8, 1, 2, 153, 0, 4},
        {"budget clamp", Variant::Mono, false, 0, 0xF8, 2, 0, 5, 50, 48},
        {"budget below 4", Variant::Mono, false, 0, 0xF8, 2, 0, 5, 3, 3},
        {"timer on", Variant::Mono, false, 0, 0xFD, 2, 0, 5, 0, 4},
        {"colour model", Variant::ColourNative, false, 0, 0xF8, 2, 0, 5, 0, 4},
        {"bench to vblank", Variant::Mono, true, 0x01, 0xF8, 2, 0, 0, 0, 65664},
        {"bench from vblank", Variant::Mono, true, 0x01, 0xF8, 1, 0, 144, 0, 70224},
        {"bench hblank", Variant::Mono, true, 0x01, 0xF8, 0, 4, 10, 0, (65664 - (10 * 456 + 80 + 172 + 4)) & ~3u},
        {"bench other irqs", Variant::Mono, true, 0x03, 0xF8, 2, 10, 5, 0, 68},
    };
    for (const Case& k : cases) {
        auto ctx = make_context(k.v);
        PZContext* c = ctx.get();
        ASSERT_NE(c->ppu, nullptr);
        tevo_benchmark_fast_tick_enabled = k.bench ? 1 : 0;
        // LCDC bit 7 stays set so the picture unit runs, and the fixed mode lengths make each line
        // sum to 456.
        c->io[0x40] = 0x91;
        c->io[0x80] = k.ie;
        c->io[0x0F] = 0;
        c->io[0x07] = k.tac;
        c->ppu->mode = k.mode;
        c->ppu->mode_cycles = k.mode_cycles;
        c->ppu->mode3_dots = 172;
        c->ppu->hblank_dots = 204;
        c->ppu->line = k.line;
        EXPECT_EQ(pz_idle_length(c, k.budget, c->cycles), k.expected) << k.what;
    }
}

// A halted single step must spend 4 cycles, stay halted and leave debug_step as it found it.
TEST_F(SchedulerInterruptTest, DebugStepWhileHaltedTicksFour) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->halted = 1;
    c->io[0x80] = 0;
    c->debug_step = 0;
    EXPECT_EQ(pz_debug_step(c, 1), 4u);
    EXPECT_EQ(c->halted, 1);
    EXPECT_EQ(c->debug_step, 0);
}

// A reset with no frame_cycles is not counted as a frame; once cycles have run, it counts one
// frame and clears the per-frame counters and the unit's frame_ready.
TEST_F(SchedulerInterruptTest, ResetFrameCountsAndClears) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->completed_frames = 5;
    c->frame_cycles = 0;
    c->frame_done = 0;
    pz_reset_frame(c);
    EXPECT_EQ(c->completed_frames, 5u) << "nothing ran: not a frame";
    c->frame_cycles = 100;
    c->frame_fallbacks = 3;
    c->lcd_off_cycles = 9;
    c->lcd_transitions = 2;
    c->lcd_spans = 1;
    c->first_fallback_address = 0x1234;
    c->last_fallback_bank = 2;
    c->interp_instr = 7;
    c->interp_cycles = 28;
    c->ppu->frame_ready = 1;
    pz_reset_frame(c);
    EXPECT_EQ(c->completed_frames, 6u);
    EXPECT_EQ(c->frame_cycles, 0u);
    EXPECT_EQ(c->frame_fallbacks, 0u);
    EXPECT_EQ(c->lcd_off_cycles, 0u);
    EXPECT_EQ(c->lcd_transitions, 0u);
    EXPECT_EQ(c->lcd_spans, 0u);
    EXPECT_EQ(c->first_fallback_address, 0);
    EXPECT_EQ(c->last_fallback_bank, 0);
    EXPECT_EQ(c->interp_instr, 0u);
    EXPECT_EQ(c->interp_cycles, 0u);
    EXPECT_EQ(c->ppu->frame_ready, 0);
}
