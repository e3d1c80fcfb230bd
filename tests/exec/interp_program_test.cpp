// Small guest programs written with the test assembler and run by the interpreter
// alone, entry after entry, with interrupt service between entries as the run loop
// does it; results checked in memory.
#include <gtest/gtest.h>

#include "core/scheduler.h"
#include "interp_fixture.h"

namespace pzinterp {
namespace {

// Runs interpreter entries until the program halts with no interrupt enabled (its end),
// or max_cycles pass. Returns whether it ended.
bool run_to_end(PZContext* ctx, u32 max_cycles) {
    // The budget is counted from the cycle count at entry, so the loop is bounded by elapsed
    // system cycles rather than by a number of entries.
    const u32 start = ctx->cycles;
    while (ctx->cycles - start < max_cycles) {
        // Interrupts are serviced only here, between entries, never inside one, in the same order
        // the run loop uses.
        pz_handle_interrupts(ctx);
        // A halted CPU wakes when any of the five interrupt bits is both enabled (IE, io[0x80])
        // and requested (IF, io[0x0F]), even with IME clear; for example, IE=0x04 and IF=0x04 give
        // 0x04 and wake it.
        if (ctx->halted && (ctx->io[0x80] & ctx->io[0x0F] & 0x1F)) ctx->halted = 0;
        if (ctx->halted) {
            // Halted with IE zero means nothing can ever wake it again, which is how each program
            // here marks its end.
            if ((ctx->io[0x80] & 0x1F) == 0) return true;
            // While halted, time advances four system cycles per pass so the timer can count and
            // raise its request.
            pz_tick(ctx, 4);
            continue;
        }
        // An entry that starts with stopped set runs nothing, and STOP and RETI leave it set, so
        // it is cleared before every entry.
        ctx->stopped = 0;
        // One entry runs only up to its first taken transfer or yield, so the loop keeps
        // re-entering at the new pc.
        pz_interpret(ctx, ctx->pc);
    }
    return false;
}

// Execution starts at $0100 and jumps over the header area to main at $0150, which sets SP to
// $DFFF; each test appends its body right after that LD SP.
const char* kHeader = R"(
        ORG $0100
        NOP
        JP main
        ORG $0150
main:   LD SP,$DFFF
)";

class InterpProgram : public InterpTest {};

TEST_F(InterpProgram, LoopsSumAndCopy) {
    // The first loop sums 1..100 into HL. The copy loop's count is the 16-bit BC, and LD A,B; OR C
    // sets Z only when both bytes are zero.
    ContextPtr ctx = make_program(std::string(kHeader) + R"(
        LD HL,0
        LD DE,0
        LD B,100
sum:    INC DE
        ADD HL,DE
        DEC B
        JR NZ,sum
        LD A,L
        LD ($C000),A
        LD A,H
        LD ($C001),A
        LD HL,message
        LD DE,$C100
        LD BC,message_end-message
copy:   LD A,(HL+)
        LD (DE),A
        INC DE
        DEC BC
        LD A,B
        OR C
        JR NZ,copy
        DI
        HALT
message: DB "HELLO"
message_end:
    )");
    ASSERT_TRUE(run_to_end(ctx.get(), 200000));
    // Read as little-endian: L is stored at $C000 and H at $C001, so HL = $13BA = 5050.
    EXPECT_EQ(pz_read16(ctx.get(), 0xC000), 5050);
    std::string copied;
    for (u16 a = 0xC100; a < 0xC105; ++a) copied += static_cast<char>(pz_read8(ctx.get(), a));
    EXPECT_EQ(copied, "HELLO");
}

TEST_F(InterpProgram, RecursiveCallsThroughTheStack) {
    // fact saves n with PUSH AF, recurses on n-1, then POP BC puts n in B and multiplies (n-1)! by
    // repeated addition, so 5! = 120 still fits in A. The PUSH AF/XOR A/POP AF step checks that A
    // is restored to $11. The table word is loaded into HL for the JP HL.
    ContextPtr ctx = make_program(std::string(kHeader) + R"(
        LD A,5
        CALL fact
        LD ($C010),A
        LD A,$11
        PUSH AF
        XOR A
        POP AF
        LD ($C011),A
        LD HL,table
        LD A,(HL+)
        LD H,(HL)
        LD L,A
        CALL jump_hl
        DI
        HALT
jump_hl: JP HL
target: LD A,$77
        LD ($C012),A
        RET
; A := A!, recursing through the stack
fact:   CP 2
        RET C
        PUSH AF
        DEC A
        CALL fact
        POP BC
        LD C,A
        XOR A
mul:    ADD A,C
        DEC B
        JR NZ,mul
        RET
table:  DW target
    )");
    ASSERT_TRUE(run_to_end(ctx.get(), 200000));
    EXPECT_EQ(pz_read8(ctx.get(), 0xC010), 120);
    EXPECT_EQ(pz_read8(ctx.get(), 0xC011), 0x11);
    EXPECT_EQ(pz_read8(ctx.get(), 0xC012), 0x77);
    // SP is back at its starting value only if every push and call was matched by a pop or return.
    EXPECT_EQ(ctx->sp, 0xDFFF);
}

TEST_F(InterpProgram, DecimalArithmetic) {
    ContextPtr ctx = make_program(std::string(kHeader) + R"(
        LD A,$45
        ADD A,$38
        DAA
        LD ($C020),A
        LD A,$99
        ADD A,$01
        DAA
        LD ($C021),A
        LD A,0
        RLA
        LD ($C022),A
        LD A,$10
        SUB $01
        DAA
        LD ($C023),A
        DI
        HALT
    )");
    ASSERT_TRUE(run_to_end(ctx.get(), 10000));
    // $45+$38 = $7D, which DAA corrects to $83. $99+$01 = $9A, which DAA corrects to $00 with
    // carry set; LD A,0 leaves the flags alone, so RLA moves that carry into bit 0. $10-$01 = $0F
    // with N and H set, and DAA subtracts 6 to give $09.
    EXPECT_EQ(pz_read8(ctx.get(), 0xC020), 0x83);
    EXPECT_EQ(pz_read8(ctx.get(), 0xC021), 0x00);
    EXPECT_EQ(pz_read8(ctx.get(), 0xC022), 0x01);  // DAA's carry
    EXPECT_EQ(pz_read8(ctx.get(), 0xC023), 0x09);
}

TEST_F(InterpProgram, TimerInterruptsWakeHalt) {
    // The vector code at $0050 is placed ahead of the header. TIMA starts at $F0, so the first
    // overflow comes after 16 counts (256 system cycles); TMA is 0, so each later overflow takes
    // 256 counts. The ISR counts interrupts in $C030, and the main loop counts wakeups from HALT
    // in $C031.
    ContextPtr ctx = make_program(R"(
        ORG $0050
        JP timer_isr
)" + std::string(kHeader) + R"(
        XOR A
        LD ($C030),A
        LD ($C031),A
        LDH ($06),A     ; TMA
        LD A,$F0
        LDH ($05),A     ; TIMA
        LD A,$05
        LDH ($07),A     ; TAC: running, 16 cycles per count
        LD A,$04
        LDH ($FF),A     ; IE: timer
        XOR A
        LDH ($0F),A
        EI
wait:   HALT
        LD HL,$C031
        INC (HL)
        LD A,($C030)
        CP 3
        JR C,wait
        DI
        XOR A
        LDH ($FF),A
        HALT
timer_isr:
        PUSH AF
        PUSH HL
        LD HL,$C030
        INC (HL)
        POP HL
        POP AF
        RETI
    )");
    ASSERT_TRUE(run_to_end(ctx.get(), 100000));
    EXPECT_EQ(pz_read8(ctx.get(), 0xC030), 3);
    EXPECT_EQ(pz_read8(ctx.get(), 0xC031), 3);
    EXPECT_EQ(ctx->sp, 0xDFFF);
}

TEST_F(InterpProgram, CodeCopiedToWorkRam) {
    // The routine is copied byte by byte into work RAM at $C800 and called there, so the
    // interpreter must fetch and return from RAM; INC A makes the returned value $5B.
    ContextPtr ctx = make_program(std::string(kHeader) + R"(
        LD HL,routine
        LD DE,$C800
        LD B,routine_end-routine
copy:   LD A,(HL+)
        LD (DE),A
        INC DE
        DEC B
        JR NZ,copy
        CALL $C800
        LD ($C041),A
        DI
        HALT
routine:
        LD A,$5A
        LD ($C040),A
        INC A
        RET
routine_end:
    )");
    ASSERT_TRUE(run_to_end(ctx.get(), 20000));
    EXPECT_EQ(pz_read8(ctx.get(), 0xC040), 0x5A);
    EXPECT_EQ(pz_read8(ctx.get(), 0xC041), 0x5B);
}

// The same machinery the program runs under: the run loop, the dispatch loop and (with
// the fallback-only tables) the interpreter for every address; the HALT bug's repeated
// byte goes through pz_step.
TEST_F(InterpProgram, HaltBugThroughTheRunLoop) {
    ContextPtr ctx = make_program(std::string(kHeader) + R"(
        DI
        LD B,0
        LD A,$04
        LDH ($FF),A     ; IE: timer
        LDH ($0F),A     ; IF: timer pending, IME off
        HALT            ; does not halt: the next byte runs twice
        INC B
        XOR A
        LDH ($FF),A
        LD A,B
        LD ($C050),A
        HALT
    )");
    ctx->pc = 0x0100;
    // Each round resets the frame and runs 1000 cycles; the 50 rounds are an upper bound in case
    // the program never reaches its final HALT.
    for (int i = 0; i < 50 && !ctx->halted; ++i) {
        pz_reset_frame(ctx.get());
        pz_run_cycles(ctx.get(), 1000);
    }
    EXPECT_EQ(ctx->halted, 1);
    EXPECT_EQ(pz_read8(ctx.get(), 0xC050), 2);
}

}  // namespace
}  // namespace pzinterp
