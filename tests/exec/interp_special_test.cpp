// The interpreter's special instructions and the rules for where an entry ends:
// HALT and its bug, STOP, PUSH/POP AF, the unused opcodes, the test breakpoint, EI/DI,
// RETI, the instruction limit and the trace line.
#include <gtest/gtest.h>

#include <string>

#include "interp_fixture.h"

namespace pzinterp {
namespace {

// The fixture resets the global trace, limit, breakpoint and observer settings before and after
// each test.
class InterpSpecial : public InterpTest {};

// HALT with IME clear and an interrupt pending: the byte after HALT is fetched twice.
TEST_F(InterpSpecial, HaltBugRepeatsAOneByteInstruction) {
    ContextPtr ctx = make_program(R"(
        ORG $0200
        HALT
        INC A
        INC A
        JR $
    )");
    ctx->a = 0;
    ctx->io[0x80] = 0x01;  // IE: VBlank
    ctx->io[0x0F] = 0x01;  // IF: VBlank pending
    pz_interpret(ctx.get(), 0x0200);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->halt_bug, 1);
    // The entry stops right after the HALT: pc is past HALT, but the CPU is not halted and the bug
    // flag is armed.
    EXPECT_EQ(ctx->pc, 0x0201);

    // The repeated fetch runs INC A at $0201 without advancing pc. The next two steps run the
    // bytes at $0201 and $0202 normally, so A = 3 and pc = $0203.
    EXPECT_EQ(step_one(ctx.get(), ctx->pc), 4u);  // the repeated INC A
    EXPECT_EQ(ctx->halt_bug, 0);
    EXPECT_EQ(ctx->a, 1);
    EXPECT_EQ(ctx->pc, 0x0201);
    step_one(ctx.get(), ctx->pc);
    step_one(ctx.get(), ctx->pc);
    EXPECT_EQ(ctx->a, 3);
    EXPECT_EQ(ctx->pc, 0x0203);
}

TEST_F(InterpSpecial, HaltBugReadsTheOperandFromTheOpcodeItself) {
    // Under the bug, the operand fetch reads the same address as the opcode, so A receives $3E. pc
    // advances by only one, to $0202, where the $42 byte then runs as its own instruction. The 8
    // cycles are the normal cost of LD A,n.
    ContextPtr ctx = make_program(R"(
        ORG $0200
        HALT
        LD A,$42        ; 3E 42: A gets 3E, then 42 (LD B,D) runs
        JR $
    )");
    ctx->io[0x80] = 0x04;
    ctx->io[0x0F] = 0x04;
    ctx->d = 0x5D;
    pz_interpret(ctx.get(), 0x0200);
    ASSERT_EQ(ctx->halt_bug, 1);
    EXPECT_EQ(step_one(ctx.get(), ctx->pc), 8u);
    EXPECT_EQ(ctx->a, 0x3E);
    EXPECT_EQ(ctx->pc, 0x0202);
    step_one(ctx.get(), ctx->pc);  // 42: LD B,D
    EXPECT_EQ(ctx->b, 0x5D);
    EXPECT_EQ(ctx->pc, 0x0203);
}

TEST_F(InterpSpecial, HaltWithoutPendingInterruptHalts) {
    ContextPtr ctx = make_program("ORG $0200\nHALT\nNOP\n");
    // IE is set but IF is clear, so nothing is pending and HALT halts normally in 4 cycles.
    ctx->io[0x80] = 0x01;
    EXPECT_EQ(step_one(ctx.get(), 0x0200), 4u);
    EXPECT_EQ(ctx->halted, 1);
    EXPECT_EQ(ctx->halt_bug, 0);
    EXPECT_EQ(ctx->pc, 0x0201);
}

TEST_F(InterpSpecial, PushAndPopAfMaskTheLowNibble) {
    ContextPtr ctx = make_program(R"(
        ORG $0200
        PUSH AF
        POP BC
        LD HL,$12FF
        PUSH HL
        POP AF
        JR $
    )");
    ctx->sp = 0xDFF0;
    ctx->a = 0xA5;
    ctx->f = 0x0F;  // stale low bits must not leak
    ctx->f_z = 1;
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 1;
    // PUSH AF builds F from the four flag fields: Z (0x80) plus C (0x10) gives 0x90, ignoring the
    // stale 0x0F.
    step_one(ctx.get(), 0x0200);
    EXPECT_EQ(ctx->f, 0x90);
    step_one(ctx.get(), ctx->pc);
    EXPECT_EQ(pz_bc(ctx.get()), 0xA590);
    step_one(ctx.get(), ctx->pc);
    step_one(ctx.get(), ctx->pc);
    step_one(ctx.get(), ctx->pc);
    EXPECT_EQ(ctx->a, 0x12);
    // POP AF keeps only the high nibble of the popped low byte: $FF & $F0 = $F0, which sets all
    // four flag fields. SP is back at $DFF0 after two push/pop pairs.
    EXPECT_EQ(ctx->f, 0xF0);
    EXPECT_EQ(ctx->f_z + ctx->f_n + ctx->f_h + ctx->f_c, 4);
    EXPECT_EQ(ctx->sp, 0xDFF0);
}

TEST_F(InterpSpecial, StopSkipsTheNextByteAndEndsTheEntry) {
    ContextPtr ctx = make_program(R"(
        ORG $0200
        DB $10, $3C     ; STOP, then a byte that would be INC A
        INC A
        JR $
    )");
    ctx->a = 0;
    const u32 c0 = ctx->cycles;
    // STOP takes 4 cycles and skips the byte after it, leaving pc at $0202. The entry ends there,
    // so the INC A at $0202 is never run. On the monochrome model, stopped and stop mode are both
    // set.
    pz_interpret(ctx.get(), 0x0200);  // not single-stepped: STOP's yield ends the entry
    EXPECT_EQ(ctx->cycles - c0, 4u);
    EXPECT_EQ(ctx->pc, 0x0202);
    EXPECT_EQ(ctx->a, 0);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->stop_mode_active, 1);
}

TEST_F(InterpSpecial, UnusedOpcodeIsAFourCycleNoOpWithItsMessage) {
    pztest::Cartridge cart;
    // D3 is one of the unused opcodes. Executing it costs 4 cycles, advances pc by one, changes no
    // register or flag, and writes one line naming its address and opcode.
    cart.put(0x1234, {0xD3, 0x3C, 0x18, 0xFE});  // unused D3; INC A; JR $
    ContextPtr ctx = make_context(cart);
    ctx->a = 7;
    ctx->f_z = 1;
    testing::internal::CaptureStderr();
    const u32 cycles = step_one(ctx.get(), 0x1234);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[PZ] Interpreter (0x1234): Executed unused opcode 0xD3\n");
    EXPECT_EQ(cycles, 4u);
    EXPECT_EQ(ctx->pc, 0x1235);
    EXPECT_EQ(ctx->a, 7);
    EXPECT_EQ(ctx->f_z, 1);

    // Without single stepping the entry goes on past it.
    testing::internal::CaptureStderr();
    // Without single-stepping, the entry runs D3, then INC A (7 becomes 8), then the JR $, which
    // is a taken transfer to itself and ends the entry at $1236.
    pz_interpret(ctx.get(), 0x1234);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx->a, 8);
    EXPECT_EQ(ctx->pc, 0x1236);  // at the JR $ target
}

TEST_F(InterpSpecial, EveryUnusedOpcodeReportsItself) {
    // The eleven opcodes are placed one per byte from $0300, and each is single-stepped at its own
    // address.
    const u8 unused[] = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD};
    pztest::Cartridge cart;
    for (int i = 0; i < 11; ++i) cart.put(0x0300 + i, {unused[i]});
    ContextPtr ctx = make_context(cart);
    for (int i = 0; i < 11; ++i) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(step_one(ctx.get(), static_cast<u16>(0x0300 + i)), 4u);
        char want[80];
        snprintf(want, sizeof want, "[PZ] Interpreter (0x%04X): Executed unused opcode 0x%02X\n", 0x0300 + i,
                 unused[i]);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
    }
}

TEST_F(InterpSpecial, EntryEndsAtTheFirstTakenTransfer) {
    pztest::Assembly labels;
    // CP 2 with A = 1 clears Z, so the JR Z is not taken. The CALL is the first taken transfer, so
    // it ends the entry. The bytes are LD A (2) + CP (2) + JR (2) + CALL (3), which gives the
    // return address $0209; the push moves SP from $DFF0 to $DFEE.
    ContextPtr ctx = make_program(R"(
        ORG $0200
start:  LD A,1
        CP 2
        JR Z,start      ; not taken: the entry goes on
        CALL sub
        INC B
        JR $
sub:    LD C,$55
        RET
    )", &labels);
    ctx->sp = 0xDFF0;
    pz_interpret(ctx.get(), 0x0200);
    EXPECT_EQ(ctx->pc, labels.label("sub"));
    EXPECT_EQ(ctx->sp, 0xDFEE);
    EXPECT_EQ(pz_read16(ctx.get(), 0xDFEE), 0x0209);  // return address after the CALL
    pz_interpret(ctx.get(), ctx->pc);                  // LD C; RET ends at the return address
    EXPECT_EQ(ctx->c, 0x55);
    EXPECT_EQ(ctx->pc, 0x0209);
    EXPECT_EQ(ctx->sp, 0xDFF0);
}

TEST_F(InterpSpecial, EntryWithStoppedSetRunsNothing) {
    ContextPtr ctx = make_program("ORG $0200\nINC A\nJR $\n");
    // With stopped set, the entry returns at once: no cycles, no register changes and no
    // instruction counted.
    ctx->stopped = 1;
    ctx->a = 0;
    const u32 c0 = ctx->cycles;
    const u64 count = tevo_instruction_count;
    pz_interpret(ctx.get(), 0x0200);
    EXPECT_EQ(ctx->cycles, c0);
    EXPECT_EQ(ctx->a, 0);
    EXPECT_EQ(ctx->pc, 0x0200);
    EXPECT_EQ(tevo_instruction_count, count);
}

TEST_F(InterpSpecial, EveryEntryIsNotedWithItsStartInstructionsAndCycles) {
    ContextPtr ctx = make_program(R"(
        ORG $4100
        INC A
        DEC B
        JR $
    )");
    const u64 entries = ctx->interpreter_entries;
    const u64 instructions = ctx->interpreter_instructions;
    const u64 cycles = ctx->interpreter_cycles;
    // This entry runs INC A (4), DEC B (4) and then the taken JR $ (12), for 20 cycles over three
    // instructions. On a fresh context the first hotspot slot records the start address and the
    // ROM bank that is mapped.
    pz_interpret(ctx.get(), 0x4100);
    EXPECT_EQ(ctx->interpreter_entries - entries, 1u);
    EXPECT_EQ(ctx->interpreter_instructions - instructions, 3u);
    EXPECT_EQ(ctx->interpreter_cycles - cycles, 20u);  // 4 + 4 + 12
    EXPECT_TRUE(ctx->hotspots[0].used);
    EXPECT_EQ(ctx->hotspots[0].address, 0x4100);
    EXPECT_EQ(ctx->hotspots[0].bank, ctx->rom_bank);

    // An entry that runs nothing still counts as an entry, both overall and in its hotspot slot,
    // but adds no instructions.
    ctx->stopped = 1;  // an empty entry is noted too
    pz_interpret(ctx.get(), 0x4100);
    EXPECT_EQ(ctx->interpreter_entries - entries, 2u);
    EXPECT_EQ(ctx->interpreter_instructions - instructions, 3u);
    EXPECT_EQ(ctx->hotspots[0].entries, 2u);
}

TEST_F(InterpSpecial, BreakpointStopsOnlyWhenEnabled) {
    // LD B,B acts as the test breakpoint only when the global switch is on. When it is, the entry
    // executes it (4 cycles, pc $0201), sets stopped and ends before INC A.
    ContextPtr ctx = make_program("ORG $0200\nLD B,B\nINC A\nJR $\n");
    ctx->a = 0;
    pz_interpret(ctx.get(), 0x0200);
    EXPECT_EQ(ctx->a, 1);  // ran through
    EXPECT_EQ(ctx->stopped, 0);

    tevo_test_breakpoint_enabled = 1;
    ctx->a = 0;
    const u32 c0 = ctx->cycles;
    pz_interpret(ctx.get(), 0x0200);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->a, 0);
    EXPECT_EQ(ctx->pc, 0x0201);
    EXPECT_EQ(ctx->cycles - c0, 4u);
}

TEST_F(InterpSpecial, EnableTakesEffectAfterItsOwnTickAndDisableAtOnce) {
    ContextPtr ctx = make_program("ORG $0200\nEI\nDI\n");
    // EI's delayed enable is applied at the end of its own instruction, so after one step IME is 1
    // and nothing is left pending. DI then clears IME immediately.
    step_one(ctx.get(), 0x0200);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->ime_pending, 0);
    step_one(ctx.get(), ctx->pc);
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(ctx->ime_pending, 0);
}

TEST_F(InterpSpecial, RetiWithPendingInterruptYields) {
    ContextPtr ctx = make_program("ORG $0200\nRETI\n");
    ctx->sp = 0xDFF0;
    // The return address on the stack is stored little-endian, so these two bytes pop as $0300.
    pz_write8(ctx.get(), 0xDFF0, 0x00);
    pz_write8(ctx.get(), 0xDFF1, 0x03);
    ctx->io[0x80] = 0x04;
    ctx->io[0x0F] = 0x04;
    // RETI pops pc and sets IME. Because IE & IF = $04 is pending, it also sets stopped so that
    // the caller services the interrupt.
    step_one(ctx.get(), 0x0200);
    EXPECT_EQ(ctx->pc, 0x0300);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->stopped, 1);
}

TEST_F(InterpSpecial, TraceLineBeforeEachInstruction) {
    ContextPtr ctx = make_program("ORG $0200\nNOP\n");
    ctx->a = 0x01;
    ctx->b = 0x02;
    ctx->c = 0x03;
    ctx->d = 0x04;
    ctx->e = 0x05;
    ctx->h = 0xC1;
    ctx->l = 0x23;
    ctx->sp = 0xDFF0;
    tevo_trace_enabled = 1;
    testing::internal::CaptureStderr();
    step_one(ctx.get(), 0x0200);
    tevo_trace_enabled = 0;
    const std::string err = testing::internal::GetCapturedStderr();
    // The trace line is printed before the instruction runs; it shows each register in hex, and HL
    // is formed from H and L, giving C123.
    EXPECT_NE(err.find("[PZ] Interpreter (0x0200): Regs A=01 B=02 C=03 D=04 E=05 H=C1 L=23 SP=DFF0 HL=C123\n"),
              std::string::npos)
        << err;
}

TEST_F(InterpSpecial, EveryInstructionCountsAndTheLimitEndsTheProcess) {
    ContextPtr ctx = make_program("ORG $0200\nloop: INC A\nJR loop\n");
    // The count is a process-wide global, so it is zeroed here so that a single step reads as
    // exactly 1.
    tevo_instruction_count = 0;
    step_one(ctx.get(), 0x0200);
    EXPECT_EQ(tevo_instruction_count, 1u);

    // The limit is tested before each instruction (the scheduler counts ticks too, so
    // start the count at the limit to reach the interpreter's own test).
    EXPECT_EXIT(
        {
            tevo_instruction_limit = 50;
            tevo_instruction_count = 50;
            pz_interpret(ctx.get(), 0x0200);
        },
        testing::ExitedWithCode(0), "\\[LIMIT\\] Reached instruction limit 50");
}

}  // namespace
}  // namespace pzinterp
