// CPU helpers shared by every executor of guest instructions (translated code, the
// interpreter, the RAM handlers):
// - arithmetic, logic, rotate, shift, bit and decimal-adjust helpers that compute a
//   result and the four flag bytes, with no notion of time;
// - timed operations for the instructions that touch the stack, change pc or step a
//   16-bit register, placing each bus access and tick at its cycle inside the
//   instruction.
// Flags live only in f_z/f_n/f_h/f_c (each 0 or 1); F is packed by the callers around
// PUSH AF / POP AF.
#pragma once

#include "core/context.h"

// ---------------------------------------------------------------------------
// Arithmetic and logic on A. Inline: translated code calls them for nearly every
// instruction.

inline void pz_add8(PZContext* ctx, u8 v) {
    unsigned a = ctx->a;
    unsigned r = a + v;
    ctx->a = static_cast<u8>(r);
    ctx->f_z = static_cast<u8>(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = static_cast<u8>((a & 0x0F) + (v & 0x0F) >= 0x10);
    ctx->f_c = static_cast<u8>(r >= 0x100);
}

inline void pz_adc8(PZContext* ctx, u8 v) {
    unsigned a = ctx->a;
    unsigned c = ctx->f_c ? 1u : 0u;
    unsigned r = a + v + c;
    ctx->a = static_cast<u8>(r);
    ctx->f_z = static_cast<u8>(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = static_cast<u8>((a & 0x0F) + (v & 0x0F) + c >= 0x10);
    ctx->f_c = static_cast<u8>(r >= 0x100);
}

inline void pz_sub8(PZContext* ctx, u8 v) {
    u8 a = ctx->a;
    ctx->a = static_cast<u8>(a - v);
    ctx->f_z = static_cast<u8>(ctx->a == 0);
    ctx->f_n = 1;
    ctx->f_h = static_cast<u8>((v & 0x0F) > (a & 0x0F));
    ctx->f_c = static_cast<u8>(v > a);
}

inline void pz_sbc8(PZContext* ctx, u8 v) {
    int a = ctx->a;
    int c = ctx->f_c ? 1 : 0;
    int r = a - v - c;
    ctx->a = static_cast<u8>(r);
    ctx->f_z = static_cast<u8>(ctx->a == 0);
    ctx->f_n = 1;
    ctx->f_h = static_cast<u8>((v & 0x0F) + c > (a & 0x0F));
    ctx->f_c = static_cast<u8>(r < 0);
}

inline void pz_and8(PZContext* ctx, u8 v) {
    ctx->a = static_cast<u8>(ctx->a & v);
    ctx->f_z = static_cast<u8>(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 1;
    ctx->f_c = 0;
}

inline void pz_or8(PZContext* ctx, u8 v) {
    ctx->a = static_cast<u8>(ctx->a | v);
    ctx->f_z = static_cast<u8>(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 0;
}

inline void pz_xor8(PZContext* ctx, u8 v) {
    ctx->a = static_cast<u8>(ctx->a ^ v);
    ctx->f_z = static_cast<u8>(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 0;
}

inline void pz_cp8(PZContext* ctx, u8 v) {
    u8 a = ctx->a;
    ctx->f_z = static_cast<u8>(a == v);
    ctx->f_n = 1;
    ctx->f_h = static_cast<u8>((v & 0x0F) > (a & 0x0F));
    ctx->f_c = static_cast<u8>(v > a);
}

// INC/DEC of a byte: the caller stores the result (register or memory). C unchanged.
inline u8 pz_inc8(PZContext* ctx, u8 v) {
    u8 r = static_cast<u8>(v + 1);
    ctx->f_z = static_cast<u8>(r == 0);
    ctx->f_n = 0;
    ctx->f_h = static_cast<u8>((v & 0x0F) == 0x0F);
    return r;
}

inline u8 pz_dec8(PZContext* ctx, u8 v) {
    u8 r = static_cast<u8>(v - 1);
    ctx->f_z = static_cast<u8>(r == 0);
    ctx->f_n = 1;
    ctx->f_h = static_cast<u8>((v & 0x0F) == 0);
    return r;
}

// ADD HL,v. Z unchanged.
inline void pz_add16(PZContext* ctx, u16 v) {
    unsigned hl = pz_hl(ctx);
    unsigned r = hl + v;
    ctx->f_n = 0;
    ctx->f_h = static_cast<u8>((hl & 0x0FFF) + (v & 0x0FFF) >= 0x1000);
    ctx->f_c = static_cast<u8>(r >= 0x10000);
    pz_set_hl(ctx, static_cast<u16>(r));
}

// Decimal adjust of A after an addition (N clear) or a subtraction (N set).
inline void pz_daa(PZContext* ctx) {
    unsigned a = ctx->a;
    if (ctx->f_n) {
        if (ctx->f_h) a = (a - 0x06) & 0xFF;
        if (ctx->f_c) a = (a - 0x60) & 0xFF;
    } else {
        unsigned t = a;
        if (ctx->f_h || (a & 0x0F) > 9) t = a + 0x06;
        if (ctx->f_c || t >= 0xA0) {
            t += 0x60;
            ctx->f_c = 1;
        }
        a = t & 0xFF;
    }
    ctx->a = static_cast<u8>(a);
    ctx->f_h = 0;
    ctx->f_z = static_cast<u8>(ctx->a == 0);
}

// ---------------------------------------------------------------------------
// Rotates, shifts and bit test. The CB forms return the result for the caller to store.

inline void pz_set_shift_flags(PZContext* ctx, u8 result, unsigned carry) {
    ctx->f_z = static_cast<u8>(result == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = static_cast<u8>(carry & 1);
}

inline u8 pz_rlc(PZContext* ctx, u8 v) {
    u8 r = static_cast<u8>((v << 1) | (v >> 7));
    pz_set_shift_flags(ctx, r, v >> 7);
    return r;
}

inline u8 pz_rrc(PZContext* ctx, u8 v) {
    u8 r = static_cast<u8>((v >> 1) | (v << 7));
    pz_set_shift_flags(ctx, r, v & 1);
    return r;
}

inline u8 pz_rl(PZContext* ctx, u8 v) {
    u8 r = static_cast<u8>((v << 1) | (ctx->f_c ? 1 : 0));
    pz_set_shift_flags(ctx, r, v >> 7);
    return r;
}

inline u8 pz_rr(PZContext* ctx, u8 v) {
    u8 r = static_cast<u8>((ctx->f_c ? 0x80 : 0) | (v >> 1));
    pz_set_shift_flags(ctx, r, v & 1);
    return r;
}

inline u8 pz_sla(PZContext* ctx, u8 v) {
    u8 r = static_cast<u8>(v << 1);
    pz_set_shift_flags(ctx, r, v >> 7);
    return r;
}

inline u8 pz_sra(PZContext* ctx, u8 v) {
    u8 r = static_cast<u8>((v >> 1) | (v & 0x80));
    pz_set_shift_flags(ctx, r, v & 1);
    return r;
}

inline u8 pz_swap(PZContext* ctx, u8 v) {
    u8 r = static_cast<u8>((v << 4) | (v >> 4));
    pz_set_shift_flags(ctx, r, 0);
    return r;
}

inline u8 pz_srl(PZContext* ctx, u8 v) {
    u8 r = static_cast<u8>(v >> 1);
    pz_set_shift_flags(ctx, r, v & 1);
    return r;
}

// BIT: Z from the tested bit, N 0, H 1, C unchanged.
inline void pz_bit(PZContext* ctx, u8 bit, u8 v) {
    ctx->f_z = static_cast<u8>(((v >> (bit & 7)) & 1) == 0);
    ctx->f_n = 0;
    ctx->f_h = 1;
}

// The accumulator rotates always clear Z.
inline void pz_rlca(PZContext* ctx) {
    u8 a = ctx->a;
    ctx->a = static_cast<u8>((a << 1) | (a >> 7));
    pz_set_shift_flags(ctx, 1, a >> 7);
    ctx->f_z = 0;
}

inline void pz_rrca(PZContext* ctx) {
    u8 a = ctx->a;
    ctx->a = static_cast<u8>((a >> 1) | (a << 7));
    pz_set_shift_flags(ctx, 1, a & 1);
    ctx->f_z = 0;
}

inline void pz_rla(PZContext* ctx) {
    u8 a = ctx->a;
    ctx->a = static_cast<u8>((a << 1) | (ctx->f_c ? 1 : 0));
    pz_set_shift_flags(ctx, 1, a >> 7);
    ctx->f_z = 0;
}

inline void pz_rra(PZContext* ctx) {
    u8 a = ctx->a;
    ctx->a = static_cast<u8>((ctx->f_c ? 0x80 : 0) | (a >> 1));
    pz_set_shift_flags(ctx, 1, a & 1);
    ctx->f_z = 0;
}

// ---------------------------------------------------------------------------
// 16-bit registers addressed by the timed 16-bit steps. The codes are those of the
// opcodes' bits 4-5 (INC rr / DEC rr).
enum PZReg16 : u8 {
    PZ_REG16_BC = 0,
    PZ_REG16_DE = 1,
    PZ_REG16_HL = 2,
    PZ_REG16_SP = 3,
};

inline u16 pz_get_reg16(const PZContext* ctx, PZReg16 reg) {
    switch (reg) {
        case PZ_REG16_BC: return pz_bc(ctx);
        case PZ_REG16_DE: return pz_de(ctx);
        case PZ_REG16_HL: return pz_hl(ctx);
        default: return ctx->sp;
    }
}

inline void pz_set_reg16(PZContext* ctx, PZReg16 reg, u16 v) {
    switch (reg) {
        case PZ_REG16_BC: pz_set_bc(ctx, v); break;
        case PZ_REG16_DE: pz_set_de(ctx, v); break;
        case PZ_REG16_HL: pz_set_hl(ctx, v); break;
        default: ctx->sp = v; break;
    }
}

// ---------------------------------------------------------------------------
// Timed operations. Each charges its cycles through pz_tick, which may raise
// `stopped`; none of them tests `stopped` or `debug_step`: the caller does, after the
// operation returns. Operations that set pc do so before their last tick. Those
// without a value to give back return a u64 of no meaning so translated code can
// tail-call them from its own u64-returning functions.

// Stack write of a 16-bit value: high byte at SP-1, then low byte at SP-2; `pre` cycles
// come before the first write's machine cycle. Takes pre + 8 cycles.
u64 tevo_timed_stack_write16(PZContext* ctx, u16 value, u8 pre, bool set_pc, u16 new_pc);
// Stack read of a 16-bit value after `pre` cycles; takes pre + 8 cycles.
u16 tevo_timed_stack_read16(PZContext* ctx, u8 pre, bool set_pc);

u64 tevo_timed_push16(PZContext* ctx, u16 value);                          // 16
u16 tevo_timed_pop16(PZContext* ctx);                                      // 12
u64 tevo_timed_call(PZContext* ctx, u16 target, u16 return_address);       // 24
u64 tevo_timed_call_after_imm16(PZContext* ctx, u16 target, u16 return_address);  // 12
u64 tevo_timed_rst(PZContext* ctx, u8 vector, u16 return_address);         // 16
u64 tevo_timed_ret(PZContext* ctx);                                        // 16
u64 tevo_timed_ret_cc(PZContext* ctx);                                     // 20 (taken)
u64 tevo_timed_reti(PZContext* ctx);                                       // 16
u64 tevo_timed_jump(PZContext* ctx, u16 target, u8 cycles);                // cycles
u64 tevo_timed_inc16(PZContext* ctx, PZReg16 reg);                         // 8
u64 tevo_timed_dec16(PZContext* ctx, PZReg16 reg);                         // 8
u8 tevo_timed_hl_read_auto(PZContext* ctx, i8 delta);                      // 8
u64 tevo_timed_hl_write_auto(PZContext* ctx, u8 value, i8 delta);          // 8
u64 tevo_timed_add_sp(PZContext* ctx, u16 operand_address);                // 16
u64 tevo_timed_ld_hl_sp_n(PZContext* ctx, u16 operand_address);            // 12

// ---------------------------------------------------------------------------
// Access observer for tests: when set, it sees every memory access the interpreter
// and the timed operations make (after the access, with the cycle counter at that
// moment). Null in normal runs, where it costs one test per access.
using PZCpuAccessObserver = void (*)(PZContext* ctx, u16 address, u8 value, bool is_write);
extern PZCpuAccessObserver tevo_cpu_access_observer;

// Bus accesses of the instruction executors, reported to the observer. With oam_check
// these are pz_read8 / pz_write8; without, the bus is called with its OAM-corruption
// check off (the timed operations raise the corruption themselves).
u8 tevo_cpu_read8(PZContext* ctx, u16 address, bool oam_check);
void tevo_cpu_write8(PZContext* ctx, u16 address, u8 value, bool oam_check);
