// Where an interpreter entry ends when a native handler or a single step is involved,
// and the entry-trace lines an entry writes for its transfers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/scheduler.h"
#include "interp_fixture.h"

namespace pzinterp {
namespace {

class ReviewInterpEntry : public InterpTest {};

void put(PZContext* ctx, u16 address, std::initializer_list<u8> bytes) {
    for (u8 b : bytes) pz_write8(ctx, address++, b);
}

// A single step runs exactly one instruction, whether it is a not-taken conditional
// in ROM or an instruction a RAM handler executes.
TEST_F(ReviewInterpEntry, DebugStepRunsOneInstruction) {
    ContextPtr ctx = make_program(R"(
        ORG $0200
        JR NZ,$0210     ; not taken: Z set
        INC A
        INC A
        JR $
    )");
    PZContext* c = ctx.get();
    c->io[0x80] = 0;
    c->f_z = 1;
    c->a = 0;
    c->pc = 0x0200;
    EXPECT_EQ(pz_debug_step(c, 1), 8u);
    EXPECT_EQ(c->pc, 0x0202);
    EXPECT_EQ(c->a, 0);
    EXPECT_EQ(c->debug_step, 0);

    put(c, 0xC000, {0x3C, 0x3C, 0x18, 0xFE});  // INC A; INC A; JR $
    c->pc = 0xC000;
    const u64 entries = c->interpreter_entries;
    const u64 instructions = c->interpreter_instructions;
    EXPECT_EQ(pz_debug_step(c, 1), 4u);
    EXPECT_EQ(c->pc, 0xC001);
    EXPECT_EQ(c->a, 1);
    EXPECT_EQ(c->interpreter_entries - entries, 1u);
    EXPECT_EQ(c->interpreter_instructions - instructions, 1u);
}

// A RET that a RAM handler executes does not end the entry: interpretation goes on at
// the return address until HALT.
TEST_F(ReviewInterpEntry, HandlerReturnDoesNotEndTheEntry) {
    ContextPtr ctx = make_program("ORG $0200\nJR $\n");
    PZContext* c = ctx.get();
    c->io[0x80] = 0;
    c->ime = 0;
    put(c, 0xC000, {0xC9});              // RET
    put(c, 0xC010, {0x3C, 0x3C, 0x76});  // INC A; INC A; HALT
    c->sp = 0xDFF0;
    pz_write8(c, 0xDFF0, 0x10);
    pz_write8(c, 0xDFF1, 0xC0);
    c->a = 0;
    const u64 instructions = c->interpreter_instructions;
    pz_interpret(c, 0xC000);
    EXPECT_EQ(c->a, 2);
    EXPECT_EQ(c->halted, 1);
    EXPECT_EQ(c->pc, 0xC013);
    EXPECT_EQ(c->sp, 0xDFF2);
    EXPECT_EQ(c->interpreter_instructions - instructions, 4u);
}

// Taken transfers write an entry-trace line for their target (bank 0 below 4000, the
// mapped bank above); RET, RST and HALT write none.
TEST_F(ReviewInterpEntry, EntryTraceLinesOfTransfers) {
    pztest::CartridgeSpec spec;
    spec.type = 0x01;  // banked ROM
    spec.rom_size = 0x10000;
    pztest::Cartridge cart = pztest::assemble_cartridge(R"(
        ORG $0200
        JP $4100
        ORG $0300
        CALL $0150
        ORG $0400
        JR $0410
        ORG $0500
        JP HL
        ORG $0600
        RST $08
        ORG $0700
        RET
        ORG $0800
        HALT
        BANK 2
        ORG $4100
        JR $
    )",
                                                         spec);
    ContextPtr ctx = make_context(cart);
    PZContext* c = ctx.get();
    c->io[0x80] = 0;
    c->ime = 0;
    pz_write8(c, 0x2000, 2);  // bank 2 at 4000-7FFF
    ASSERT_EQ(c->rom_bank, 2);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    c->entry_trace_file = f;
    c->entry_trace_enabled = 1;
    c->sp = 0xDFF0;
    pz_write8(c, 0xDFF0, 0x00);
    pz_write8(c, 0xDFF1, 0x02);
    pz_set_hl(c, 0x5000);
    for (u16 start : {0x0200, 0x0300, 0x0400, 0x0500, 0x0600, 0x0700, 0x0800}) {
        c->stopped = 0;
        c->halted = 0;
        c->sp = 0xDFF0;
        step_one(c, start);
    }
    c->entry_trace_enabled = 0;
    c->entry_trace_file = nullptr;
    std::string text;
    rewind(f);
    char buf[64];
    while (fgets(buf, sizeof buf, f)) text += buf;
    fclose(f);
    // Each entry's own start line (bank of the start address), then its transfer.
    EXPECT_EQ(text,
              "0:0200\n2:4100\n"
              "0:0300\n0:0150\n"
              "0:0400\n0:0410\n"
              "0:0500\n2:5000\n"
              "0:0600\n"
              "0:0700\n"
              "0:0800\n");
}

// STOP after arming KEY1 on the colour model in native mode switches to double speed
// and skips its second byte; the instructions after it cost half the system cycles.
// In compatibility mode the same program enters STOP mode instead.
TEST_F(ReviewInterpEntry, StopSwitchesSpeedThroughTheBus) {
    const char* program = R"(
        ORG $0200
        LD A,$01
        LDH ($4D),A
        STOP            ; 10 00: the second byte is skipped
        INC B
        INC B
        INC B
        JR $
    )";
    for (u8 compat : {0, 1}) {
        PZConfig config{};
        config.model = PZ_MODEL_RYX;
        config.ryx_compatibility_mode = compat;
        ContextPtr ctx = make_program(program, nullptr, config);
        PZContext* c = ctx.get();
        c->a = 0;
        c->b = 0;
        pz_interpret(c, 0x0200);
        EXPECT_EQ(c->stopped, 1);
        EXPECT_EQ(c->pc, 0x0206);  // past both bytes of STOP
        EXPECT_EQ(c->a, 0x01);
        if (compat) {
            EXPECT_EQ(c->ryx_double_speed, 0);
            EXPECT_EQ(c->stop_mode_active, 1);
            continue;
        }
        EXPECT_EQ(c->ryx_double_speed, 1);
        EXPECT_EQ(c->stop_mode_active, 0);
        EXPECT_EQ(pz_read8(c, 0xFF4D) & 0x81, 0x80);  // running fast, switch disarmed
        c->stopped = 0;
        const u32 c0 = c->cycles;
        c->debug_step = 1;
        for (int i = 0; i < 3; ++i) pz_interpret(c, c->pc);
        c->debug_step = 0;
        EXPECT_EQ(c->b, 3);
        EXPECT_EQ(c->cycles - c0, 6u);
    }
}

}  // namespace
}  // namespace pzinterp
