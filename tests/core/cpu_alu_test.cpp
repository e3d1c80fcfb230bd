// The arithmetic, rotate, shift, bit and decimal-adjust helpers, exhaustively over
// their inputs, against reference models written here in a different form (carry bits
// recovered from XOR of operands and result, nine-bit rotations, digit-wise DAA).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/context.h"
#include "core/cpu.h"

namespace {

// Ints rather than u8 so that expected values can be built from bool expressions; the defaulted ==
// compares all four flags.
struct Flags {
    int z, n, h, c;
    bool operator==(const Flags&) const = default;
};

struct Outcome {
    int a;  // A afterwards (or the returned byte)
    Flags f;
    bool operator==(const Outcome&) const = default;
};

// Formats A and the four flags for the failure messages.
std::string show(const Outcome& o) {
    char buf[64];
    snprintf(buf, sizeof buf, "A=%02X Z%d N%d H%d C%d", o.a, o.f.z, o.f.n, o.f.h, o.f.c);
    return buf;
}

// A value-initialised context with only A and the four flags set. Every other field is zero and
// every pointer null, so the helpers under test must not need memory regions.
PZContext fresh(u8 a, Flags f) {
    PZContext ctx{};
    ctx.a = a;
    ctx.f_z = static_cast<u8>(f.z);
    ctx.f_n = static_cast<u8>(f.n);
    ctx.f_h = static_cast<u8>(f.h);
    ctx.f_c = static_cast<u8>(f.c);
    return ctx;
}

Flags flags_of(const PZContext& ctx) { return {ctx.f_z, ctx.f_n, ctx.f_h, ctx.f_c}; }

// Reference for the eight A-register operations.
Outcome ref_alu(int op, int a, int v, int carry) {
    // Only ADC (1) and SBC (3) use the incoming carry.
    int c = (op == 1 || op == 3) ? carry : 0;
    switch (op) {
        case 0:
        case 1: {
            // r can reach 0x1FF. Bit 4 of a^v^r is the carry out of the low nibble: 0x0F+0x01
            // gives 0x0F^0x01^0x10=0x1E, so H=1.
            int r = a + v + c;
            return {r & 0xFF, {(r & 0xFF) == 0, 0, ((a ^ v ^ r) & 0x10) != 0, (r & 0x100) != 0}};
        }
        case 2:
        case 3:
        case 7: {
            // A borrow makes r negative, and its two's-complement bit 8 is then set. For example,
            // 0x00-0x01=-1 gives A=0xFF and C=1.
            int r = a - v - c;
            int bits = (a ^ v ^ r);  // borrow into bit 4 and out of bit 7
            Outcome o{r & 0xFF, {(r & 0xFF) == 0, 1, (bits & 0x10) != 0, (r & 0x100) != 0}};
            // CP sets the subtraction flags but keeps A.
            if (op == 7) o.a = a;
            return o;
        }
        // AND alone sets H; C is cleared by AND, XOR and OR.
        case 4: return {a & v, {(a & v) == 0, 0, 1, 0}};
        case 5: return {a ^ v, {(a ^ v) == 0, 0, 0, 0}};
        default: return {a | v, {(a | v) == 0, 0, 0, 0}};
    }
}

// The op numbers match ref_alu and kNames.
void run_alu(PZContext* ctx, int op, u8 v) {
    switch (op) {
        case 0: pz_add8(ctx, v); break;
        case 1: pz_adc8(ctx, v); break;
        case 2: pz_sub8(ctx, v); break;
        case 3: pz_sbc8(ctx, v); break;
        case 4: pz_and8(ctx, v); break;
        case 5: pz_xor8(ctx, v); break;
        case 6: pz_or8(ctx, v); break;
        default: pz_cp8(ctx, v); break;
    }
}

TEST(CpuAlu, EightOperationsOnAExhaustively) {
    static const char* kNames[] = {"ADD", "ADC", "SUB", "SBC", "AND", "XOR", "OR", "CP"};
    for (int op = 0; op < 8; ++op) {
        int mismatches = 0;
        std::string first;
        for (int a = 0; a < 256; ++a)
            for (int v = 0; v < 256; ++v)
                for (int carry = 0; carry < 2; ++carry) {
                    // The other incoming flags must not matter: set them opposite to carry.
                    Flags in{!carry, !carry, !carry, carry};
                    PZContext ctx = fresh(static_cast<u8>(a), in);
                    run_alu(&ctx, op, static_cast<u8>(v));
                    Outcome got{ctx.a, flags_of(ctx)};
                    Outcome want = ref_alu(op, a, v, carry);
                    // Only the first mismatch is described, while the count covers all of them.
                    if (!(got == want)) {
                        if (mismatches++ == 0) {
                            char buf[160];
                            snprintf(buf, sizeof buf, "%s A=%02X v=%02X c=%d: got %s want %s", kNames[op], a, v,
                                     carry, show(got).c_str(), show(want).c_str());
                            first = buf;
                        }
                    }
                }
        EXPECT_EQ(mismatches, 0) << first;
    }
}

// 0x00-0xFF-1 is -0x100: the low byte 0 gives Z, and both bit 4 of a^v^r and bit 8 are set, so H
// and C are 1.
TEST(CpuAlu, SubtractWithCarryEdge) {
    PZContext ctx = fresh(0x00, {0, 0, 0, 1});
    pz_sbc8(&ctx, 0xFF);
    EXPECT_EQ(show({ctx.a, flags_of(ctx)}), "A=00 Z1 N1 H1 C1");
}

// INC and DEC keep C whatever its value. H comes from v^1^(v±1): v=0x0F gives 0x0F^1^0x10=0x1E, so
// INC sets H.
TEST(CpuAlu, IncDecExhaustivelyKeepCarry) {
    for (int v = 0; v < 256; ++v)
        for (int carry = 0; carry < 2; ++carry) {
            PZContext ctx = fresh(0, {0, 0, 0, carry});
            int r = pz_inc8(&ctx, static_cast<u8>(v));
            int want = (v + 1) & 0xFF;
            Outcome got{r, flags_of(ctx)};
            Outcome exp{want, {want == 0, 0, ((v ^ 1 ^ (v + 1)) & 0x10) != 0, carry}};
            ASSERT_EQ(got, exp) << "INC " << v << ": " << show(got) << " vs " << show(exp);

            ctx = fresh(0, {0, 0, 0, carry});
            r = pz_dec8(&ctx, static_cast<u8>(v));
            want = (v - 1) & 0xFF;
            got = {r, flags_of(ctx)};
            exp = {want, {want == 0, 1, ((v ^ 1 ^ (v - 1)) & 0x10) != 0, carry}};
            ASSERT_EQ(got, exp) << "DEC " << v << ": " << show(got) << " vs " << show(exp);
        }
}

// 16-bit add keeps Z, clears N, takes H from bit 12 and C from bit 16. For example, 0x0FFF+0x0001
// gives carries 0x1FFE, so H=1 and C=0.
TEST(CpuAlu, Add16KeepsZeroFlag) {
    // Every HL against a spread of operands (with the carry boundaries) and both Z values.
    const int extra[] = {0x0000, 0x0001, 0x0FFF, 0x1000, 0x7FFF, 0x8000, 0xF000, 0xFFFF};
    for (int hl = 0; hl < 0x10000; ++hl) {
        for (int k = 0; k < 24; ++k) {
            // Eight fixed operands on the carry boundaries, then sixteen spread by the multiplier
            // and tied to hl.
            int v = k < 8 ? extra[k] : ((k - 8) * 4099 + hl * 7) & 0xFFFF;
            // Z alternates with hl and k, so both incoming values occur.
            int z = (hl + k) & 1;
            PZContext ctx = fresh(0, {z, 1, 0, 0});
            pz_set_hl(&ctx, static_cast<u16>(hl));
            pz_add16(&ctx, static_cast<u16>(v));
            int r = hl + v;
            int carries = hl ^ v ^ r;
            ASSERT_EQ(pz_hl(&ctx), r & 0xFFFF);
            ASSERT_EQ(ctx.f_z, z);
            ASSERT_EQ(ctx.f_n, 0);
            ASSERT_EQ(ctx.f_h, (carries & 0x1000) != 0) << hl << " + " << v;
            ASSERT_EQ(ctx.f_c, (carries & 0x10000) != 0) << hl << " + " << v;
        }
    }
}

// Digit-wise decimal adjust: the correction is decided from A before any change.
Outcome ref_daa(int a, Flags in) {
    int c = in.c;
    if (!in.n) {
        int adjust = 0;
        // Both thresholds test the original A. For 0x9A: since 0x9A>0x99 the adjust gets 0x60 and
        // C becomes 1; the low digit A>9 adds 0x06; 0x9A+0x66=0x100 gives A=0.
        if (in.c || a > 0x99) {
            adjust |= 0x60;
            c = 1;
        }
        if (in.h || (a & 0x0F) > 9) adjust |= 0x06;
        a = (a + adjust) & 0xFF;
    } else {
        // After a subtraction C stays as it was and only the recorded H and C choose the
        // correction.
        if (in.c) a = (a - 0x60) & 0xFF;
        if (in.h) a = (a - 0x06) & 0xFF;
    }
    // H is always cleared and N is kept.
    return {a, {a == 0, in.n, 0, c}};
}

TEST(CpuAlu, DecimalAdjustOverAAndNHC) {
    for (int a = 0; a < 256; ++a)
        for (int bits = 0; bits < 16; ++bits) {
            Flags in{bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1};
            PZContext ctx = fresh(static_cast<u8>(a), in);
            pz_daa(&ctx);
            Outcome got{ctx.a, flags_of(ctx)};
            Outcome want = ref_daa(a, in);
            ASSERT_EQ(got, want) << "A=" << a << " Z" << in.z << " N" << in.n << " H" << in.h << " C" << in.c
                                 << ": got " << show(got) << " want " << show(want);
        }
}

TEST(CpuAlu, DecimalAdjustAfterAddingNinetyNineAndOne) {
    PZContext ctx = fresh(0x99, {0, 0, 0, 0});
    pz_add8(&ctx, 0x01);
    ASSERT_EQ(ctx.a, 0x9A);
    pz_daa(&ctx);
    EXPECT_EQ(show({ctx.a, flags_of(ctx)}), "A=00 Z1 N0 H0 C1");
}

// Nine-bit views of the rotations: bit 8 is the carry.
Outcome ref_cb(int op, int v, int carry) {
    int r = 0, c = 0;
    switch (op) {
        case 0: r = ((v << 1) | (v >> 7)) & 0xFF; c = r & 1; break;           // RLC
        case 1: r = ((v >> 1) | (v << 7)) & 0xFF; c = (r >> 7) & 1; break;    // RRC
        case 2: {                                                             // RL
            int x = v | (carry << 8);
            x = ((x << 1) | (x >> 8)) & 0x1FF;
            r = x & 0xFF;
            c = x >> 8;
            break;
        }
        case 3: {  // RR: carry above bit 7, rotated right through all nine bits
            int x = v | (carry << 8);
            x = ((x >> 1) | ((x & 1) << 8)) & 0x1FF;
            r = x & 0xFF;
            c = x >> 8;
            break;
        }
        case 4: r = (v * 2) & 0xFF; c = v >= 0x80; break;                             // SLA
        // Division of i8 truncates toward zero, so a negative odd value gets 1 subtracted. For
        // example, 0x81 is -127, -127/2=-63, and -63-1=-64, which is 0xC0, the same as shifting
        // right with bit 7 kept.
        case 5: r = static_cast<u8>(static_cast<i8>(v) / 2 - ((v & 0x81) == 0x81)); c = v & 1; break;  // SRA
        // Exchanges the two hex digits, for example 0x3C becomes 0xC3.
        case 6: r = ((v % 16) * 16) + v / 16; c = 0; break;                            // SWAP
        default: r = v / 2; c = v % 2; break;                                          // SRL
    }
    // Z comes from the result, N and H are cleared, and C is the bit shifted out.
    return {r, {r == 0, 0, 0, c}};
}

u8 run_cb(PZContext* ctx, int op, u8 v) {
    switch (op) {
        case 0: return pz_rlc(ctx, v);
        case 1: return pz_rrc(ctx, v);
        case 2: return pz_rl(ctx, v);
        case 3: return pz_rr(ctx, v);
        case 4: return pz_sla(ctx, v);
        case 5: return pz_sra(ctx, v);
        case 6: return pz_swap(ctx, v);
        default: return pz_srl(ctx, v);
    }
}

TEST(CpuAlu, RotatesAndShiftsExhaustively) {
    static const char* kNames[] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SWAP", "SRL"};
    for (int op = 0; op < 8; ++op)
        for (int v = 0; v < 256; ++v)
            for (int carry = 0; carry < 2; ++carry) {
                // Incoming flags opposite to the expected ones, and an A that must stay 0x5A,
                // since these helpers take and return the value.
                PZContext ctx = fresh(0x5A, {!carry, 1, 1, carry});
                int r = run_cb(&ctx, op, static_cast<u8>(v));
                Outcome got{r, flags_of(ctx)};
                Outcome want = ref_cb(op, v, carry);
                ASSERT_EQ(got, want) << kNames[op] << " " << v << " c" << carry << ": got " << show(got)
                                     << " want " << show(want);
                ASSERT_EQ(ctx.a, 0x5A);
            }
}

// The accumulator forms reuse the RLC/RRC/RL/RR references but always clear Z, even for a zero
// result.
TEST(CpuAlu, AccumulatorRotatesClearZero) {
    for (int op = 0; op < 4; ++op)
        for (int v = 0; v < 256; ++v)
            for (int carry = 0; carry < 2; ++carry) {
                PZContext ctx = fresh(static_cast<u8>(v), {1, 1, 1, carry});
                switch (op) {
                    case 0: pz_rlca(&ctx); break;
                    case 1: pz_rrca(&ctx); break;
                    case 2: pz_rla(&ctx); break;
                    default: pz_rra(&ctx); break;
                }
                Outcome want = ref_cb(op, v, carry);  // RLC RRC RL RR on A
                want.f.z = 0;
                Outcome got{ctx.a, flags_of(ctx)};
                ASSERT_EQ(got, want) << "op " << op << " A=" << v << " c" << carry;
            }
}

// BIT sets Z when the tested bit is clear, clears N, sets H and keeps C.
TEST(CpuAlu, BitTestKeepsCarry) {
    for (int bit = 0; bit < 8; ++bit)
        for (int v = 0; v < 256; ++v)
            for (int carry = 0; carry < 2; ++carry) {
                PZContext ctx = fresh(0, {0, 1, 0, carry});
                pz_bit(&ctx, static_cast<u8>(bit), static_cast<u8>(v));
                Flags want{(v & (1 << bit)) == 0, 0, 1, carry};
                ASSERT_EQ(flags_of(ctx), want) << "BIT " << bit << "," << v;
            }
}

}  // namespace
