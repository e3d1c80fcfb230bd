// The HRAM handler's three wait-routine forms, the bounds of the handlers, OAM DMA
// interplay and the states a declined instruction must leave untouched.
#include <cstring>
#include <string>

#include "core/flags.h"
#include "core/scheduler.h"
#include "dispatch_fixture.h"
#include "exec/ram_handlers.h"

namespace pzexec {
namespace {

// Byte copies of the three wait routines, 8, 6 and 4 bytes long, which the tests poke into guest
// memory.
const std::vector<u8> kFull(dma_wait_full, dma_wait_full + 8);
const std::vector<u8> kDelay(dma_wait_delay, dma_wait_delay + 6);
const std::vector<u8> kLoop(dma_wait_loop, dma_wait_loop + 4);

// Each test starts with a fresh context whose stack holds return address 0x1234 at 0xDFF0. A
// routine's final RET therefore lands there and leaves sp at 0xDFF2.
class WaitLoop : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        ctx = make_context();
        ctx->sp = 0xDFF0;
        poke(ctx.get(), 0xDFF0, {0x34, 0x12});  // return address 1234
    }
    ContextPtr ctx;
};

TEST_F(WaitLoop, FullFormStartsDmaBeforeAnyCycle) {
    // DMA source page 0xC0 gets 160 bytes of 7*i+1, the size of OAM, and each byte is checked at
    // the end.
    for (u16 i = 0; i < 160; ++i) pz_write8(ctx.get(), static_cast<u16>(0xC000 + i), static_cast<u8>(i * 7 + 1));
    poke(ctx.get(), 0xFFB8, kFull);
    ctx->a = 0xC0;
    // Carry is set beforehand, so the expectation below shows that the routine leaves it as it
    // was.
    ctx->f_c = 1;
    ctx->pc = 0xFFB8;
    const u32 c0 = ctx->cycles;
    ASSERT_TRUE(tevo_try_execute_hram_stub(ctx.get(), 0xFFB8));
    EXPECT_EQ(ctx->cycles - c0, 672u);
    EXPECT_EQ(ctx->pc, 0x1234);
    EXPECT_EQ(ctx->sp, 0xDFF2);
    EXPECT_EQ(ctx->a, 0);
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 1);
    EXPECT_EQ(ctx->f_h, 0);
    EXPECT_EQ(ctx->f_c, 1);
    EXPECT_EQ(ctx->io[0x46], 0xC0);
    // The copy had the whole wait to finish only if it started at the routine's first cycle.
    EXPECT_EQ(ctx->dma.active, 0);
    for (u16 i = 0; i < 160; ++i) ASSERT_EQ(ctx->oam[i], static_cast<u8>(i * 7 + 1)) << i;
}

// The loop form's cost follows from A: each taken pass costs 16 cycles, and the last pass plus the
// rest cost 28. A = 0x28 (40) gives 39 taken passes, 39*16 + 28 = 652; A = 0 wraps and makes 255
// taken passes.
TEST_F(WaitLoop, CycleCountsOfTheThreeForms) {
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        u16 at;
        u8 a;
        bool handled;
        u32 cycles;
    } cases[] = {
        {"full", kFull, 0xFFB8, 0xC0, true, 672},
        {"delay", kDelay, 0xFFB8, 0x77, true, 660},
        {"loop, A=28", kLoop, 0xFFB8, 0x28, true, 39 * 16 + 28},
        {"loop, A=1: no taken pass", kLoop, 0xFFB8, 0x01, true, 28},
        {"loop, A=0: 255 passes", kLoop, 0xFFB8, 0x00, true, 4080 + 28},
        {"loop at FFFA ends at FFFD", kLoop, 0xFFFA, 0x02, true, 44},
        {"full at FFF7 ends at FFFE", kFull, 0xFFF7, 0xC0, true, 672},
        {"full at FFF8 would end at FFFF", kFull, 0xFFF8, 0xC0, false, 0},
        {"loop in WRAM", kLoop, 0xC100, 0x02, false, 0},
        {"loop at FF7C (I/O page)", kLoop, 0xFF7C, 0x02, false, 0},
        {"one byte off", {0x3D, 0x20, 0xFE, 0xC9}, 0xFFB8, 0x02, false, 0},
    };
    // The routine's last byte may be 0xFFFE but not 0xFFFF. Placements outside HRAM are declined
    // with cycles, pc and A untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh context per case keeps cycles and memory of one case out of the next.
        ctx = make_context();
        ctx->sp = 0xDFF0;
        poke(ctx.get(), 0xDFF0, {0x34, 0x12});
        poke(ctx.get(), c.at, c.bytes);
        ctx->a = c.a;
        ctx->pc = c.at;
        const u32 c0 = ctx->cycles;
        EXPECT_EQ(tevo_try_execute_hram_stub(ctx.get(), c.at), c.handled);
        EXPECT_EQ(ctx->cycles - c0, c.cycles);
        if (c.handled) {
            EXPECT_EQ(ctx->pc, 0x1234);
            EXPECT_EQ(ctx->a, 0);
        } else {
            EXPECT_EQ(ctx->pc, c.at);
            EXPECT_EQ(ctx->a, c.a);
        }
    }
}

// A pending interrupt raises `stopped` during the wait: the RET is left for the next
// dispatch of its address, where the RAM handler runs it.
TEST_F(WaitLoop, StoppedDuringWaitLeavesTheRet) {
    poke(ctx.get(), 0xFFB8, kDelay);
    ctx->ime = 1;
    // io[0x80] and io[0x0F] enable and flag the same interrupt bit, with IME on, so the wait is
    // cut short.
    ctx->io[0x80] = 0x01;
    ctx->io[0x0F] = 0x01;
    ctx->pc = 0xFFB8;
    const u32 c0 = ctx->cycles;
    ASSERT_TRUE(tevo_try_execute_hram_stub(ctx.get(), 0xFFB8));
    EXPECT_EQ(ctx->stopped, 1);
    // The handler stops with pc at 0xFFBD, the delay form's last byte, and sp untouched: the RET
    // has not run yet.
    EXPECT_EQ(ctx->cycles - c0, 8u + 624u + 12u);
    EXPECT_EQ(ctx->pc, 0xFFBD);
    EXPECT_EQ(ctx->sp, 0xDFF0);
    EXPECT_EQ(ctx->a, 0);

    // Clearing stopped and ime lets the dispatch run the RET rather than serve the interrupt. Its
    // 16 cycles bring the total to 660, the same as the uninterrupted delay form in the cycle
    // table.
    ctx->stopped = 0;
    ctx->ime = 0;
    ctx->debug_step = 1;
    pz_dispatch(ctx.get(), ctx->pc);
    ctx->debug_step = 0;
    EXPECT_EQ(ctx->pc, 0x1234);
    EXPECT_EQ(ctx->cycles - c0, 644u + 16u);
    // Zero interpreter entries show that the RAM handler, not the interpreter, ran the RET.
    EXPECT_EQ(ctx->interpreter_entries, 0u);
}

// With dma.active forced on, only the HRAM placements are still handled. 0xFF90 holds a NOP, hence
// pc 0xFF91.
TEST_F(WaitLoop, OamDmaRunning) {
    poke(ctx.get(), 0xC100, {0x00});
    poke(ctx.get(), 0xFF90, {0x00});
    poke(ctx.get(), 0xFFB8, kLoop);
    poke(ctx.get(), 0xFF47, {0x00});
    ctx->a = 2;
    ctx->dma.active = 1;
    ctx->pc = 0xC100;
    EXPECT_FALSE(tevo_try_execute_ram_stub(ctx.get(), 0xC100)) << "WRAM is declined while an OAM DMA runs";
    ctx->pc = 0xFF47;
    EXPECT_FALSE(tevo_try_execute_highmem_stub(ctx.get(), 0xFF47)) << "the I/O page is declined while an OAM DMA runs";
    ctx->pc = 0xFF90;
    EXPECT_TRUE(tevo_try_execute_ram_stub(ctx.get(), 0xFF90)) << "HRAM is still handled";
    EXPECT_EQ(ctx->pc, 0xFF91);
    ctx->pc = 0xFFB8;
    EXPECT_TRUE(tevo_try_execute_hram_stub(ctx.get(), 0xFFB8));
}

// LD B,B costs 4 cycles either way; only the breakpoint flag decides whether stopped is raised.
TEST_F(WaitLoop, BreakpointInWram) {
    poke(ctx.get(), 0xC100, {0x40});
    for (u8 enabled : {0, 1}) {
        tevo_test_breakpoint_enabled = enabled;
        ctx->stopped = 0;
        ctx->pc = 0xC100;
        const u32 c0 = ctx->cycles;
        ASSERT_TRUE(tevo_try_execute_ram_stub(ctx.get(), 0xC100));
        EXPECT_EQ(ctx->cycles - c0, 4u);
        EXPECT_EQ(ctx->pc, 0xC101);
        EXPECT_EQ(ctx->stopped, enabled);
    }
}

// A declined instruction leaves every byte of guest state as it was.
TEST_F(WaitLoop, DeclinedInstructionsChangeNothing) {
    // The cases cover operands that would reach 0xFFFF or wrap past it, opcodes declined in their
    // region, and addresses outside each handler's range. Only the opcode is written, and the ROM
    // and IE cases write nothing.
    struct Case {
        const char* what;
        u16 at;
        std::vector<u8> bytes;
        bool (*handler)(PZContext*, u16);
    } cases[] = {
        {"CALL nn at FFFD", 0xFFFD, {0xCD}, &tevo_try_execute_ram_stub},
        {"CALL cc at FFFD", 0xFFFD, {0xC4}, &tevo_try_execute_ram_stub},
        {"JP cc at FFFE", 0xFFFE, {0xC2}, &tevo_try_execute_ram_stub},
        {"LD (nn),A at FFFE", 0xFFFE, {0xEA}, &tevo_try_execute_ram_stub},
        {"LD A,(nn) at FFFE", 0xFFFE, {0xFA}, &tevo_try_execute_ram_stub},
        {"LD B,A in WRAM", 0xC100, {0x47}, &tevo_try_execute_ram_stub},
        {"INC (HL) at the end of echo RAM", 0xFDFF, {0x34}, &tevo_try_execute_ram_stub},
        {"PUSH BC in HRAM", 0xFF90, {0xC5}, &tevo_try_execute_ram_stub},
        {"LD A,n in the I/O page", 0xFF47, {0x3E}, &tevo_try_execute_highmem_stub},
        {"HRAM code in the I/O-page handler", 0xFF90, {0x00}, &tevo_try_execute_highmem_stub},
        {"ROM code in the RAM handler", 0x0150, {}, &tevo_try_execute_ram_stub},
        {"VRAM code in the RAM handler", 0x8000, {0x00}, &tevo_try_execute_ram_stub},
        {"IE in the RAM handler", 0xFFFF, {}, &tevo_try_execute_ram_stub},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx = make_context();
        poke(ctx.get(), c.at, c.bytes);
        ctx->pc = c.at;
        // The whole context is copied byte for byte and the memory arrays separately, so any write
        // by a declining handler would show.
        PZContext before;
        std::memcpy(&before, ctx.get(), sizeof(PZContext));
        std::vector<u8> wram(ctx->wram, ctx->wram + 0x8000), hram(ctx->hram, ctx->hram + 127),
            io(ctx->io, ctx->io + 129), oam(ctx->oam, ctx->oam + 160);
        EXPECT_FALSE(c.handler(ctx.get(), c.at));
        EXPECT_EQ(std::memcmp(&before, ctx.get(), sizeof(PZContext)), 0);
        EXPECT_TRUE(std::equal(wram.begin(), wram.end(), ctx->wram));
        EXPECT_TRUE(std::equal(hram.begin(), hram.end(), ctx->hram));
        EXPECT_TRUE(std::equal(io.begin(), io.end(), ctx->io));
        EXPECT_TRUE(std::equal(oam.begin(), oam.end(), ctx->oam));
    }
    // Each handler also declines a null context.
    EXPECT_FALSE(tevo_try_execute_ram_stub(nullptr, 0xC000));
    EXPECT_FALSE(tevo_try_execute_hram_stub(nullptr, 0xFF80));
    EXPECT_FALSE(tevo_try_execute_highmem_stub(nullptr, 0xFF00));
}

// JP nn has no bound: at FFFE its operand is read at FFFF (IE) and 0000 (ROM).
TEST_F(WaitLoop, JumpAtFffeReadsOperandAcrossTheWrap) {
    // ROM byte 0x40 at 0x0000 and 0x12 at 0xFFFF form the little-endian target 0x4012.
    pztest::Cartridge cart;
    cart.put(0x0000, {0x40});
    ctx = make_context(cart);
    pz_write8(ctx.get(), 0xFFFE, 0xC3);
    pz_write8(ctx.get(), 0xFFFF, 0x12);
    ctx->pc = 0xFFFE;
    const u32 c0 = ctx->cycles;
    ASSERT_TRUE(tevo_try_execute_ram_stub(ctx.get(), 0xFFFE));
    EXPECT_EQ(ctx->pc, 0x4012);
    EXPECT_EQ(ctx->cycles - c0, 16u);
}

// EI run by the I/O-page handler takes effect one instruction late; DI right after it
// leaves interrupts disabled.
TEST_F(WaitLoop, EiInTheIoPageEnablesOneInstructionLate) {
    struct Case {
        const char* what;
        u8 second;
        bool served;
    } cases[] = {{"EI; NOP", 0x00, true}, {"EI; DI", 0xF3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx = make_context();
        ctx->sp = 0xDFF0;
        // EI at 0xFF47, then the second instruction, then a NOP at 0xFF49.
        poke(ctx.get(), 0xFF47, {0xFB, c.second, 0x00});
        // If the I/O registers do not keep the byte, the case cannot run, and GTEST_SKIP ends the
        // test there.
        if (pz_read8(ctx.get(), 0xFF48) != c.second) GTEST_SKIP() << "I/O bytes do not read back";
        ctx->io[0x80] = 0x01;  // VBlank enabled and pending
        ctx->io[0x0F] = 0x01;
        ctx->pc = 0xFF47;
        pz_run_cycles(ctx.get(), 8);  // EI and the next instruction
        if (c.served) {
            pz_run_cycles(ctx.get(), 4);  // the service happens at the next turn
            EXPECT_EQ(ctx->sp, 0xDFEE);
            // The pushed 0xFF49 is the NOP's address: service came after the second instruction
            // and before the NOP ran.
            EXPECT_EQ(pz_read8(ctx.get(), 0xDFEE), 0x49) << "served after the instruction that followed EI";
            EXPECT_EQ(pz_read8(ctx.get(), 0xDFEF), 0xFF);
            EXPECT_EQ(ctx->ime, 0);
        } else {
            // DI runs before EI takes effect, so ime stays 0, nothing is pushed and pc stops past
            // both instructions.
            EXPECT_EQ(ctx->ime, 0);
            EXPECT_EQ(ctx->sp, 0xDFF0);
            EXPECT_EQ(ctx->pc, 0xFF49);
        }
    }
}

// By the rows below, codes 0 to 3 test NZ, Z, NC and C in that order; codes 4 and up are false
// whatever the flags.
TEST(Conditions, Table) {
    PZContext ctx{};
    struct Case {
        u8 z, c, code;
        bool expected;
    } cases[] = {
        {0, 0, 0, true},  {1, 0, 0, false}, {1, 0, 1, true},  {0, 0, 1, false},
        {0, 0, 2, true},  {0, 1, 2, false}, {0, 1, 3, true},  {0, 0, 3, false},
        {1, 1, 4, false}, {0, 0, 255, false},
    };
    for (const Case& c : cases) {
        ctx.f_z = c.z;
        ctx.f_c = c.c;
        EXPECT_EQ(tevo_condition_true(&ctx, c.code), c.expected) << int(c.code) << " z=" << int(c.z) << " c=" << int(c.c);
    }
}

}  // namespace
}  // namespace pzexec
