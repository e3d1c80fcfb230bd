// Native handlers for guest code in HRAM, the I/O page and work RAM. All guest bytes
// go through the bus with the OAM-corruption check on; opcode and operand reads take
// no time of their own, the ticks below charge each instruction's cycles.
#include "exec/ram_handlers.h"

#include "core/bus.h"
#include "core/cpu.h"
#include "core/flags.h"
#include "core/scheduler.h"

const u8 dma_wait_full[8] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
const u8 dma_wait_delay[6] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
const u8 dma_wait_loop[4] = {0x3D, 0x20, 0xFD, 0xC9};

namespace {

// 8-bit register by its 3-bit code (0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 7 A); 6 is (HL),
// which no handler accepts here.
u8* reg8(PZContext* ctx, u8 code) {
    switch (code) {
        case 0: return &ctx->b;
        case 1: return &ctx->c;
        case 2: return &ctx->d;
        case 3: return &ctx->e;
        case 4: return &ctx->h;
        case 5: return &ctx->l;
        default: return &ctx->a;
    }
}

u16 rel_target(u16 pc, u8 e) { return static_cast<u16>(pc + 2 + static_cast<i8>(e)); }

void tick(PZContext* ctx, u32 n) { pz_tick(ctx, n); }

// Untaken CALL cc / JP cc in the I/O page and CALL cc in RAM: 12 cycles, pc set before the last.
void skip3_untaken(PZContext* ctx, u16 pc) {
    tick(ctx, 11);
    ctx->pc = static_cast<u16>(pc + 3);
    tick(ctx, 1);
}

void ret_cc_untaken(PZContext* ctx, u16 pc) {
    tick(ctx, 7);
    ctx->pc = static_cast<u16>(pc + 1);
    tick(ctx, 1);
}

void jp_nn(PZContext* ctx, u16 nn) {
    tick(ctx, 15);
    ctx->pc = nn;
    tick(ctx, 1);
}

void jp_hl(PZContext* ctx) {
    tick(ctx, 3);
    ctx->pc = pz_hl(ctx);
    tick(ctx, 1);
}

}  // namespace

bool tevo_condition_true(const PZContext* ctx, u8 code) {
    switch (code) {
        case 0: return ctx->f_z == 0;
        case 1: return ctx->f_z != 0;
        case 2: return ctx->f_c == 0;
        case 3: return ctx->f_c != 0;
        default: return false;
    }
}

u8 tevo_stub_final_read8(PZContext* ctx, u16 address, u32 n) {
    tick(ctx, n - 1);
    const u8 v = pz_read8(ctx, address);
    tick(ctx, 1);
    return v;
}

void tevo_stub_final_write8(PZContext* ctx, u16 address, u8 value, u32 n) {
    tick(ctx, n - 1);
    pz_write8(ctx, address, value);
    tick(ctx, 1);
}

bool tevo_match_hram_bytes(PZContext* ctx, u16 pc, const u8* pattern, u16 length) {
    if (pc < 0xFF80 || pc > 0xFFFE) return false;
    if (static_cast<u32>(pc) + length > 0xFFFF) return false;  // must end before IE
    for (u16 i = 0; i < length; ++i) {
        if (pz_read8(ctx, static_cast<u16>(pc + i)) != pattern[i]) return false;
    }
    return true;
}

void tevo_execute_oam_dma_wait_loop(PZContext* ctx, u16 pc, bool with_write, bool with_delay) {
    ctx->pc = pc;
    u32 extra = 0;
    u16 p = pc;
    if (with_write) {
        // Starts the OAM DMA before any cycle of the routine passes.
        pz_write8(ctx, 0xFF46, ctx->a);
        extra = 12;
        p = static_cast<u16>(p + 2);
    }
    u32 loop;
    if (with_delay) {
        extra += 8;
        p = static_cast<u16>(p + 2);
        loop = 624;  // LD A,28: 39 taken passes of 16
    } else {
        loop = static_cast<u32>(static_cast<u8>(ctx->a - 1)) * 16;
    }
    // The state after the loop's last DEC A; C is unchanged.
    ctx->a = 0;
    ctx->f_z = 1;
    ctx->f_n = 1;
    ctx->f_h = 0;
    ctx->pc = static_cast<u16>(p + 3);
    tick(ctx, extra + loop + 12);
    // Frame end or a pending interrupt: the RET runs at the next dispatch of its address.
    if (ctx->stopped) return;
    tevo_timed_stack_read16(ctx, 4, true);
    tick(ctx, 4);
}

bool tevo_try_execute_hram_stub(PZContext* ctx, u16 pc) {
    if (!ctx) return false;
    if (tevo_match_hram_bytes(ctx, pc, dma_wait_full, sizeof(dma_wait_full))) {
        tevo_execute_oam_dma_wait_loop(ctx, pc, true, true);
        return true;
    }
    if (tevo_match_hram_bytes(ctx, pc, dma_wait_delay, sizeof(dma_wait_delay))) {
        tevo_execute_oam_dma_wait_loop(ctx, pc, false, true);
        return true;
    }
    if (tevo_match_hram_bytes(ctx, pc, dma_wait_loop, sizeof(dma_wait_loop))) {
        tevo_execute_oam_dma_wait_loop(ctx, pc, false, false);
        return true;
    }
    return false;
}

namespace {

// NOP, JR e and JR cc,e, which both instruction tables accept alike.
bool try_nop_or_relative_jump(PZContext* ctx, u8 op, u16 pc) {
    const u16 next1 = static_cast<u16>(pc + 1);
    switch (op) {
        case 0x00:  // NOP
            ctx->pc = next1;
            tick(ctx, 4);
            return true;
        case 0x18:  // JR e
            ctx->pc = rel_target(pc, pz_read8(ctx, next1));
            tick(ctx, 12);
            return true;
        case 0x20: case 0x28: case 0x30: case 0x38: {  // JR cc,e
            const u8 e = pz_read8(ctx, next1);
            if (tevo_condition_true(ctx, (op >> 3) & 3)) {
                ctx->pc = rel_target(pc, e);
                tick(ctx, 12);
            } else {
                ctx->pc = static_cast<u16>(pc + 2);
                tick(ctx, 8);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

bool tevo_try_execute_highmem_stub(PZContext* ctx, u16 pc) {
    if (!ctx) return false;
    if (pc < 0xFF00 || pc > 0xFF7F || ctx->dma.active) return false;
    const u8 op = pz_read8(ctx, pc);
    if (try_nop_or_relative_jump(ctx, op, pc)) return true;
    const u16 next1 = static_cast<u16>(pc + 1);
    switch (op) {
        case 0xC3:  // JP nn
            jp_nn(ctx, pz_read16(ctx, next1));
            return true;
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: {  // JP cc,nn
            const u16 nn = pz_read16(ctx, next1);
            if (tevo_condition_true(ctx, (op >> 3) & 3)) {
                jp_nn(ctx, nn);
            } else {
                skip3_untaken(ctx, pc);
            }
            return true;
        }
        case 0xCD: {  // CALL nn
            const u16 nn = pz_read16(ctx, next1);
            tevo_timed_stack_write16(ctx, static_cast<u16>(pc + 3), 16, true, nn);
            return true;
        }
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: {  // CALL cc,nn
            const u16 nn = pz_read16(ctx, next1);
            if (tevo_condition_true(ctx, (op >> 3) & 3)) {
                tevo_timed_stack_write16(ctx, static_cast<u16>(pc + 3), 16, true, nn);
            } else {
                skip3_untaken(ctx, pc);
            }
            return true;
        }
        case 0xC9:  // RET
            tevo_timed_ret(ctx);
            return true;
        case 0xD9:  // RETI
            tevo_timed_reti(ctx);
            return true;
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:  // RET cc
            if (tevo_condition_true(ctx, (op >> 3) & 3)) {
                tevo_timed_ret_cc(ctx);
            } else {
                ret_cc_untaken(ctx, pc);
            }
            return true;
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:  // RST n
            tevo_timed_stack_write16(ctx, next1, 8, true, static_cast<u16>(op & 0x38));
            return true;
        case 0xE9:  // JP (HL)
            jp_hl(ctx);
            return true;
        case 0xF3:  // DI
            ctx->ime = 0;
            ctx->ime_pending = 0;
            ctx->pc = next1;
            tick(ctx, 4);
            return true;
        case 0xFB:  // EI: the enable follows one instruction later, through pz_tick
            ctx->ime_pending = 1;
            ctx->pc = next1;
            tick(ctx, 4);
            return true;
        default:
            return false;
    }
}

bool tevo_try_execute_ram_stub(PZContext* ctx, u16 pc) {
    if (!ctx) return false;
    const bool in_wram = pc >= 0xC000 && pc <= 0xFDFF && !ctx->dma.active;
    const bool in_hram = pc >= 0xFF80 && pc <= 0xFFFE;
    if (!in_wram && !in_hram) return false;

    const u8 op = pz_read8(ctx, pc);
    if (try_nop_or_relative_jump(ctx, op, pc)) return true;
    const u16 next1 = static_cast<u16>(pc + 1);
    const u16 next2 = static_cast<u16>(pc + 2);
    switch (op) {
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {  // INC r
            u8* r = reg8(ctx, (op >> 3) & 7);
            *r = pz_inc8(ctx, *r);
            ctx->pc = next1;
            tick(ctx, 4);
            return true;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {  // DEC r
            u8* r = reg8(ctx, (op >> 3) & 7);
            *r = pz_dec8(ctx, *r);
            ctx->pc = next1;
            tick(ctx, 4);
            return true;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E: {  // LD r,n
            const u8 n = pz_read8(ctx, next1);
            *reg8(ctx, (op >> 3) & 7) = n;
            ctx->pc = next2;
            tick(ctx, 8);
            return true;
        }
        case 0x22:  // LD (HL+),A
            tevo_timed_hl_write_auto(ctx, ctx->a, 1);
            ctx->pc = next1;
            return true;
        case 0x32:  // LD (HL-),A
            tevo_timed_hl_write_auto(ctx, ctx->a, -1);
            ctx->pc = next1;
            return true;
        case 0x2A:  // LD A,(HL+)
            ctx->a = static_cast<u8>(tevo_timed_hl_read_auto(ctx, 1));
            ctx->pc = next1;
            return true;
        case 0x3A:  // LD A,(HL-)
            ctx->a = static_cast<u8>(tevo_timed_hl_read_auto(ctx, -1));
            ctx->pc = next1;
            return true;
        case 0x40:  // LD B,B: the test breakpoint
            ctx->pc = next1;
            tick(ctx, 4);
            if (tevo_test_breakpoint_enabled == 1) ctx->stopped = 1;
            return true;
        case 0x77:  // LD (HL),A
            tevo_stub_final_write8(ctx, pz_hl(ctx), ctx->a, 8);
            ctx->pc = next1;
            return true;
        case 0x7E:  // LD A,(HL)
            ctx->a = tevo_stub_final_read8(ctx, pz_hl(ctx), 8);
            ctx->pc = next1;
            return true;
        case 0xAF:  // XOR A
            pz_xor8(ctx, ctx->a);
            ctx->pc = next1;
            tick(ctx, 4);
            return true;
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:  // RET cc
            if (tevo_condition_true(ctx, (op >> 3) & 3)) {
                tevo_timed_ret_cc(ctx);
            } else {
                ret_cc_untaken(ctx, pc);
            }
            return true;
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: {  // JP cc,nn
            if (pc > 0xFFFD) return false;
            const u16 nn = pz_read16(ctx, next1);
            if (tevo_condition_true(ctx, (op >> 3) & 3)) {
                tevo_timed_jump(ctx, nn, 16);
            } else {
                tevo_timed_jump(ctx, static_cast<u16>(pc + 3), 12);
            }
            return true;
        }
        case 0xC3:  // JP nn (no bound: at FFFE the operand is read at FFFF and 0000)
            jp_nn(ctx, pz_read16(ctx, next1));
            return true;
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: {  // CALL cc,nn
            if (pc > 0xFFFC) return false;
            const u16 nn = pz_read16(ctx, next1);
            if (tevo_condition_true(ctx, (op >> 3) & 3)) {
                tevo_timed_stack_write16(ctx, static_cast<u16>(pc + 3), 16, true, nn);
            } else {
                skip3_untaken(ctx, pc);
            }
            return true;
        }
        case 0xC9:  // RET
            tevo_timed_ret(ctx);
            return true;
        case 0xCD: {  // CALL nn
            if (pc > 0xFFFC) return false;
            const u16 nn = pz_read16(ctx, next1);
            tevo_timed_stack_write16(ctx, static_cast<u16>(pc + 3), 16, true, nn);
            return true;
        }
        case 0xD9:  // RETI
            tevo_timed_reti(ctx);
            return true;
        case 0xE0: {  // LDH (n),A
            const u8 n = pz_read8(ctx, next1);
            tevo_stub_final_write8(ctx, static_cast<u16>(0xFF00 + n), ctx->a, 12);
            ctx->pc = next2;
            return true;
        }
        case 0xE2:  // LD (C),A
            tevo_stub_final_write8(ctx, static_cast<u16>(0xFF00 + ctx->c), ctx->a, 8);
            ctx->pc = next1;
            return true;
        case 0xE6: {  // AND n
            const u8 n = pz_read8(ctx, next1);
            pz_and8(ctx, n);
            ctx->pc = next2;
            tick(ctx, 8);
            return true;
        }
        case 0xE8:  // ADD SP,e: the operand is read by the timed operation
            ctx->pc = next2;
            tevo_timed_add_sp(ctx, next1);
            return true;
        case 0xE9:  // JP (HL)
            jp_hl(ctx);
            return true;
        case 0xEA: {  // LD (nn),A
            if (pc > 0xFFFD) return false;
            const u16 nn = pz_read16(ctx, next1);
            tevo_stub_final_write8(ctx, nn, ctx->a, 16);
            ctx->pc = static_cast<u16>(pc + 3);
            return true;
        }
        case 0xEE: {  // XOR n
            const u8 n = pz_read8(ctx, next1);
            pz_xor8(ctx, n);
            ctx->pc = next2;
            tick(ctx, 8);
            return true;
        }
        case 0xF0: {  // LDH A,(n)
            const u8 n = pz_read8(ctx, next1);
            ctx->a = tevo_stub_final_read8(ctx, static_cast<u16>(0xFF00 + n), 12);
            ctx->pc = next2;
            return true;
        }
        case 0xF2:  // LD A,(C)
            ctx->a = tevo_stub_final_read8(ctx, static_cast<u16>(0xFF00 + ctx->c), 8);
            ctx->pc = next1;
            return true;
        case 0xF6: {  // OR n
            const u8 n = pz_read8(ctx, next1);
            pz_or8(ctx, n);
            ctx->pc = next2;
            tick(ctx, 8);
            return true;
        }
        case 0xF8:  // LD HL,SP+e: the operand is read by the timed operation
            ctx->pc = next2;
            tevo_timed_ld_hl_sp_n(ctx, next1);
            return true;
        case 0xFA: {  // LD A,(nn)
            if (pc > 0xFFFD) return false;
            const u16 nn = pz_read16(ctx, next1);
            ctx->a = tevo_stub_final_read8(ctx, nn, 16);
            ctx->pc = static_cast<u16>(pc + 3);
            return true;
        }
        case 0xFE: {  // CP n
            const u8 n = pz_read8(ctx, next1);
            pz_cp8(ctx, n);
            ctx->pc = next2;
            tick(ctx, 8);
            return true;
        }
        default:
            return false;
    }
}
