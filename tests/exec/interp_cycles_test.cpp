// Cycles and lengths of every opcode as the interpreter runs them, taken and not taken,
// against machine-cycle grids written out here independently of exec/isa.h.
#include <gtest/gtest.h>

#include "exec/isa.h"
#include "interp_fixture.h"

namespace pzinterp {
namespace {

// Machine cycles (4 system cycles each); conditional transfers not taken. Row = high
// nibble. The CB entry is measured through the CB grid instead.
constexpr u8 kBaseM[256] = {
    // 0 1 2 3 4 5 6 7 8 9 A B C D E F
    1, 3, 2, 2, 1, 1, 2, 1, 5, 2, 2, 2, 1, 1, 2, 1,  // 0x
    1, 3, 2, 2, 1, 1, 2, 1, 3, 2, 2, 2, 1, 1, 2, 1,  // 1x
    2, 3, 2, 2, 1, 1, 2, 1, 2, 2, 2, 2, 1, 1, 2, 1,  // 2x
    2, 3, 2, 2, 3, 3, 3, 1, 2, 2, 2, 2, 1, 1, 2, 1,  // 3x
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // 4x
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // 5x
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // 6x
    2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 2, 1,  // 7x
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // 8x
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // 9x
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // Ax
    1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1,  // Bx
    2, 3, 3, 4, 3, 4, 2, 4, 2, 4, 3, 1, 3, 6, 2, 4,  // Cx
    2, 3, 3, 1, 3, 4, 2, 4, 2, 4, 3, 1, 3, 1, 2, 4,  // Dx
    3, 3, 2, 1, 1, 4, 2, 4, 4, 1, 4, 1, 1, 1, 2, 4,  // Ex
    3, 3, 2, 1, 1, 4, 2, 4, 3, 2, 4, 1, 1, 1, 2, 4,  // Fx
};

// Bytes per opcode (CB: prefix and operation).
constexpr u8 kLength[256] = {
    1, 3, 1, 1, 1, 1, 2, 1, 3, 1, 1, 1, 1, 1, 2, 1,  // 0x
    2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1,  // 1x
    2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1,  // 2x
    2, 3, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 1,  // 3x
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 4x
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 5x
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 6x
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 7x
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 8x
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 9x
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // Ax
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // Bx
    1, 1, 3, 3, 3, 1, 2, 1, 1, 1, 3, 2, 3, 3, 2, 1,  // Cx
    1, 1, 3, 1, 3, 1, 2, 1, 1, 1, 3, 1, 3, 1, 2, 1,  // Dx
    2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 3, 1, 1, 1, 2, 1,  // Ex
    2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 3, 1, 1, 1, 2, 1,  // Fx
};

// Taken lengths of the conditional transfers, in machine cycles.
int taken_m(u8 op) {
    switch (op & 0xE7) {
        case 0x20: return 3;  // JR cc
        case 0xC0: return 5;  // RET cc
        case 0xC2: return 4;  // JP cc
        case 0xC4: return 6;  // CALL cc
        default: return -1;
    }
}

// Whether the transfer leaves the straight line of code (pc not at address + length).
bool transfers(u8 op, bool taken) {
    switch (op) {
        case 0x18: case 0xC3: case 0xCD: case 0xC9: case 0xD9: case 0xE9: return true;
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF: return true;
        default: return taken_m(op) > 0 && taken;
    }
}

void prime(PZContext* ctx, bool flags_set) {
    ctx->a = 0x12;
    pz_set_bc(ctx, 0xC200);
    pz_set_de(ctx, 0xC300);
    pz_set_hl(ctx, 0xC100);
    ctx->sp = 0xDFF0;
    ctx->f_z = ctx->f_n = ctx->f_h = ctx->f_c = flags_set ? 1 : 0;
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->halted = 0;
    ctx->halt_bug = 0;
    ctx->stopped = 0;
    ctx->stop_mode_active = 0;
}

class InterpCycles : public InterpTest {};

TEST_F(InterpCycles, TablesAreTheInstructionSetDescription) {
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(OPCODE_CYCLES[i], PZ_ISA_BASE[i].cycles) << i;
        EXPECT_EQ(CB_OPCODE_CYCLES[i], PZ_ISA_CB[i].cycles) << i;
        EXPECT_EQ(PZ_ISA_BASE[i].length, kLength[i]) << "length of " << i;
        EXPECT_EQ(PZ_ISA_CB[i].length, 2) << "length of CB " << i;
    }
    // The prefix alone counts 4; the CB totals include it.
    EXPECT_EQ(OPCODE_CYCLES[0xCB], 4);
    EXPECT_EQ(CB_OPCODE_CYCLES[0x00], 8);
    EXPECT_EQ(CB_OPCODE_CYCLES[0x46], 12);
    EXPECT_EQ(CB_OPCODE_CYCLES[0x86], 16);
}

TEST_F(InterpCycles, EveryOpcodeTakenAndNotTaken) {
    pztest::Cartridge cart;
    for (int op = 0; op < 256; ++op) cart.put(0x1000 + op * 4, {static_cast<u8>(op), 0x80, 0xC0});
    ContextPtr ctx = make_context(cart);
    ASSERT_TRUE(ctx);
    testing::internal::CaptureStderr();  // the unused opcodes' messages
    for (int op = 0; op < 256; ++op) {
        if (op == 0xCB) continue;
        const u16 at = static_cast<u16>(0x1000 + op * 4);
        for (int flags = 0; flags < 2; ++flags) {
            prime(ctx.get(), flags != 0);
            const bool cond_true = ((op >> 3) & 1) == flags;  // NZ/NC true when clear, Z/C when set
            const bool conditional = taken_m(static_cast<u8>(op)) > 0;
            const u32 got = step_one(ctx.get(), at);
            int want_m = conditional && cond_true ? taken_m(static_cast<u8>(op)) : kBaseM[op];
            EXPECT_EQ(got, static_cast<u32>(want_m * 4))
                << "opcode " << std::hex << op << (conditional ? (cond_true ? " taken" : " not taken") : "");
            if (!transfers(static_cast<u8>(op), conditional && cond_true)) {
                EXPECT_EQ(ctx->pc, at + kLength[op]) << "pc after opcode " << std::hex << op;
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(InterpCycles, EveryCbOpcode) {
    pztest::Cartridge cart;
    for (int op = 0; op < 256; ++op) cart.put(0x2000 + op * 2, {0xCB, static_cast<u8>(op)});
    ContextPtr ctx = make_context(cart);
    ASSERT_TRUE(ctx);
    for (int op = 0; op < 256; ++op) {
        prime(ctx.get(), false);
        const u16 at = static_cast<u16>(0x2000 + op * 2);
        const u32 got = step_one(ctx.get(), at);
        const bool hl = (op & 7) == 6;
        const bool bit = op >= 0x40 && op < 0x80;
        const u32 want = hl ? (bit ? 12 : 16) : 8;
        EXPECT_EQ(got, want) << "CB " << std::hex << op;
        EXPECT_EQ(ctx->pc, at + 2);
    }
}

}  // namespace
}  // namespace pzinterp
