// Where inside each instruction the interpreter's memory accesses fall, seen through
// the access observer: operand bytes at cycle 0, the data access at the instruction's
// last machine cycle, stack accesses at the positions of the timed operations.
#include <gtest/gtest.h>

#include "interp_fixture.h"

namespace pzinterp {
namespace {

// One case: the code placed at 0x0200, and each access other than fetching its own bytes, given as
// address, value, write flag and cycle within the instruction.
struct Case {
    const char* name;
    std::vector<u8> code;
    std::vector<Access> want;  // accesses other than the instruction's own bytes
    u32 cycles;
};

class InterpAccess : public InterpTest {};

// The data access lands at cycles - 1: LD A,(nn) takes 16 cycles and reads at 15, and LD B,(HL)
// takes 8 and reads at 7. Read-modify-write forms write one cycle after the read. CALL nn and JP
// nn read operands at 7 and 11, and ADD SP,e and LD HL,SP+e at 7, while LD (nn),SP records both
// writes at cycle 0.
TEST_F(InterpAccess, PositionsInsideInstructions) {
    // HL = C100 holding 0x41, SP = DFF0 with 0x1234 on top, BC = C200.
    const std::vector<Case> cases = {
        {"LD A,(nn)", {0xFA, 0x00, 0xC1}, {{0xC100, 0x41, false, 15}}, 16},
        {"LD (nn),A", {0xEA, 0x00, 0xC1}, {{0xC100, 0x77, true, 15}}, 16},
        {"LD (HL),n", {0x36, 0x99}, {{0xC100, 0x99, true, 11}}, 12},
        {"LD B,(HL)", {0x46}, {{0xC100, 0x41, false, 7}}, 8},
        {"LD (BC),A", {0x02}, {{0xC200, 0x77, true, 7}}, 8},
        {"LDH A,(n)", {0xF0, 0x80}, {{0xFF80, 0x00, false, 11}}, 12},
        {"ADD A,(HL)", {0x86}, {{0xC100, 0x41, false, 7}}, 8},
        {"INC (HL)", {0x34}, {{0xC100, 0x41, false, 7}, {0xC100, 0x42, true, 8}}, 12},
        {"DEC (HL)", {0x35}, {{0xC100, 0x41, false, 7}, {0xC100, 0x40, true, 8}}, 12},
        {"BIT 0,(HL)", {0xCB, 0x46}, {{0xC100, 0x41, false, 11}}, 12},
        {"SET 1,(HL)", {0xCB, 0xCE}, {{0xC100, 0x41, false, 11}, {0xC100, 0x43, true, 12}}, 16},
        {"LD A,(HL+)", {0x2A}, {{0xC100, 0x41, false, 7}}, 8},
        {"LD (HL-),A", {0x32}, {{0xC100, 0x77, true, 7}}, 8},
        {"PUSH BC", {0xC5}, {{0xDFEF, 0xC2, true, 11}, {0xDFEE, 0x00, true, 15}}, 16},
        {"POP DE", {0xD1}, {{0xDFF0, 0x34, false, 7}, {0xDFF1, 0x12, false, 11}}, 12},
        {"RST 28", {0xEF}, {{0xDFEF, 0x02, true, 11}, {0xDFEE, 0x01, true, 15}}, 16},
        {"CALL nn", {0xCD, 0x00, 0x30},
         {{0x0201, 0x00, false, 7}, {0x0202, 0x30, false, 11}, {0xDFEF, 0x02, true, 19}, {0xDFEE, 0x03, true, 23}},
         24},
        {"JP nn", {0xC3, 0x00, 0x30}, {{0x0201, 0x00, false, 7}, {0x0202, 0x30, false, 11}}, 16},
        {"RET", {0xC9}, {{0xDFF0, 0x34, false, 7}, {0xDFF1, 0x12, false, 11}}, 16},
        {"ADD SP,e", {0xE8, 0x02}, {{0x0201, 0x02, false, 7}}, 16},
        {"LD HL,SP+e", {0xF8, 0x02}, {{0x0201, 0x02, false, 7}}, 12},
        {"LD (nn),SP", {0x08, 0x00, 0xC1}, {{0xC100, 0xF0, true, 0}, {0xC101, 0xDF, true, 0}}, 20},
    };
    // Each case gets a fresh context. A = 0x77 makes stores recognisable, and RST 28 pushes
    // 0x0201, the address after its one byte.
    for (const Case& c : cases) {
        pztest::Cartridge cart;
        cart.put(0x0200, c.code);
        ContextPtr ctx = make_context(cart);
        ASSERT_TRUE(ctx);
        ctx->a = 0x77;
        pz_set_hl(ctx.get(), 0xC100);
        pz_set_bc(ctx.get(), 0xC200);
        ctx->sp = 0xDFF0;
        pz_write8(ctx.get(), 0xC100, 0x41);
        pz_write8(ctx.get(), 0xDFF0, 0x34);
        pz_write8(ctx.get(), 0xDFF1, 0x12);
        // 0xFF80 is zeroed so LDH A,(n) reads a known value.
        pz_write8(ctx.get(), 0xFF80, 0x00);
        std::vector<Access> got;
        u32 cycles;
        {
            AccessRecorder rec(ctx.get());
            cycles = step_one(ctx.get(), 0x0200);
            got = rec.data_accesses(0x0200, static_cast<u16>(0x0200 + c.code.size()));
        }
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(cycles, c.cycles) << c.name;
    }
}

// Unlike the operand reads of CALL nn and JP nn above, LD BC,nn fetches its opcode and both
// operand bytes at cycle 0.
TEST_F(InterpAccess, OperandBytesAreReadAtTheFirstCycle) {
    pztest::Cartridge cart;
    cart.put(0x0200, {0x01, 0x34, 0x12});  // LD BC,1234
    ContextPtr ctx = make_context(cart);
    AccessRecorder rec(ctx.get());
    step_one(ctx.get(), 0x0200);
    const std::vector<Access> want = {
        {0x0200, 0x01, false, 0}, {0x0201, 0x34, false, 0}, {0x0202, 0x12, false, 0}};
    EXPECT_EQ(rec.accesses(), want);
    EXPECT_EQ(pz_bc(ctx.get()), 0x1234);
}

}  // namespace
}  // namespace pzinterp
