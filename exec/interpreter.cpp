// The interpreter: one guest instruction at a time, with each memory access at the
// cycle where the translated code places it.
#include "exec/interpreter.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/bus.h"
#include "core/cpu.h"
#include "core/flags.h"
#include "core/scheduler.h"
#include "exec/dispatch.h"
#include "exec/isa.h"
#include "exec/ram_handlers.h"
#include "exec/trace.h"

namespace {

// Copies each opcode's cycles field out of PZ_ISA_BASE at compile time, so the interpreter's
// counts come from the same table the decoders read. For a conditional transfer this is its
// not-taken length.
constexpr std::array<u8, 256> base_cycles() {
    std::array<u8, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = PZ_ISA_BASE[i].cycles;
    return t;
}
// Same for PZ_ISA_CB, whose counts include the CB prefix byte.
constexpr std::array<u8, 256> cb_cycles() {
    std::array<u8, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = PZ_ISA_CB[i].cycles;
    return t;
}
constexpr std::array<u8, 256> kBaseCycles = base_cycles();
constexpr std::array<u8, 256> kCbCycles = cb_cycles();

}  // namespace

// ROW expands to four entries and ROW16 to four ROWs, so the sixteen ROW16 calls fill all 256
// entries. ROW is redefined before the closing brace only because the CB table below reuses ROW16
// with ROW reading kCbCycles instead.
const u8 OPCODE_CYCLES[256] = {
#define ROW(i) kBaseCycles[i], kBaseCycles[i + 1], kBaseCycles[i + 2], kBaseCycles[i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
    ROW16(0x00), ROW16(0x10), ROW16(0x20), ROW16(0x30), ROW16(0x40), ROW16(0x50), ROW16(0x60), ROW16(0x70),
    ROW16(0x80), ROW16(0x90), ROW16(0xA0), ROW16(0xB0), ROW16(0xC0), ROW16(0xD0), ROW16(0xE0), ROW16(0xF0),
#undef ROW
#define ROW(i) kCbCycles[i], kCbCycles[i + 1], kCbCycles[i + 2], kCbCycles[i + 3]
};
// Uses the still-defined ROW16 with the redefined ROW, then undefines both.
const u8 CB_OPCODE_CYCLES[256] = {
    ROW16(0x00), ROW16(0x10), ROW16(0x20), ROW16(0x30), ROW16(0x40), ROW16(0x50), ROW16(0x60), ROW16(0x70),
    ROW16(0x80), ROW16(0x90), ROW16(0xA0), ROW16(0xB0), ROW16(0xC0), ROW16(0xD0), ROW16(0xE0), ROW16(0xF0),
#undef ROW
#undef ROW16
};

namespace {

inline u8 read8(PZContext* ctx, u16 address) { return tevo_cpu_read8(ctx, address, true); }
inline void write8(PZContext* ctx, u16 address, u8 value) { tevo_cpu_write8(ctx, address, value, true); }

// Operand bytes: read at the instruction's first cycle, pc advanced past them.
inline u8 fetch8(PZContext* ctx) {
    u8 v = read8(ctx, ctx->pc);
    // The cast wraps pc from FFFF to 0000.
    ctx->pc = static_cast<u16>(ctx->pc + 1);
    return v;
}
inline u16 fetch16(PZContext* ctx) {
    // Little-endian: the low byte comes first, so the bytes 50 01 give 0150.
    u8 lo = fetch8(ctx);
    u8 hi = fetch8(ctx);
    return static_cast<u16>(lo | (hi << 8));
}

// The one memory access of an instruction, at its last cycle.
u8 interpreter_final_read8(PZContext* ctx, u16 address, u32 remaining) {
    // Ticks all but one cycle, accesses, then ticks the last one, so the access lands at the end
    // of the instruction. For example, with remaining = 8 (LD A,(BC)) it ticks 7, reads, then
    // ticks 1. Every table entry is at least 4, so remaining - 1 never wraps.
    pz_tick(ctx, remaining - 1);
    u8 v = read8(ctx, address);
    pz_tick(ctx, 1);
    return v;
}
void interpreter_final_write8(PZContext* ctx, u16 address, u8 value, u32 remaining) {
    pz_tick(ctx, remaining - 1);
    write8(ctx, address, value);
    pz_tick(ctx, 1);
}

// The 16-bit operand of JP and CALL: bytes read at cycles 7 and 11 of 12.
u16 interpreter_read_imm16_timed(PZContext* ctx) {
    // The ticks add up to 7 + 1 + 3 + 1 = 12, the not-taken length of JP cc and CALL cc. A failed
    // condition therefore returns with nothing left to tick, and a taken JP adds only its last 4
    // cycles.
    pz_tick(ctx, 7);
    u8 lo = fetch8(ctx);
    pz_tick(ctx, 1);
    pz_tick(ctx, 3);
    u8 hi = fetch8(ctx);
    pz_tick(ctx, 1);
    return static_cast<u16>(lo | (hi << 8));
}

// Register codes 0-7: B C D E H L (HL) A. Code 6 goes through the bus at HL.
u8 get_reg8(PZContext* ctx, u8 code) {
    // The code is masked to 3 bits, so callers can pass opcode fields unmasked. Code 6 reads
    // memory without ticking, so the caller owns that access's timing.
    switch (code & 7) {
        case 0: return ctx->b;
        case 1: return ctx->c;
        case 2: return ctx->d;
        case 3: return ctx->e;
        case 4: return ctx->h;
        case 5: return ctx->l;
        case 6: return read8(ctx, pz_hl(ctx));
        default: return ctx->a;
    }
}
// Code 6 writes memory without ticking, as in get_reg8.
void set_reg8(PZContext* ctx, u8 code, u8 value) {
    switch (code & 7) {
        case 0: ctx->b = value; break;
        case 1: ctx->c = value; break;
        case 2: ctx->d = value; break;
        case 3: ctx->e = value; break;
        case 4: ctx->h = value; break;
        case 5: ctx->l = value; break;
        case 6: write8(ctx, pz_hl(ctx), value); break;
        default: ctx->a = value; break;
    }
}

// Condition in opcode bits 3-4: NZ, Z, NC, C.
inline bool condition(const PZContext* ctx, u8 opcode) {
    // For example, 0x20 (JR NZ) gives field 0, NZ; 0x28 gives 1, Z; 0xD8 (RET C) gives 0x1B & 3 =
    // 3, C.
    switch ((opcode >> 3) & 3) {
        case 0: return ctx->f_z == 0;
        case 1: return ctx->f_z != 0;
        case 2: return ctx->f_c == 0;
        default: return ctx->f_c != 0;
    }
}

// The operation comes from opcode bits 3-5. For example, 0x90 >> 3 = 0x12, masked to 2, gives SUB,
// and 0xFE >> 3 masked to 7 gives CP.
void alu(PZContext* ctx, u8 operation, u8 v) {
    switch (operation & 7) {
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

u8 rotate_shift(PZContext* ctx, u8 operation, u8 v) {
    switch (operation & 7) {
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

// Entry-trace line for a transfer target: bank 0 below 4000, the mapped bank above.
inline void trace_transfer(PZContext* ctx, u16 target) {
    tevo_log_trace(ctx, target < 0x4000 ? 0 : ctx->rom_bank, target);
}

// The CB byte's counts include the prefix, and execute ticks nothing for the prefix itself. For
// (HL), the read lands at cycle 12 (11 ticks, read, 1 tick). BIT (HL), at 12 cycles in total, ends
// there. The other (HL) forms write right after the read and tick the remaining 16 - 12 = 4.
// Register forms act at once and then tick all 8.
void execute_cb(PZContext* ctx, u8 cb) {
    const u8 code = cb & 7;
    const u8 y = (cb >> 3) & 7;
    const u8 group = cb >> 6;  // 0 rotate/shift, 1 BIT, 2 RES, 3 SET
    const u32 total = CB_OPCODE_CYCLES[cb];
    u8 v;
    if (code == 6) {
        pz_tick(ctx, 11);
        v = read8(ctx, pz_hl(ctx));
        pz_tick(ctx, 1);
        if (group == 1) {
            pz_bit(ctx, y, v);
            return;
        }
    } else {
        v = get_reg8(ctx, code);
    }
    u8 r;
    switch (group) {
        case 0: r = rotate_shift(ctx, y, v); break;
        case 1:
            pz_bit(ctx, y, v);
            pz_tick(ctx, total);
            return;
        // For example, RES 3 on 0xFF gives 0xF7; SET 3 on 0x00 gives 0x08.
        case 2: r = static_cast<u8>(v & ~(1u << y)); break;
        default: r = static_cast<u8>(v | (1u << y)); break;
    }
    set_reg8(ctx, code, r);
    pz_tick(ctx, code == 6 ? total - 12 : total);
}

// Executes one instruction whose opcode was read at op_address; operand bytes follow at
// pc. Returns true when the instruction ends the entry (a taken transfer or HALT).
bool execute(PZContext* ctx, u8 op, u16 op_address) {
    // This is the table length, the not-taken one for conditional transfers. Each path must tick
    // exactly the instruction's total, either here or inside a timed helper.
    const u32 cycles = OPCODE_CYCLES[op];

    // LD r,r' takes its destination from bits 3-5 and its source from bits 0-2, so 0x46 is LD
    // B,(HL). 0x76 would decode as LD (HL),(HL) but is HALT, so it is tested first.
    if (op >= 0x40 && op < 0x80) {
        if (op == 0x76) {
            // pc already points past HALT here. Returning true ends the interpreter entry.
            tevo_execute_halt(ctx, ctx->pc, 4);
            return true;
        }
        const u8 dst = (op >> 3) & 7;
        const u8 src = op & 7;
        // Both codes can never be 6 here, since 0x76 left above. A memory source or destination
        // takes its access at the final cycle.
        if (src == 6) {
            set_reg8(ctx, dst, interpreter_final_read8(ctx, pz_hl(ctx), cycles));
        } else if (dst == 6) {
            interpreter_final_write8(ctx, pz_hl(ctx), get_reg8(ctx, src), cycles);
        } else {
            set_reg8(ctx, dst, get_reg8(ctx, src));
            // LD B,B doubles as the test breakpoint.
            if (op == 0x40 && tevo_test_breakpoint_enabled == 1) ctx->stopped = 1;
            pz_tick(ctx, cycles);
        }
        return false;
    }
    // The operation is in bits 3-5 and the source in bits 0-2, so 0xAF is XOR A,A.
    if (op >= 0x80 && op < 0xC0) {
        const u8 src = op & 7;
        if (src == 6) {
            alu(ctx, op >> 3, interpreter_final_read8(ctx, pz_hl(ctx), cycles));
        } else {
            alu(ctx, op >> 3, get_reg8(ctx, src));
            pz_tick(ctx, cycles);
        }
        return false;
    }

    switch (op) {
        case 0x00: pz_tick(ctx, cycles); return false;

        // op >> 4 gives 0-3 and is cast straight to PZReg16. The operand bytes are fetched untimed
        // and all 12 cycles are ticked afterwards.
        case 0x01: case 0x11: case 0x21: case 0x31: {
            u16 v = fetch16(ctx);
            pz_set_reg16(ctx, static_cast<PZReg16>(op >> 4), v);
            pz_tick(ctx, cycles);
            return false;
        }
        case 0x02: interpreter_final_write8(ctx, pz_bc(ctx), ctx->a, cycles); return false;
        case 0x12: interpreter_final_write8(ctx, pz_de(ctx), ctx->a, cycles); return false;
        // The last argument is the step applied to HL: +1 for HL+ and -1 for HL-. The helper does
        // the timing, so nothing is ticked here.
        case 0x22: tevo_timed_hl_write_auto(ctx, ctx->a, 1); return false;
        case 0x32: tevo_timed_hl_write_auto(ctx, ctx->a, -1); return false;
        case 0x0A: ctx->a = interpreter_final_read8(ctx, pz_bc(ctx), cycles); return false;
        case 0x1A: ctx->a = interpreter_final_read8(ctx, pz_de(ctx), cycles); return false;
        case 0x2A: ctx->a = tevo_timed_hl_read_auto(ctx, 1); return false;
        case 0x3A: ctx->a = tevo_timed_hl_read_auto(ctx, -1); return false;

        // INC rr and DEC rr tick inside the timed helpers.
        case 0x03: case 0x13: case 0x23: case 0x33:
            tevo_timed_inc16(ctx, static_cast<PZReg16>(op >> 4));
            return false;
        case 0x0B: case 0x1B: case 0x2B: case 0x3B:
            tevo_timed_dec16(ctx, static_cast<PZReg16>(op >> 4));
            return false;
        case 0x09: case 0x19: case 0x29: case 0x39:
            pz_add16(ctx, pz_get_reg16(ctx, static_cast<PZReg16>(op >> 4)));
            pz_tick(ctx, cycles);
            return false;

        // op >> 3 is the register code, so 0x3C gives 7, A. 0x34 and 0x35 are excluded because a
        // memory operand needs its read and write at separate cycles.
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:
            set_reg8(ctx, op >> 3, pz_inc8(ctx, get_reg8(ctx, op >> 3)));
            pz_tick(ctx, cycles);
            return false;
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D:
            set_reg8(ctx, op >> 3, pz_dec8(ctx, get_reg8(ctx, op >> 3)));
            pz_tick(ctx, cycles);
            return false;
        case 0x34: case 0x35: {
            // Read after 7 cycles, write after 8, then the rest.
            const u16 hl = pz_hl(ctx);
            pz_tick(ctx, 7);
            u8 v = read8(ctx, hl);
            pz_tick(ctx, 1);
            v = op == 0x34 ? pz_inc8(ctx, v) : pz_dec8(ctx, v);
            write8(ctx, hl, v);
            // For the 12-cycle total this ticks the last 4.
            pz_tick(ctx, cycles - 8);
            return false;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            set_reg8(ctx, op >> 3, fetch8(ctx));
            pz_tick(ctx, cycles);
            return false;
        case 0x36: {
            // The operand is fetched untimed; the store to (HL) lands at cycle 12.
            u8 n = fetch8(ctx);
            interpreter_final_write8(ctx, pz_hl(ctx), n, cycles);
            return false;
        }

        case 0x07: pz_rlca(ctx); pz_tick(ctx, cycles); return false;
        case 0x0F: pz_rrca(ctx); pz_tick(ctx, cycles); return false;
        case 0x17: pz_rla(ctx); pz_tick(ctx, cycles); return false;
        case 0x1F: pz_rra(ctx); pz_tick(ctx, cycles); return false;
        case 0x27: pz_daa(ctx); pz_tick(ctx, cycles); return false;
        case 0x2F:
            // CPL sets N and H and leaves Z and C unchanged.
            ctx->a = static_cast<u8>(~ctx->a);
            ctx->f_n = 1;
            ctx->f_h = 1;
            pz_tick(ctx, cycles);
            return false;
        case 0x37:
            ctx->f_n = 0;
            ctx->f_h = 0;
            ctx->f_c = 1;
            pz_tick(ctx, cycles);
            return false;
        case 0x3F:
            ctx->f_n = 0;
            ctx->f_h = 0;
            ctx->f_c = ctx->f_c ? 0 : 1;
            pz_tick(ctx, cycles);
            return false;

        // Both bytes are written before any tick, low byte first. The address + 1 wraps at FFFF.
        case 0x08: {
            u16 address = fetch16(ctx);
            write8(ctx, address, static_cast<u8>(ctx->sp & 0xFF));
            write8(ctx, static_cast<u16>(address + 1), static_cast<u8>(ctx->sp >> 8));
            pz_tick(ctx, cycles);
            return false;
        }

        case 0x10:
            pz_stop(ctx);
            ctx->pc = static_cast<u16>(ctx->pc + 1);  // the byte after STOP is skipped
            pz_tick(ctx, cycles);
            return false;

        // The offset is fetched before the condition is tested, so pc is past both bytes either
        // way. For example, at 0150 the bytes 18 FE give 0152 + (-2) = 0150, a jump to itself.
        case 0x18: case 0x20: case 0x28: case 0x30: case 0x38: {
            i8 e = static_cast<i8>(fetch8(ctx));
            if (op != 0x18 && !condition(ctx, op)) {
                pz_tick(ctx, cycles);
                return false;
            }
            u16 target = static_cast<u16>(ctx->pc + e);
            trace_transfer(ctx, target);
            ctx->pc = target;
            // OPCODE_CYCLES holds the not-taken 8, so the taken 12 comes from cycles_taken.
            pz_tick(ctx, PZ_ISA_BASE[op].cycles_taken);
            return true;
        }

        // A failed condition costs the table's 8. A taken return is timed entirely by the helper.
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            if (!condition(ctx, op)) {
                pz_tick(ctx, cycles);
                return false;
            }
            tevo_timed_ret_cc(ctx);
            return true;
        case 0xC9: tevo_timed_ret(ctx); return true;
        case 0xD9: tevo_timed_reti(ctx); return true;

        // (op >> 4) & 3 gives 0, 1 and 2 for C1, D1 and E1. F1 is handled apart because its index
        // 3 would name the register that 0x31 loads.
        case 0xC1: case 0xD1: case 0xE1: {
            u16 v = tevo_timed_pop16(ctx);
            pz_set_reg16(ctx, static_cast<PZReg16>((op >> 4) & 3), v);
            return false;
        }
        case 0xF1: {
            // The low four bits of F are cleared before the flag fields are unpacked from it.
            u16 v = static_cast<u16>(tevo_timed_pop16(ctx) & 0xFFF0);
            pz_set_af(ctx, v);
            pz_unpack_flags(ctx, ctx->f);
            return false;
        }
        case 0xC5: case 0xD5: case 0xE5:
            tevo_timed_push16(ctx, pz_get_reg16(ctx, static_cast<PZReg16>((op >> 4) & 3)));
            return false;
        case 0xF5:
            // The separate flag fields are packed into f first, so the pushed byte reflects them.
            ctx->f = pz_pack_flags_value(ctx);
            tevo_timed_push16(ctx, static_cast<u16>(pz_af(ctx) & 0xFFF0));
            return false;

        // A failed condition returns after the 12 cycles of the operand read, with no trace. A
        // taken jump is traced and then the last 4 cycles are ticked by the helper.
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: case 0xC3: {
            u16 target = interpreter_read_imm16_timed(ctx);
            if (op != 0xC3 && !condition(ctx, op)) return false;
            trace_transfer(ctx, target);
            tevo_timed_jump(ctx, target, 4);
            return true;
        }
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xCD: {
            u16 target = interpreter_read_imm16_timed(ctx);
            if (op != 0xCD && !condition(ctx, op)) return false;
            trace_transfer(ctx, target);
            // By now pc is past the operand, so it is the return address pushed.
            tevo_timed_call_after_imm16(ctx, target, ctx->pc);
            return true;
        }
        // JP (HL) is 4 cycles in the table, all of them passed to the jump helper.
        case 0xE9: {
            u16 target = pz_hl(ctx);
            trace_transfer(ctx, target);
            tevo_timed_jump(ctx, target, 4);
            return true;
        }
        // The vector is bits 3-5 in place, so 0xEF & 0x38 gives 0x28.
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            tevo_timed_rst(ctx, static_cast<u8>(op & 0x38), ctx->pc);
            return true;

        // For example, 0xE6 >> 3 = 0x1C, masked to 4, gives AND.
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
            alu(ctx, op >> 3, fetch8(ctx));
            pz_tick(ctx, cycles);
            return false;

        // OPCODE_CYCLES[0xCB] is never ticked: execute_cb ticks the full CB total, prefix
        // included.
        case 0xCB: execute_cb(ctx, fetch8(ctx)); return false;

        case 0xE0: {
            u8 n = fetch8(ctx);
            // The high-page address is FF00 | n, so n = 0x44 gives FF44.
            interpreter_final_write8(ctx, static_cast<u16>(0xFF00 | n), ctx->a, cycles);
            return false;
        }
        case 0xF0: {
            u8 n = fetch8(ctx);
            ctx->a = interpreter_final_read8(ctx, static_cast<u16>(0xFF00 | n), cycles);
            return false;
        }
        case 0xE2: interpreter_final_write8(ctx, static_cast<u16>(0xFF00 | ctx->c), ctx->a, cycles); return false;
        case 0xF2: ctx->a = interpreter_final_read8(ctx, static_cast<u16>(0xFF00 | ctx->c), cycles); return false;
        case 0xEA: {
            u16 address = fetch16(ctx);
            interpreter_final_write8(ctx, address, ctx->a, cycles);
            return false;
        }
        case 0xFA: {
            u16 address = fetch16(ctx);
            ctx->a = interpreter_final_read8(ctx, address, cycles);
            return false;
        }

        case 0xE8: case 0xF8: {
            // The timed operation reads e through the bus itself.
            u16 operand_address = ctx->pc;
            ctx->pc = static_cast<u16>(ctx->pc + 1);
            if (op == 0xE8)
                tevo_timed_add_sp(ctx, operand_address);
            else
                tevo_timed_ld_hl_sp_n(ctx, operand_address);
            return false;
        }
        case 0xF9: ctx->sp = pz_hl(ctx); pz_tick(ctx, cycles); return false;

        // Clearing ime_pending too cancels an EI that has not yet taken effect.
        case 0xF3:
            ctx->ime = 0;
            ctx->ime_pending = 0;
            pz_tick(ctx, cycles);
            return false;
        case 0xFB:
            // Only the pending flag is set; ime itself is changed outside this file.
            ctx->ime_pending = 1;
            pz_tick(ctx, cycles);
            return false;

        // The opcode is logged and run as a 4-cycle no-op, and the entry continues.
        default:  // D3 DB DD E3 E4 EB EC ED F4 FC FD
            fprintf(stderr, "[PZ] Interpreter (0x%04X): Executed unused opcode 0x%02X\n", op_address, op);
            pz_tick(ctx, cycles);
            return false;
    }
}

// Runs one instruction; true when it ends the entry.
bool step(PZContext* ctx) {
    // The count is checked before it is incremented, so a limit of N lets exactly N instructions
    // start. The limit callback runs after both streams are flushed, and then the process exits
    // with status 0.
    if (tevo_instruction_limit != 0 && tevo_instruction_count >= tevo_instruction_limit) {
        fprintf(stderr, "[LIMIT] Reached instruction limit %" PRIu64 "\n", tevo_instruction_limit);
        fflush(stderr);
        fflush(stdout);
        if (tevo_instruction_limit_callback) tevo_instruction_limit_callback();
        exit(0);
    }
    tevo_instruction_count += 1;

    const u16 pc = ctx->pc;
    if (tevo_trace_enabled == 1) {
        fprintf(stderr,
                "[PZ] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X "
                "HL=%04X\n",
                pc, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, pz_hl(ctx));
    }

    if (ctx->halt_bug) {
        // The byte after HALT is fetched without pc advancing, so it runs twice and its
        // operand bytes, if any, start at the opcode itself.
        ctx->halt_bug = 0;
        // The RAM stub checks are skipped on this path.
        return execute(ctx, read8(ctx, pc), pc);
    }

    // The stubs are tried by range: FF00-FF7F, then FF80-FFFE, then any of C000-FFFE. An address
    // in FF80-FFFE that the HRAM stub declines still reaches the RAM stub check. A handled stub
    // returns false, so the entry continues.
    if ((pc & 0xFF80) == 0xFF00 && tevo_try_execute_highmem_stub(ctx, pc)) return false;
    if (pc >= 0xFF80 && pc <= 0xFFFE && tevo_try_execute_hram_stub(ctx, pc)) return false;
    if (pc >= 0xC000 && pc <= 0xFFFE && tevo_try_execute_ram_stub(ctx, pc)) return false;

    // op_address is pc before the fetch, and the fetch leaves pc at the operand bytes.
    return execute(ctx, fetch8(ctx), pc);
}

}  // namespace

void pz_interpret(PZContext* ctx, u16 pc) {
    ctx->pc = pc;
    // The bank and start address key the session in the hotspot table. A start below 4000 is
    // recorded under the bank the resolver gives, not the mapped one.
    const u16 bank = pz_resolve_rom_bank(ctx, pc);
    // The elapsed cycles are a u32 difference, so they stay correct when the counter wraps between
    // start and end.
    const u32 c0 = ctx->cycles;
    u32 instructions = 0;
    tevo_log_trace(ctx, bank, pc);
    // A context already stopped runs no instruction but is still noted as an empty session.
    if (!ctx->stopped) {
        for (;;) {
            const bool ended = step(ctx);
            instructions += 1;
            // debug_step limits the entry to one instruction. stopped, halted and a taken transfer
            // all end it after the current one.
            if (ended || ctx->debug_step || ctx->stopped || ctx->halted) break;
        }
    }
    tevo_note_interpreter_session(ctx, bank, pc, instructions, ctx->cycles - c0);
}

void pz_interpret(PZContext* ctx) { pz_interpret(ctx, ctx->pc); }
