// The timed operations: cycle totals, stack and register effects, the position of each
// access inside the operation, pc set before the last tick, and the SP-offset flags.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "core/cpu.h"
#include "core/flags.h"
#include "core/scheduler.h"
#include "support/cartridge.h"

namespace {

struct Deleter {
    void operator()(PZContext* ctx) const { pz_context_destroy(ctx); }
};
using Ctx = std::unique_ptr<PZContext, Deleter>;

// Monochrome context on an empty test cartridge; LCD off, interrupts off.
Ctx make_ctx() {
    // The interrupt bytes are zeroed, the LCD is switched off through the bus, and SP and PC get
    // the fixed values the expected stack addresses and pcs below assume.
    PZConfig config{};
    config.model = PZ_MODEL_ULM;
    Ctx ctx(pz_context_create(&config));
    pztest::Cartridge cart;
    pz_context_load_rom(ctx.get(), cart.bytes().data(), cart.bytes().size());
    pz_context_reset(ctx.get(), true);
    pz_write8(ctx.get(), 0xFF40, 0x00);
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->io[0x0F] = 0;
    ctx->io[0x80] = 0;
    ctx->stopped = 0;
    ctx->sp = 0xDFF0;
    ctx->pc = 0x0200;
    return ctx;
}

// One observed access; at is the cycle count since run() began when the observer fired, so 11
// means 11 cycles in.
struct Access {
    u16 address;
    u8 value;
    bool write;
    u32 at;
    bool operator==(const Access&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Access& a) {
    return os << (a.write ? "W " : "R ") << std::hex << a.address << "=" << int(a.value) << std::dec << " @"
              << a.at;
}

// The observer is a bare function pointer with no user argument, so the target vector and start
// cycle travel through these globals; record does nothing when no vector is set.
std::vector<Access>* g_accesses = nullptr;
u32 g_start = 0;
void record(PZContext* ctx, u16 address, u8 value, bool is_write) {
    if (g_accesses) g_accesses->push_back({address, value, is_write, ctx->cycles - g_start});
}

class CpuTimed : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Runs in SetUp and TearDown alike, so a failed assertion cannot leave tracing, a limit or an
    // observer active for the next test.
    static void reset() {
        tevo_trace_enabled = 0;
        tevo_instruction_limit = 0;
        tevo_instruction_count = 0;
        tevo_benchmark_fast_tick_enabled = 0;
        tevo_cpu_access_observer = nullptr;
        g_accesses = nullptr;
    }
    // Runs op, returning its cycles and filling accesses.
    u32 run(PZContext* ctx, const std::function<void()>& op, std::vector<Access>* accesses) {
        // g_start is taken before op so every Access::at and the returned count are relative to
        // the operation's start; the observer is removed afterwards so later setup accesses are
        // not recorded.
        g_accesses = accesses;
        g_start = ctx->cycles;
        tevo_cpu_access_observer = &record;
        op();
        tevo_cpu_access_observer = nullptr;
        g_accesses = nullptr;
        return ctx->cycles - g_start;
    }
};

TEST_F(CpuTimed, StackOperations) {
    struct Case {
        const char* name;
        std::function<void(PZContext*)> op;
        u32 cycles;
        u16 sp_after;
        u16 pc_after;
        std::vector<Access> accesses;
    };
    // Stack writes go high byte first at SP - 1, then low at SP - 2, in the last 4-cycle slices:
    // push16 writes BE at 11 and EF at 15 of 16. call's 24 cycles place the same writes 12 cycles
    // later than call_after_imm16's 12; ret_cc reads 4 cycles later than ret within its 20; jump
    // makes no access.
    const std::vector<Case> cases = {
        {"push16", [](PZContext* c) { tevo_timed_push16(c, 0xBEEF); }, 16, 0xDFEE, 0x0200,
         {{0xDFEF, 0xBE, true, 11}, {0xDFEE, 0xEF, true, 15}}},
        {"pop16", [](PZContext* c) { EXPECT_EQ(tevo_timed_pop16(c), 0x1234); }, 12, 0xDFF2, 0x0200,
         {{0xDFF0, 0x34, false, 7}, {0xDFF1, 0x12, false, 11}}},
        {"call", [](PZContext* c) { tevo_timed_call(c, 0x4000, 0x0203); }, 24, 0xDFEE, 0x4000,
         {{0xDFEF, 0x02, true, 19}, {0xDFEE, 0x03, true, 23}}},
        {"call_after_imm16", [](PZContext* c) { tevo_timed_call_after_imm16(c, 0x4000, 0x0203); }, 12, 0xDFEE,
         0x4000, {{0xDFEF, 0x02, true, 7}, {0xDFEE, 0x03, true, 11}}},
        {"rst", [](PZContext* c) { tevo_timed_rst(c, 0x38, 0x0201); }, 16, 0xDFEE, 0x0038,
         {{0xDFEF, 0x02, true, 11}, {0xDFEE, 0x01, true, 15}}},
        {"ret", [](PZContext* c) { tevo_timed_ret(c); }, 16, 0xDFF2, 0x1234,
         {{0xDFF0, 0x34, false, 7}, {0xDFF1, 0x12, false, 11}}},
        {"ret_cc", [](PZContext* c) { tevo_timed_ret_cc(c); }, 20, 0xDFF2, 0x1234,
         {{0xDFF0, 0x34, false, 11}, {0xDFF1, 0x12, false, 15}}},
        {"reti", [](PZContext* c) { tevo_timed_reti(c); }, 16, 0xDFF2, 0x1234,
         {{0xDFF0, 0x34, false, 7}, {0xDFF1, 0x12, false, 11}}},
        {"jump", [](PZContext* c) { tevo_timed_jump(c, 0x3000, 16); }, 16, 0xDFF0, 0x3000, {}},
    };
    for (const Case& c : cases) {
        Ctx ctx = make_ctx();
        pz_write8(ctx.get(), 0xDFF0, 0x34);
        pz_write8(ctx.get(), 0xDFF1, 0x12);
        std::vector<Access> got;
        u32 cycles = run(ctx.get(), [&] { c.op(ctx.get()); }, &got);
        EXPECT_EQ(cycles, c.cycles) << c.name;
        EXPECT_EQ(ctx->sp, c.sp_after) << c.name;
        EXPECT_EQ(ctx->pc, c.pc_after) << c.name;
        EXPECT_EQ(got, c.accesses) << c.name;
    }
}

TEST_F(CpuTimed, RetiEnablesAtOnceAndYieldsOnlyWithAnInterruptPending) {
    for (int pending = 0; pending < 2; ++pending) {
        Ctx ctx = make_ctx();
        // io[0x80] is 0x02; flag byte 0x02 overlaps it and 0x01 does not, so stopped must equal
        // pending, while ime is set at once in both cases.
        ctx->ime_pending = 1;
        ctx->io[0x80] = 0x02;
        ctx->io[0x0F] = pending ? 0x02 : 0x01;
        tevo_timed_reti(ctx.get());
        EXPECT_EQ(ctx->ime, 1);
        EXPECT_EQ(ctx->ime_pending, 0);
        EXPECT_EQ(ctx->stopped, pending);
    }
}

TEST_F(CpuTimed, JumpWithoutCyclesTicksNothing) {
    Ctx ctx = make_ctx();
    ctx->ime_pending = 1;
    // With a limit set, tevo_instruction_count is in play; the zero-cycle jump must leave it at 0,
    // like the cycle counter and ime_pending.
    tevo_instruction_limit = 1000;
    const u32 c0 = ctx->cycles;
    tevo_timed_jump(ctx.get(), 0x1234, 0);
    EXPECT_EQ(ctx->pc, 0x1234);
    EXPECT_EQ(ctx->cycles, c0);
    EXPECT_EQ(ctx->ime_pending, 1);  // no tick, so no promotion
    EXPECT_EQ(tevo_instruction_count, 0u);

    // The call after a timed operand read starts with a tick of 0: it promotes and counts.
    tevo_timed_call_after_imm16(ctx.get(), 0x2000, 0x1237);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(tevo_instruction_count, 6u);  // ticks 0, 4, 3, 1, 3, 1
}

TEST_F(CpuTimed, SixteenBitStepsOnEveryRegister) {
    // Four registers, both directions, three starts: 0xFFFF + 1 wraps to 0x0000, 0x0000 - 1 to
    // 0xFFFF, and 0x7FFF + 1 crosses to 0x8000; each step costs 8 cycles.
    for (int reg = 0; reg < 4; ++reg)
        for (int delta : {1, -1})
            for (u16 start : {u16{0x0000}, u16{0x7FFF}, u16{0xFFFF}}) {
                Ctx ctx = make_ctx();
                pz_set_bc(ctx.get(), 0x1111);
                pz_set_de(ctx.get(), 0x2222);
                pz_set_hl(ctx.get(), 0x3333);
                ctx->sp = 0x4444;
                pz_set_reg16(ctx.get(), static_cast<PZReg16>(reg), start);
                const u32 c0 = ctx->cycles;
                if (delta > 0)
                    tevo_timed_inc16(ctx.get(), static_cast<PZReg16>(reg));
                else
                    tevo_timed_dec16(ctx.get(), static_cast<PZReg16>(reg));
                EXPECT_EQ(ctx->cycles - c0, 8u);
                EXPECT_EQ(pz_get_reg16(ctx.get(), static_cast<PZReg16>(reg)), static_cast<u16>(start + delta));
                // The other registers are untouched.
                const u16 others[4] = {0x1111, 0x2222, 0x3333, 0x4444};
                for (int o = 0; o < 4; ++o)
                    if (o != reg) EXPECT_EQ(pz_get_reg16(ctx.get(), static_cast<PZReg16>(o)), others[o]);
            }
}

TEST_F(CpuTimed, HlAutoStepReadsAndWritesTheOldAddress) {
    Ctx ctx = make_ctx();
    pz_write8(ctx.get(), 0xC100, 0x5A);
    pz_set_hl(ctx.get(), 0xC100);
    std::vector<Access> got;
    u8 v = 0;
    // The read happens at cycle 7 of 8 at the old HL, C100, and HL moves only afterwards; with
    // step -1 the write likewise lands at C101 before HL drops to C100.
    EXPECT_EQ(run(ctx.get(), [&] { v = tevo_timed_hl_read_auto(ctx.get(), 1); }, &got), 8u);
    EXPECT_EQ(v, 0x5A);
    EXPECT_EQ(pz_hl(ctx.get()), 0xC101);
    EXPECT_EQ(got, (std::vector<Access>{{0xC100, 0x5A, false, 7}}));

    got.clear();
    EXPECT_EQ(run(ctx.get(), [&] { tevo_timed_hl_write_auto(ctx.get(), 0x77, -1); }, &got), 8u);
    EXPECT_EQ(pz_hl(ctx.get()), 0xC100);
    EXPECT_EQ(pz_read8(ctx.get(), 0xC101), 0x77);
    EXPECT_EQ(got, (std::vector<Access>{{0xC101, 0x77, true, 7}}));
}

// ADD SP,e and LD HL,SP+e: the operand through the bus after 7 cycles; H and C from
// the unsigned low byte, Z and N clear.
TEST_F(CpuTimed, StackPointerOffsets) {
    const u16 sps[] = {0x0000, 0x000F, 0x00FF, 0x0100, 0x7FF8, 0xDFF0, 0xFFFF, 0xFF80};
    // One context serves all 8 * 256 * 2 = 4096 runs; each iteration rewrites the operand, SP, HL
    // and flags, and ASSERT stops at the first mismatch.
    Ctx ctx = make_ctx();
    for (u16 sp : sps)
        for (int e = 0; e < 256; ++e)
            for (int form = 0; form < 2; ++form) {
                pz_write8(ctx.get(), 0xC000, static_cast<u8>(e));
                ctx->sp = sp;
                // Z and N start set so their clearing is visible.
                ctx->f_z = ctx->f_n = 1;
                pz_set_hl(ctx.get(), 0x9999);
                std::vector<Access> got;
                u32 cycles = run(ctx.get(),
                                 [&] {
                                     if (form == 0)
                                         tevo_timed_add_sp(ctx.get(), 0xC000);
                                     else
                                         tevo_timed_ld_hl_sp_n(ctx.get(), 0xC000);
                                 },
                                 &got);
                // The operand counts as signed for the result: SP 0x0001 with e = 0xFF gives
                // 0x0000.
                const u16 want = static_cast<u16>(sp + static_cast<i8>(e));
                const int low = (sp & 0xFF) + e;  // unsigned add of the low bytes
                // SP 0x000F, e = 0x01: low = 0x10, and 0x0F ^ 0x01 ^ 0x10 = 0x1E has bit 4 set, so
                // H = 1, while bit 8 of low is clear, so C = 0. For SP 0x0001, e = 0xFF, low =
                // 0x100 sets both.
                const int h = ((sp ^ e ^ low) & 0x10) != 0;
                const int c = (low & 0x100) != 0;
                // ADD SP,e takes 16 cycles and LD HL,SP+e 12, both reading the operand at cycle 7.
                ASSERT_EQ(cycles, form == 0 ? 16u : 12u);
                ASSERT_EQ(got, (std::vector<Access>{{0xC000, static_cast<u8>(e), false, 7}}));
                if (form == 0) {
                    ASSERT_EQ(ctx->sp, want) << sp << " + " << e;
                } else {
                    ASSERT_EQ(pz_hl(ctx.get()), want) << sp << " + " << e;
                    ASSERT_EQ(ctx->sp, sp);
                }
                ASSERT_EQ(ctx->f_z, 0);
                ASSERT_EQ(ctx->f_n, 0);
                ASSERT_EQ(ctx->f_h, h) << sp << " + " << e;
                ASSERT_EQ(ctx->f_c, c) << sp << " + " << e;
            }
}

TEST_F(CpuTimed, StackPointerOffsetBoundaries) {
    struct Case {
        u16 sp;
        u8 e;
        u16 result;
        int h, c;
    };
    // Edges: a carry out of bit 3 only, out of bit 7, wraps at both ends of the range, and 0x0000
    // + 0xFF giving 0xFFFF with no flags, since the unsigned low-byte add 0x00 + 0xFF carries out
    // of neither bit.
    const Case cases[] = {{0x00FF, 0x01, 0x0100, 1, 1}, {0x0000, 0xFF, 0xFFFF, 0, 0}, {0x000F, 0x01, 0x0010, 1, 0},
                          {0xFFFF, 0x01, 0x0000, 1, 1}, {0x0001, 0xFF, 0x0000, 1, 1}};
    for (const Case& c : cases) {
        Ctx ctx = make_ctx();
        pz_write8(ctx.get(), 0xC000, c.e);
        ctx->sp = c.sp;
        tevo_timed_add_sp(ctx.get(), 0xC000);
        EXPECT_EQ(ctx->sp, c.result);
        EXPECT_EQ(ctx->f_h, c.h) << std::hex << c.sp << "+" << int(c.e);
        EXPECT_EQ(ctx->f_c, c.c) << std::hex << c.sp << "+" << int(c.e);
    }
}

// The pc a tick sees, read from the "[TICK] " trace line that pz_tick prints at most
// once per 10,000 cycles: the counter is placed so the line falls in the tick that
// starts `offset` cycles into the operation.
std::string pc_seen_by_tick_at(PZContext* ctx, u32 offset, const std::function<void()>& op) {
    // Two priming ticks far apart make sure a line prints at 0x60000000, so the next can only
    // print once 10,000 more cycles pass; that output is discarded.
    tevo_trace_enabled = 1;
    testing::internal::CaptureStderr();
    for (u32 base : {0x40000000u, 0x60000000u}) {  // the second line certainly prints
        ctx->cycles = ctx->last_sync_cycles = base;
        pz_tick(ctx, 0);
    }
    testing::internal::GetCapturedStderr();
    // Starting 10000 - offset short of that point, the tick that begins offset cycles in is the
    // one to reach it: for jump with offset 15, the tick at cycle 15 of 16 prints, after pc is
    // already 3ABC.
    ctx->cycles = ctx->last_sync_cycles = 0x60000000u + 10000u - offset;
    testing::internal::CaptureStderr();
    op();
    std::string err = testing::internal::GetCapturedStderr();
    tevo_trace_enabled = 0;
    size_t at = err.find("PC: 0x");
    // Anything but exactly one line yields a message that can never equal a four-digit pc, so the
    // caller's comparison fails and shows the captured text.
    if (at == std::string::npos || err.find("[TICK]", err.find("[TICK]") + 1) != std::string::npos)
        return "one line expected: " + err;
    return err.substr(at + 6, 4);
}

TEST_F(CpuTimed, PcIsSetBeforeTheLastTick) {
    struct Case {
        const char* name;
        u32 offset;  // start of the tick to observe
        std::function<void(PZContext*)> op;
        const char* pc;
    };
    // Each op is checked at the start of its last tick, ret and ret_cc also one cycle later; jump
    // is also checked at offset 0, where the old pc 0200 is still seen.
    const std::vector<Case> cases = {
        {"jump", 15, [](PZContext* c) { tevo_timed_jump(c, 0x3ABC, 16); }, "3ABC"},
        {"jump before its last tick", 0, [](PZContext* c) { tevo_timed_jump(c, 0x3ABC, 16); }, "0200"},
        {"call", 23, [](PZContext* c) { tevo_timed_call(c, 0x4567, 0x0203); }, "4567"},
        {"call_after_imm16", 11, [](PZContext* c) { tevo_timed_call_after_imm16(c, 0x4567, 0x0203); }, "4567"},
        {"rst", 15, [](PZContext* c) { tevo_timed_rst(c, 0x28, 0x0201); }, "0028"},
        {"ret", 11, [](PZContext* c) { tevo_timed_ret(c); }, "1234"},
        {"ret, extra 4", 12, [](PZContext* c) { tevo_timed_ret(c); }, "1234"},
        {"ret_cc", 15, [](PZContext* c) { tevo_timed_ret_cc(c); }, "1234"},
        {"ret_cc, extra 4", 16, [](PZContext* c) { tevo_timed_ret_cc(c); }, "1234"},
        {"reti", 12, [](PZContext* c) { tevo_timed_reti(c); }, "1234"},
    };
    for (const Case& c : cases) {
        Ctx ctx = make_ctx();
        pz_write8(ctx.get(), 0xDFF0, 0x34);
        pz_write8(ctx.get(), 0xDFF1, 0x12);
        EXPECT_EQ(pc_seen_by_tick_at(ctx.get(), c.offset, [&] { c.op(ctx.get()); }), c.pc) << c.name;
    }
}

}  // namespace
