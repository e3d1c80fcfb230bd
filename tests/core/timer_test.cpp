// Divider and timer: the arithmetic path against the per-cycle reference, the TIMA
// reload window, DIV and TAC writes by model.
#include <gtest/gtest.h>

#include <random>

#include "core/bus.h"
#include "core/scheduler.h"
#include "core/timer.h"
#include "scheduler_fixture.h"

using namespace pztest;

namespace {

// A bare context holding only what the timer touches.
struct TimerBox {
    // Heap context whose io points at the box's own 129-byte array, so index 0x80 is the last
    // valid one.
    std::unique_ptr<PZContext> ctx = std::make_unique<PZContext>();
    u8 io[129] = {};
    TimerBox() { ctx->io = io; }
};

struct TimerImage {
    u16 div;
    u8 reload;
    u8 div_byte, tima, tma, tac, iflag;
    // Defaulted equality lets ASSERT_EQ compare images, and the operator<< below prints them on
    // failure.
    bool operator==(const TimerImage&) const = default;
};

TimerImage image(const PZContext* c) {
    return {c->div_counter, c->tima_reload_state, c->io[0x04], c->io[0x05], c->io[0x06], c->io[0x07], c->io[0x0F]};
}

std::ostream& operator<<(std::ostream& os, const TimerImage& t) {
    return os << "div=" << t.div << " reload=" << int(t.reload) << " ff04=" << int(t.div_byte) << " tima=" << int(t.tima)
              << " tma=" << int(t.tma) << " tac=" << int(t.tac) << " if=" << int(t.iflag);
}

class TimerTest : public CoreFlagsTest {};

}  // namespace

TEST_F(TimerTest, ArithmeticPathMatchesScalarOnRandomStates) {
    std::mt19937 rng(0x7131u);
    // Zero is weighted as four entries of twelve. The others are countdown values 1 to 4 and
    // post-reload values 0x81 to 0x84.
    const u8 reload_states[] = {0, 0, 0, 0, 1, 2, 3, 4, 0x81, 0x82, 0x83, 0x84};
    // The two boxes are reused across trials; every field the timer reads is overwritten at the
    // start of each trial.
    TimerBox fast, slow;
    for (int trial = 0; trial < 3000; ++trial) {
        PZContext* a = fast.ctx.get();
        a->div_counter = static_cast<u16>(rng());
        a->tima_reload_state = reload_states[rng() % std::size(reload_states)];
        // Bias TIMA towards the top so overflows are common.
        a->io[0x05] = (rng() % 2) ? static_cast<u8>(0xF0 + rng() % 16) : static_cast<u8>(rng());
        a->io[0x06] = static_cast<u8>(rng());
        a->io[0x07] = static_cast<u8>(rng());
        a->io[0x0F] = static_cast<u8>(rng() & 0x1F);
        a->io[0x04] = static_cast<u8>(rng());
        PZContext* b = slow.ctx.get();
        b->div_counter = a->div_counter;
        b->tima_reload_state = a->tima_reload_state;
        // The whole io array is copied, so both contexts start identical, including FF04.
        std::memcpy(slow.io, fast.io, sizeof(fast.io));
        TimerImage start = image(a);

        for (int step = 0; step < 4; ++step) {
            u32 n;
            switch (rng() % 4) {
                case 0: n = rng() % 9; break;             // around the reload window
                case 1: n = rng() % 300; break;
                case 2: n = 4 * (rng() % 64); break;       // whole instructions
                default: n = rng() % 10001; break;
            }
            pz_timer_tick(a, n);
            pz_timer_tick_scalar(b, n);
            ASSERT_EQ(image(a), image(b)) << "trial " << trial << " step " << step << " n=" << n << " from " << start;
        }
    }
}

TEST_F(TimerTest, ForcedScalarFlagTakesReferencePath) {
    TimerBox a, b;
    a.io[0x07] = b.io[0x07] = 0x05;
    a.io[0x05] = b.io[0x05] = 0xFE;
    // With the flag set, pz_timer_tick must reproduce the scalar result exactly; the flag is
    // cleared before the reference call.
    tevo_force_scalar_timer = 1;
    pz_timer_tick(a.ctx.get(), 1000);
    tevo_force_scalar_timer = 0;
    pz_timer_tick_scalar(b.ctx.get(), 1000);
    EXPECT_EQ(image(a.ctx.get()), image(b.ctx.get()));
}

TEST_F(TimerTest, Ff04RefreshedOnEveryExit) {
    // Each case ends the arithmetic path at a different exit; FF04 must follow.
    struct Case {
        u8 tac, tima;
        u16 div;
        u32 n;
    } cases[] = {
        {0x00, 0x00, 0x00F0, 0x20},  // timer off
        {0x04, 0x00, 0x00F0, 0x20},  // before the next edge
        {0x05, 0x10, 0x00F0, 0x200}, // edges without overflow
        {0x05, 0xFF, 0x00FF, 0x01},  // ends exactly on the overflow
        {0x05, 0xFF, 0x00FF, 0x03},  // inside the reload window
        {0x05, 0xFF, 0x00FF, 0x400}, // through the window and on
        {0x05, 0x00, 0x1234, 0},     // zero cycles
    };
    for (const Case& c : cases) {
        TimerBox box;
        PZContext* ctx = box.ctx.get();
        box.io[0x07] = c.tac;
        box.io[0x05] = c.tima;
        // FF04 starts stale at 0x5A, so any exit that forgets to refresh it shows up as a mismatch
        // with div_counter >> 8.
        box.io[0x04] = 0x5A;
        ctx->div_counter = c.div;
        pz_timer_tick(ctx, c.n);
        EXPECT_EQ(box.io[0x04], ctx->div_counter >> 8) << "tac " << int(c.tac) << " n " << c.n;
    }
}

TEST_F(TimerTest, OverflowReloadWindow) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->io[0x0F] = 0;
    pz_write8(c, 0xFF07, 0x05);
    pz_write8(c, 0xFF06, 0x42);
    pz_write8(c, 0xFF05, 0xFF);
    c->div_counter = 0x000F;

    // TAC 0x05 counts on bit 3. 0x000F + 1 = 0x0010 makes bit 3 fall, so TIMA 0xFF wraps to 0 and
    // the reload countdown starts at 4.
    pz_timer_tick(c, 1);  // bit 3 falls: overflow
    EXPECT_EQ(c->io[0x05], 0x00);
    EXPECT_EQ(c->tima_reload_state, 4);
    for (int i = 0; i < 3; ++i) {
        pz_timer_tick(c, 1);
        EXPECT_EQ(pz_read8(c, 0xFF05), 0x00);
        EXPECT_EQ(c->io[0x0F] & 0x04, 0);
    }
    pz_timer_tick(c, 1);  // fourth cycle after the overflow: reload and interrupt
    EXPECT_EQ(c->io[0x05], 0x42);
    EXPECT_EQ(c->io[0x0F] & 0x04, 0x04);
    // After the reload the state holds 0x84, the window in which TIMA writes are ignored and TMA
    // writes are copied through.
    EXPECT_EQ(c->tima_reload_state, 0x84);

    pz_write8(c, 0xFF05, 0x99);  // ignored right after the reload
    EXPECT_EQ(c->io[0x05], 0x42);
    pz_write8(c, 0xFF06, 0x77);  // TMA lands in TIMA too
    EXPECT_EQ(c->io[0x05], 0x77);
    // 4 cycles end that window, and the state returns to 0.
    pz_timer_tick(c, 4);
    EXPECT_EQ(c->tima_reload_state, 0);
    pz_write8(c, 0xFF05, 0x99);
    EXPECT_EQ(c->io[0x05], 0x99);
}

TEST_F(TimerTest, TimaWriteDuringCountdownCancelsReload) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->io[0x0F] = 0;
    pz_write8(c, 0xFF07, 0x05);
    pz_write8(c, 0xFF06, 0x42);
    pz_write8(c, 0xFF05, 0xFF);
    c->div_counter = 0x000F;
    // 2 cycles put the countdown mid-window: the overflow at 0x0010, then one more cycle.
    pz_timer_tick(c, 2);
    ASSERT_NE(c->tima_reload_state, 0);
    pz_write8(c, 0xFF05, 0x10);
    // The write cancelled the reload, so 8 more cycles (divider 0x0011 to 0x0019) bring no reload,
    // no interrupt and no falling edge of bit 3.
    pz_timer_tick(c, 8);
    EXPECT_EQ(c->io[0x05], 0x10);
    EXPECT_EQ(c->io[0x0F] & 0x04, 0);
    EXPECT_EQ(c->tima_reload_state, 0);
}

TEST_F(TimerTest, DivWriteIncrementsTimaOnlyWhenSelectedBitHigh) {
    for (bool bit_high : {false, true}) {
        auto ctx = make_context(Variant::Mono);
        PZContext* c = ctx.get();
        pz_write8(c, 0xFF07, 0x05);
        pz_write8(c, 0xFF05, 0x20);
        // 0x1238 has bit 3 set and 0x1230 does not. The reset to 0 (whatever byte is written)
        // makes it fall only in the first case, so TIMA goes 0x20 -> 0x21.
        c->div_counter = bit_high ? 0x1238 : 0x1230;
        pz_write8(c, 0xFF04, 0xAB);
        EXPECT_EQ(c->div_counter, 0);
        EXPECT_EQ(pz_read8(c, 0xFF04), 0);
        EXPECT_EQ(c->io[0x05], bit_high ? 0x21 : 0x20);
    }
}

TEST_F(TimerTest, DivWriteOverflowStartsReload) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    pz_write8(c, 0xFF07, 0x05);
    pz_write8(c, 0xFF05, 0xFF);
    // Bit 3 is set, so the reset makes it fall and TIMA 0xFF overflows into the same countdown of
    // 4 that a normal edge starts.
    c->div_counter = 0x0008;
    pz_write8(c, 0xFF04, 0);
    EXPECT_EQ(c->io[0x05], 0);
    EXPECT_EQ(c->tima_reload_state, 4);
}

TEST_F(TimerTest, TacWriteGlitchByModel) {
    struct Case {
        Variant variant;
        u8 to;
        u8 expected_tima;
    } cases[] = {
        {Variant::Mono, 0x04, 0x11},          // bit 3 -> bit 9 (clear): falls on both models
        {Variant::ColourNative, 0x04, 0x11},
        {Variant::ColourCompat, 0x04, 0x11},
        {Variant::Mono, 0x00, 0x11},          // disabling: only the monochrome model sees it
        {Variant::ColourNative, 0x00, 0x10},
        {Variant::ColourCompat, 0x00, 0x10},
    };
    for (const Case& k : cases) {
        auto ctx = make_context(k.variant);
        PZContext* c = ctx.get();
        // Switching from TAC 0x05 (bit 3, high) to 0x04 (bit 9, low) drops the selected input on
        // every model. Switching to 0x00 does so only on the monochrome model: 0x10 -> 0x11 there,
        // unchanged on the colour ones.
        c->div_counter = 0x0008;  // bit 3 set, bit 9 clear
        pz_write8(c, 0xFF07, 0x05);
        pz_write8(c, 0xFF05, 0x10);
        pz_write8(c, 0xFF07, k.to);
        EXPECT_EQ(c->io[0x05], k.expected_tima) << "model " << int(k.variant) << " to " << int(k.to);
        EXPECT_EQ(c->io[0x07], k.to);
    }
}

TEST_F(TimerTest, EnablingJustAfterEdgeCountsIt) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    pz_write8(c, 0xFF07, 0x00);
    pz_write8(c, 0xFF05, 0x10);
    // With a divider of 0x0010, bit 3 fell one cycle ago, and enabling the timer now still counts
    // that edge.
    c->div_counter = 0x0010;  // bit 3 fell in the cycle just past
    pz_write8(c, 0xFF07, 0x05);
    EXPECT_EQ(c->io[0x05], 0x11);
    c->div_counter = 0x0011;  // two cycles ago: no count
    pz_write8(c, 0xFF07, 0x00);
    pz_write8(c, 0xFF07, 0x05);
    EXPECT_EQ(c->io[0x05], 0x11);
}

TEST_F(TimerTest, ThousandCyclesAsOneTickOrSingleCycles) {
    // From 0x00 the 62 edges in 1000 cycles never overflow. From 0xF0 they pass several overflows
    // and reloads to TMA 0xE0, and one long tick must match 1000 single cycles in both cases.
    for (u8 tima : {u8{0x00}, u8{0xF0}}) {
        TimerBox a, b;
        a.io[0x07] = b.io[0x07] = 0x05;
        a.io[0x05] = b.io[0x05] = tima;
        a.io[0x06] = b.io[0x06] = 0xE0;
        pz_timer_tick(a.ctx.get(), 1000);
        for (int i = 0; i < 1000; ++i) pz_timer_tick(b.ctx.get(), 1);
        EXPECT_EQ(image(a.ctx.get()), image(b.ctx.get()));
    }
}
