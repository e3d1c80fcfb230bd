// pz_tick: speed halving, counters, budget, yield test, EI promotion, the pending
// stall flush, the benchmark paths, the instruction limit and chunk invariance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "core/bus.h"
#include "core/cpu.h"
#include "core/dma.h"
#include "core/scheduler.h"
#include "core/timer.h"
#include "scheduler_fixture.h"
#include "video/ppu.h"

using namespace pztest;

namespace {

// Fixture for pz_tick. Several tests set globals such as tevo_instruction_limit,
// tevo_benchmark_fast_tick_enabled and tevo_trace_enabled directly and read tevo_instruction_count
// back.
class SchedulerTickTest : public CoreFlagsTest {};

}  // namespace

TEST_F(SchedulerTickTest, DoubleSpeedHalvesAndCarriesOddCycle) {
    auto ctx = make_context(Variant::ColourNative);
    PZContext* c = ctx.get();
    c->ryx_double_speed = 1;
    const u32 c0 = c->cycles;
    // In double speed the tick is given CPU cycles, and c->cycles counts system cycles, so 4 CPU
    // cycles advance it by 2.
    pz_tick(c, 4);
    EXPECT_EQ(c->cycles - c0, 2u);
    pz_tick(c, 4);
    EXPECT_EQ(c->cycles - c0, 4u);
    const u16 div0 = c->div_counter;
    // After the two 4-cycle ticks nothing is carried. Three 1-cycle ticks then advance c->cycles
    // by 0, 1 and 0: a lone odd cycle waits in ryx_system_cycle_remainder until a second one pairs
    // with it, so one cycle is left carried at the end.
    const u32 expected[] = {0, 1, 0};
    for (u32 step : expected) {
        const u32 before = c->cycles;
        pz_tick(c, 1);
        EXPECT_EQ(c->cycles - before, step);
    }
    EXPECT_EQ(c->ryx_system_cycle_remainder & 1, 1);
    EXPECT_EQ(static_cast<u16>(c->div_counter - div0), 3u);  // the timer runs on CPU cycles
}

TEST_F(SchedulerTickTest, CountersAndLcdOffCycles) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    const u64 total0 = c->total_cycles;
    const u32 frame0 = c->frame_cycles;
    c->lcd_off = 1;
    c->lcd_off_cycles = 0;
    c->total_lcd_off_cycles = 10;
    // While lcd_off is set, both off counters grow with the tick. lcd_off_cycles goes 0 -> 12 and
    // total_lcd_off_cycles goes 10 -> 22, alongside total_cycles and frame_cycles.
    pz_tick(c, 12);
    EXPECT_EQ(c->total_cycles - total0, 12u);
    EXPECT_EQ(c->frame_cycles - frame0, 12u);
    EXPECT_EQ(c->lcd_off_cycles, 12u);
    EXPECT_EQ(c->total_lcd_off_cycles, 22u);
}

TEST_F(SchedulerTickTest, BudgetRaisesStopped) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->run_start_cycles = c->cycles;
    c->run_budget = 10;
    // The budget is measured from run_start_cycles: 8 cycles are under 10 and leave the run going.
    pz_tick(c, 8);
    EXPECT_EQ(c->stopped, 0);
    // 8 + 4 = 12 cycles since run_start_cycles passes the budget of 10, so stopped is raised.
    pz_tick(c, 4);
    EXPECT_EQ(c->stopped, 1);
}

TEST_F(SchedulerTickTest, ZeroTickCountsYieldsAndPromotesButMovesNothing) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    // A high limit leaves room for the single instruction this zero-cycle tick counts, with no
    // risk of reaching the limit.
    tevo_instruction_limit = 1000;
    c->ime = 1;
    // io[0x80] and io[0x0F] share bit 0x04 and IME is on, so an interrupt can be served. The tick
    // must raise stopped, even though it moves no cycles, no divider and no timer.
    c->io[0x80] = 0x04;
    c->io[0x0F] = 0x04;
    c->ime_pending = 1;
    const u32 c0 = c->cycles;
    const u16 div0 = c->div_counter;
    pz_tick(c, 0);
    EXPECT_EQ(tevo_instruction_count, 1u);
    EXPECT_EQ(c->stopped, 1);
    EXPECT_EQ(c->ime, 1);
    EXPECT_EQ(c->ime_pending, 0);
    EXPECT_EQ(c->cycles, c0);
    EXPECT_EQ(c->div_counter, div0);
}

TEST_F(SchedulerTickTest, EiPromotedAfterItsOwnYieldTest) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->io[0x80] = 0x04;
    c->io[0x0F] = 0x04;
    c->ime = 0;
    c->ime_pending = 1;  // EI
    // EI's own tick runs the yield test while IME is still 0, so the pending interrupt does not
    // stop it; only afterwards is ime_pending promoted into ime.
    pz_tick(c, 4);
    EXPECT_EQ(c->stopped, 0) << "EI itself must not yield";
    EXPECT_EQ(c->ime, 1);
    // Now IME is 1 and bit 0x04 is both enabled and requested, so this tick yields.
    pz_tick(c, 4);  // the following instruction
    EXPECT_EQ(c->stopped, 1);
}

TEST_F(SchedulerTickTest, FrameDoneRaisesStopped) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    c->frame_done = 1;
    pz_tick(c, 4);
    EXPECT_EQ(c->stopped, 1);
}

TEST_F(SchedulerTickTest, PendingStallCyclesAreWorkedOff) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    const u32 c0 = c->cycles;
    // Stall cycles queued in pending_cycles are added on top of the tick: 32 + 4 = 36. The tick
    // also clears the queue and the flushing flag and moves last_sync_cycles to the new counter.
    c->pending_cycles = 32;
    pz_tick(c, 4);
    EXPECT_EQ(c->cycles - c0, 36u);
    EXPECT_EQ(c->pending_cycles, 0);
    EXPECT_EQ(c->flushing_pending, 0);
    EXPECT_EQ(c->last_sync_cycles, c->cycles);

    // pz_sync works them off too, whatever the tick.
    c->pending_cycles = 64;
    pz_sync(c);
    // 36 from the first part plus the 64 flushed by pz_sync.
    EXPECT_EQ(c->cycles - c0, 100u);
    EXPECT_EQ(c->last_sync_cycles, c->cycles);
}

TEST_F(SchedulerTickTest, BenchmarkFastPathKeepsDividerAndDefersPictureUnit) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    // TAC 0xF8 has bit 2 clear, so the timer is off and nothing stops 4-cycle ticks from taking
    // the fast path.
    tevo_benchmark_fast_tick_enabled = 1;
    tevo_instruction_limit = 1000000;
    c->cycles = 0x1000;
    c->last_sync_cycles = 0x1000;
    c->div_counter = 0;
    c->io[0x07] = 0xF8;
    for (int i = 0; i < 100; ++i) pz_tick(c, 4);
    EXPECT_EQ(c->cycles, 0x1000u + 400u);
    // 100 ticks of 4 put 400 on the divider, and FF04 mirrors its high byte: 400 >> 8 = 1.
    EXPECT_EQ(c->div_counter, 400u);
    EXPECT_EQ(c->io[0x04], 400u >> 8);
    EXPECT_EQ(tevo_instruction_count, 0u) << "benchmark paths never count instructions";
    EXPECT_EQ(c->last_sync_cycles, 0x1000u) << "no catch-up inside a 1,024-cycle block";
    for (int i = 0; i < 200; ++i) pz_tick(c, 4);
    EXPECT_EQ(c->cycles, 0x1000u + 1200u);
    // From 0x1000, the counter reaches 0x1400 on one of the 4-cycle ticks. That tick leaves the
    // fast path because (cycles + 4) & 0x3FC is 0, and it syncs because 0x1400 & 0x3FF = 0 is
    // below 4. No later tick up to 0x14B0 crosses another boundary.
    EXPECT_EQ(c->last_sync_cycles, 0x1400u) << "catch-up when the counter crosses a multiple of 1,024";
}

TEST_F(SchedulerTickTest, BenchmarkReducedPathRunsTimerAndServesInterrupts) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    tevo_benchmark_fast_tick_enabled = 1;
    c->cycles = 0x100;
    c->last_sync_cycles = 0x100;
    // With the timer enabled (TAC 0x05), every tick goes down the reduced path, and the timer is
    // stepped there.
    pz_write8(c, 0xFF07, 0x05);
    pz_write8(c, 0xFF05, 0x00);
    c->div_counter = 0;
    pz_tick(c, 4);
    pz_tick(c, 12);
    // 16 cycles from a divider of 0 give one falling edge of the counted bit, so TIMA goes 0 -> 1.
    EXPECT_EQ(c->io[0x05], 1);
    EXPECT_EQ(c->stopped, 0);
    c->ime = 1;
    c->io[0x80] = 0x01;
    c->io[0x0F] = 0x01;
    // A servable interrupt on this path forces a catch-up, so the picture unit is synced to the
    // counter, and it raises stopped.
    pz_tick(c, 4);
    EXPECT_EQ(c->stopped, 1);
    EXPECT_EQ(c->last_sync_cycles, c->cycles);
}

TEST_F(SchedulerTickTest, InstructionLimitEndsProcessAfterCallback) {
    auto run = [] {
        auto ctx = make_context(Variant::Mono);
        // With a limit of 3, one of the ten ticks reaches it. The expected exit code 0 and the
        // hook's text show that the tick ran the callback and ended the process itself; reaching
        // exit(3) would fail the expectation.
        tevo_instruction_limit = 3;
        tevo_instruction_count = 0;
        tevo_instruction_limit_callback = [] { std::fputs("summary hook\n", stderr); };
        for (int i = 0; i < 10; ++i) pz_tick(ctx.get(), 4);
        std::fputs("not reached\n", stderr);
        std::exit(3);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "summary hook");
}

TEST_F(SchedulerTickTest, TraceLineEveryTenThousandCycles) {
    auto ctx = make_context(Variant::Mono);
    PZContext* c = ctx.get();
    tevo_trace_enabled = 1;
    c->cycles = 0x40000000u;  // far from any earlier test's last line
    c->last_sync_cycles = c->cycles;
    ::testing::internal::CaptureStderr();
    // The first tick prints one line with the starting counter, 0x40000000 = 1073741824.
    pz_tick(c, 4);
    // 2000 more ticks add 8000 cycles, which stays under 10,000, so no second line may appear.
    for (int i = 0; i < 2000; ++i) pz_tick(c, 4);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[TICK] Cycles: 1073741824, PC: 0x0100, IME: 0, IF: 0xE1, IE: 0x00\n"), std::string::npos) << err;
    size_t lines = 0;
    for (size_t p = err.find("[TICK] "); p != std::string::npos; p = err.find("[TICK] ", p + 1)) ++lines;
    EXPECT_EQ(lines, 1u);
}

namespace {

// Snapshot of every piece of state pz_tick steps outside the picture unit: divider and timer,
// serial, OAM DMA, HDMA, the system counter with its odd-cycle carry, OAM contents and the clock
// chip.
struct UnitImage {
    u16 div;
    u8 reload, tima, iflag, div_byte;
    PZSerialState serial;
    u8 sb, sc;
    PZDmaState dma;
    PZHdmaState hdma;
    u32 cycles;
    u8 remainder;
    u8 oam[160];
    PZRtcState rtc;
};

// The structs are copied whole; OAM is copied as its 160 bytes.
UnitImage unit_image(const PZContext* c) {
    UnitImage u{};
    u.div = c->div_counter;
    u.reload = c->tima_reload_state;
    u.tima = c->io[0x05];
    u.iflag = c->io[0x0F];
    u.div_byte = c->io[0x04];
    u.serial = c->serial;
    u.sb = c->io[0x01];
    u.sc = c->io[0x02];
    u.dma = c->dma;
    u.hdma = c->hdma;
    u.cycles = c->cycles;
    u.remainder = c->ryx_system_cycle_remainder;
    std::memcpy(u.oam, c->oam, 160);
    u.rtc = c->rtc;
    return u;
}

// Only the listed members of the serial, DMA, HDMA and clock structs are compared. `what` tags
// every failure with the speed mode under test.
void expect_same(const UnitImage& a, const UnitImage& b, const char* what) {
    EXPECT_EQ(a.div, b.div) << what;
    EXPECT_EQ(a.reload, b.reload) << what;
    EXPECT_EQ(a.tima, b.tima) << what;
    EXPECT_EQ(a.iflag, b.iflag) << what;
    EXPECT_EQ(a.div_byte, b.div_byte) << what;
    EXPECT_EQ(a.serial.active, b.serial.active) << what;
    EXPECT_EQ(a.serial.cycles_remaining, b.serial.cycles_remaining) << what;
    EXPECT_EQ(a.sb, b.sb) << what;
    EXPECT_EQ(a.sc, b.sc) << what;
    EXPECT_EQ(a.dma.active, b.dma.active) << what;
    EXPECT_EQ(a.dma.pending, b.dma.pending) << what;
    EXPECT_EQ(a.dma.progress, b.dma.progress) << what;
    EXPECT_EQ(a.dma.cycles_remaining, b.dma.cycles_remaining) << what;
    EXPECT_EQ(a.dma.start_delay, b.dma.start_delay) << what;
    EXPECT_EQ(a.hdma.source, b.hdma.source) << what;
    EXPECT_EQ(a.hdma.dest, b.hdma.dest) << what;
    EXPECT_EQ(a.hdma.blocks_remaining, b.hdma.blocks_remaining) << what;
    EXPECT_EQ(a.hdma.active, b.hdma.active) << what;
    EXPECT_EQ(a.hdma.hblank_mode, b.hdma.hblank_mode) << what;
    EXPECT_EQ(a.cycles, b.cycles) << what;
    EXPECT_EQ(a.remainder, b.remainder) << what;
    EXPECT_EQ(0, std::memcmp(a.oam, b.oam, 160)) << what;
    EXPECT_EQ(a.rtc.s, b.rtc.s) << what;
    EXPECT_EQ(a.rtc.last_time, b.rtc.last_time) << what;
}

// A clock cartridge, timer at 16 cycles per count near overflow, a serial transfer,
// an OAM DMA from work RAM and an HBlank HDMA waiting: every unit pz_tick drives.
ContextPtr busy_context(bool double_speed, const std::vector<uint8_t>& rom) {
    auto ctx = make_context(Variant::ColourNative, &rom);
    PZContext* c = ctx.get();
    // The picture unit is left out: its own timing is tested elsewhere, and this test
    // is about the units the scheduler steps itself.
    c->ryx_double_speed = double_speed ? 1 : 0;
    // Both contexts built here start with no carried odd cycle, so only the chunking differs
    // between them.
    c->ryx_system_cycle_remainder = 0;
    // 160 bytes at work RAM offset 0x100 serve as the OAM DMA source, which the write of 0xC1 to
    // FF46 below selects.
    for (int i = 0; i < 160; ++i) c->wram[0x100 + i] = static_cast<u8>(i * 7 + 3);
    pz_write8(c, 0xFF07, 0x05);
    // TMA 0xF0 and TIMA 0xF8 with 16 cycles per count: the first overflow comes after 8 counts
    // (128 cycles), and after that one every 16 counts (256 cycles).
    pz_write8(c, 0xFF06, 0xF0);
    pz_write8(c, 0xFF05, 0xF8);
    pz_write8(c, 0xFF01, 0x5A);
    pz_write8(c, 0xFF02, 0x81);
    pz_write8(c, 0xFF46, 0xC1);
    c->hdma.blocks_remaining = 3;
    c->hdma.hblank_mode = 1;
    // 700 cycles short of the 0x400000 that make one clock second. Both 9000 cycles in single
    // speed and 4500 in double speed pass that point, so rtc.s becomes 1.
    c->rtc.last_time = 0x400000 - 700;
    return ctx;
}

}  // namespace

TEST_F(SchedulerTickTest, ChunkInvarianceSingleAndDoubleSpeed) {
    CartridgeSpec spec;
    // Type 0x10 is a type the clock tests below run the clock for.
    spec.type = 0x10;
    spec.ram_code = 0x02;
    Cartridge cart(spec);
    std::mt19937 rng(42);
    for (bool ds : {false, true}) {
        auto whole = busy_context(ds, cart.bytes());
        auto split = busy_context(ds, cart.bytes());
        PZPpuState* ppu_whole = whole->ppu;
        PZPpuState* ppu_split = split->ppu;
        // The picture unit pointers are detached for the run, as the comment in busy_context
        // explains. They are put back afterwards so each context ends with its own.
        whole->ppu = nullptr;
        split->ppu = nullptr;
        const u32 total = 9000;  // covers the DMA, several TIMA overflows and the serial transfer
        pz_tick(whole.get(), total);
        u32 left = total;
        while (left) {
            // Chunks of 1 to 37 CPU cycles, including odd sizes, test the double-speed carry and
            // the timer edges at every alignment.
            u32 n = 1 + rng() % 37;
            if (n > left) n = left;
            pz_tick(split.get(), n);
            left -= n;
        }
        expect_same(unit_image(whole.get()), unit_image(split.get()), ds ? "double speed" : "single speed");
        // Beyond matching each other, the whole run must have finished the DMA and the serial
        // transfer and ticked one clock second.
        EXPECT_EQ(whole->dma.active, 0);
        EXPECT_EQ(whole->serial.active, 0);
        EXPECT_EQ(whole->rtc.s, 1);
        whole->ppu = ppu_whole;
        split->ppu = ppu_split;
    }
}

TEST_F(SchedulerTickTest, HblankHdmaStallsAreChunkInvariant) {
    // Three HBlank blocks with the picture unit running: the stall cycles are charged
    // at the next catch-up, so the end state must not depend on how the time was cut.
    std::mt19937 rng(5);
    for (bool ds : {false, true}) {
        ContextPtr runs[2] = {make_context(Variant::ColourNative), make_context(Variant::ColourNative)};
        for (ContextPtr& ctx : runs) {
            PZContext* c = ctx.get();
            c->ryx_double_speed = ds ? 1 : 0;
            for (int i = 0; i < 64; ++i) c->wram[0x200 + i] = static_cast<u8>(i + 1);
            // The writes to FF51 through FF54 give source 0xC200, where the work RAM bytes are
            // filled above, and VRAM destination 0x0100. The write of 0x82 to FF55 sets bit 7 for
            // HBlank mode with length (2 + 1) * 16 = 48 bytes, so three blocks.
            pz_write8(c, 0xFF51, 0xC2);
            pz_write8(c, 0xFF52, 0x00);
            pz_write8(c, 0xFF53, 0x01);
            pz_write8(c, 0xFF54, 0x00);
            pz_write8(c, 0xFF55, 0x82);
        }
        // In double speed this doubles the CPU cycles, so both modes cover 20 * 456 system cycles.
        const u32 total = 20 * 456 * (ds ? 2 : 1);  // out of the post-boot VBlank and 3 lines on
        const u32 start = runs[0]->cycles;
        pz_tick(runs[0].get(), total);
        u32 left = total;
        while (left) {
            // Chunks are whole instructions of 4 to 24 CPU cycles.
            u32 n = 4 * (1 + rng() % 6);
            if (n > left) n = left;
            pz_tick(runs[1].get(), n);
            left -= n;
        }
        // The final sync flushes any stall still in pending_cycles, so both runs end with their
        // counters comparable.
        for (ContextPtr& ctx : runs) pz_sync(ctx.get());
        const PZContext* a = runs[0].get();
        const PZContext* b = runs[1].get();
        EXPECT_EQ(a->hdma.blocks_remaining, 0);
        EXPECT_EQ(b->hdma.blocks_remaining, 0);
        EXPECT_EQ(a->hdma.dest, b->hdma.dest);
        EXPECT_EQ(a->cycles, b->cycles) << (ds ? "double" : "single");
        // 9120 system cycles from the ticks plus 3 blocks * 32 stall cycles = 9216.
        EXPECT_EQ(a->cycles - start, total / (ds ? 2 : 1) + 3 * 32) << "32 system cycles per block";
        EXPECT_EQ(a->pending_cycles, 0);
        EXPECT_EQ(b->pending_cycles, 0);
        EXPECT_EQ(0, std::memcmp(a->vram + 0x100, b->vram + 0x100, 48));
        // Source byte i holds i + 1, so the 48th byte copied is 48.
        EXPECT_EQ(a->vram[0x100 + 47], 48);
    }
}

namespace {

// The benchmark paths of pz_tick written the straightforward way: the 4-cycle fast path
// under its own conditions, else the reduced path with every unit stepped.
void reference_benchmark_tick(PZContext* c, u32 n) {
    // The benchmark paths carry no odd cycle, so the remainder is cleared on every tick.
    c->ryx_system_cycle_remainder = 0;
    if (n == 4 && !c->dma.pending && !c->dma.active && !c->serial.active && !(c->io[0x07] & 0x04) &&
        c->tima_reload_state == 0 && ((c->cycles + 4u) & 0x3FCu) != 0 && !pz_interrupt_can_be_served(c)) {
        // Fast path: only the counter and the divider move, and FF04 is refreshed from the
        // divider's high byte. Its conditions are: exactly 4 cycles, no DMA, no serial, timer off,
        // no TIMA reload under way, no servable interrupt, and cycles + 4 not landing on a
        // multiple of 1,024. For example, 0x13FC + 4 = 0x1400 masks to 0 and is sent to the
        // reduced path.
        pz_add_cycles(c, 4);
        c->div_counter = static_cast<u16>(c->div_counter + 4);
        c->io[0x04] = static_cast<u8>(c->div_counter >> 8);
    } else {
        pz_add_cycles(c, n);
        if (c->dma.pending || c->dma.active) pz_dma_tick(c, n);
        if (c->serial.active) pz_serial_tick(c, n);
        pz_timer_tick_scalar(c, n);
        // A catch-up is due when this tick crossed a multiple of 1,024, which shows as low ten
        // bits below n (e.g. 0x1402 after 4 cycles), or when an interrupt can be served. Only
        // after it are frame_done and interrupts tested for the yield.
        if ((c->cycles & 0x3FFu) < n || pz_interrupt_can_be_served(c)) {
            pz_sync(c);
            if (c->frame_done || pz_interrupt_can_be_served(c)) c->stopped = 1;
        }
    }
    // EI is promoted last, after the yield test, on both paths. The clock chip is not stepped and
    // no instruction is counted.
    if (c->ime_pending) {
        c->ime = 1;
        c->ime_pending = 0;
    }
}

void expect_same_machine(const PZContext* a, const PZContext* b) {
    // ASSERT_* ends the comparison at the first mismatch, so the caller checks HasFatalFailure.
    // DMA, serial and the picture unit state are compared byte for byte, and io over 0x81 bytes.
    ASSERT_EQ(a->cycles, b->cycles);
    ASSERT_EQ(a->total_cycles, b->total_cycles);
    ASSERT_EQ(a->frame_cycles, b->frame_cycles);
    ASSERT_EQ(a->last_sync_cycles, b->last_sync_cycles);
    ASSERT_EQ(a->lcd_off_cycles, b->lcd_off_cycles);
    ASSERT_EQ(a->stopped, b->stopped);
    ASSERT_EQ(a->ime, b->ime);
    ASSERT_EQ(a->ime_pending, b->ime_pending);
    ASSERT_EQ(a->pc, b->pc);
    ASSERT_EQ(a->div_counter, b->div_counter);
    ASSERT_EQ(a->tima_reload_state, b->tima_reload_state);
    ASSERT_EQ(a->frame_done, b->frame_done);
    ASSERT_EQ(0, std::memcmp(&a->dma, &b->dma, sizeof(a->dma)));
    ASSERT_EQ(0, std::memcmp(&a->serial, &b->serial, sizeof(a->serial)));
    ASSERT_EQ(0, std::memcmp(a->io, b->io, 0x81));
    ASSERT_EQ(0, std::memcmp(a->oam, b->oam, 0xA0));
    ASSERT_EQ(0, std::memcmp(a->ppu, b->ppu, sizeof(PZPpuState)));
}

}  // namespace

// The benchmark ticks and the jump's two ticks taken at once against the straightforward
// benchmark path over random sequences: timer on and off around overflows, 1,024-cycle
// boundaries, pending interrupts with and without IME, EI pending, OAM DMA and serial
// transfers, a run budget, the display on and off.
TEST_F(SchedulerTickTest, BenchmarkTicksMatchTheStraightforwardPathOnRandomSequences) {
    std::vector<uint8_t> rom(0x8000, 0x00);
    std::mt19937 rng(0x71C4u);
    for (int trial = 0; trial < 60; ++trial) {
        auto ca = make_context(Variant::Mono, &rom);
        auto cb = make_context(Variant::Mono, &rom);
        PZContext* a = ca.get();
        PZContext* b = cb.get();
        tevo_benchmark_fast_tick_enabled = 1;
        // LCDC 0x91 in three trials of four, 0x11 otherwise, so the display runs with bit 7 set
        // and without.
        const u8 lcdc = (rng() % 4) ? 0x91 : 0x11;
        // Half the trials use TAC 0xF8 (timer off); the others use 0xFC to 0xFF, which is enabled
        // at any of the four rates.
        const u8 tac = static_cast<u8>((rng() % 2) ? 0xF8 : 0xFC | (rng() % 4));
        const u32 cycles = rng();
        const u16 div = static_cast<u16>(rng());
        const u8 tima = static_cast<u8>(0xF0 + rng() % 16);
        // One trial in three sets a budget of 2000 to 31999 cycles; the others leave run_budget at
        // 0.
        const u32 budget = (rng() % 3) ? 0 : 2000 + rng() % 30000;
        for (PZContext* c : {a, b}) {
            pz_write8(c, 0xFF40, lcdc);
            pz_write8(c, 0xFF07, tac);
            pz_write8(c, 0xFF05, tima);
            pz_write8(c, 0xFF06, 0xF0);
            c->cycles = cycles;
            c->last_sync_cycles = cycles;
            c->div_counter = div;
            c->io[0x80] = 0x00;
            c->run_budget = budget;
            c->run_start_cycles = cycles;
        }
        // Each trial gets its own step generator seeded from the trial generator.
        std::mt19937 steps(rng());
        for (int step = 0; step < 400; ++step) {
            const u32 event = steps() % 40;
            // Three steps in four use 4, 8, 12 or 16 cycles; the rest use 0 to 23, including zero
            // and odd counts.
            const u32 n = (steps() % 4) ? 4u * (1 + steps() % 4) : steps() % 24;
            const u16 target = static_cast<u16>(steps());
            for (PZContext* c : {a, b}) {
                switch (event) {
                    case 0: c->io[0x80] = static_cast<u8>(steps() % 32); break;
                    case 1: c->ime = static_cast<u8>(steps() % 2); break;
                    case 2: c->ime_pending = 1; break;
                    case 3: c->io[0x0F] = static_cast<u8>(c->io[0x0F] | (1u << (steps() % 5))); break;
                    // Events 0 to 6 fire in 7 steps of 40. Event 4 starts an OAM DMA from 0xC000,
                    // event 5 starts a serial transfer with the internal clock, and event 6 clears
                    // stopped.
                    case 4: pz_write8(c, 0xFF46, 0xC0); break;
                    case 5: pz_write8(c, 0xFF02, 0x81); break;
                    case 6: c->stopped = 0; break;
                    default: break;
                }
            }
            // Events 0, 1 and 3 draw from `steps` once per context, so a and b got different
            // values; b is given a's.
            if (event == 0 || event == 1 || event == 3) {  // the same draw on both
                b->io[0x80] = a->io[0x80];
                b->ime = a->ime;
                b->io[0x0F] = a->io[0x0F];
            }
            // In one step in three (when n >= 2), a takes the timed jump as one call, while b runs
            // it as n - 1 cycles, the new PC, then 1 cycle.
            if (steps() % 3 == 0 && n >= 2) {
                tevo_timed_jump(a, target, static_cast<u8>(n));
                reference_benchmark_tick(b, n - 1);
                b->pc = target;
                reference_benchmark_tick(b, 1);
            } else {
                pz_tick(a, n);
                reference_benchmark_tick(b, n);
            }
            SCOPED_TRACE(testing::Message() << "step " << step);
            expect_same_machine(a, b);
            if (HasFatalFailure()) return;
        }
    }
}
