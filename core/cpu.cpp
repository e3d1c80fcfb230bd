// Timed operations: stack, calls, returns, jumps and 16-bit steps with every access
// and tick at its cycle inside the instruction.
#include "core/cpu.h"

#include "core/bus.h"
#include "core/oam_bug.h"
#include "core/scheduler.h"

// One observer serves every context; the two helpers below call it after their bus access returns,
// so a read report carries the byte the caller receives.
PZCpuAccessObserver tevo_cpu_access_observer = nullptr;

u8 tevo_cpu_read8(PZContext* ctx, u16 address, bool oam_check) {
    u8 v = oam_check ? pz_read8(ctx, address) : tevo_read8_impl(ctx, address, false);
    if (tevo_cpu_access_observer) tevo_cpu_access_observer(ctx, address, v, false);
    return v;
}

void tevo_cpu_write8(PZContext* ctx, u16 address, u8 value, bool oam_check) {
    if (oam_check)
        pz_write8(ctx, address, value);
    else
        tevo_write8_impl(ctx, address, value, false);
    if (tevo_cpu_access_observer) tevo_cpu_access_observer(ctx, address, value, true);
}

// Each write sits on the last cycle of its 4-cycle machine cycle: 3 ticks, the write, then 1 tick.
// For push (pre 8) that is 4, 4, 3, write at SP-1, 1, 3, write at SP-2, 1, so 16 cycles.
u64 tevo_timed_stack_write16(PZContext* ctx, u16 value, u8 pre, bool set_pc, u16 new_pc) {
    // The first tick is pre - 4 (0 after a timed operand read); callers pass pre >= 4.
    pz_tick(ctx, pre >= 4 ? static_cast<u32>(pre) - 4 : 0u);
    // Corruption is raised at the old SP and then at each decremented address, three times in all,
    // each before its byte is stored.
    tevo_trigger_oam_bug_write(ctx, ctx->sp);
    pz_tick(ctx, 4);
    ctx->sp = static_cast<u16>(ctx->sp - 1);
    tevo_trigger_oam_bug_write(ctx, ctx->sp);
    pz_tick(ctx, 3);
    tevo_cpu_write8(ctx, ctx->sp, static_cast<u8>(value >> 8), false);
    pz_tick(ctx, 1);
    ctx->sp = static_cast<u16>(ctx->sp - 1);
    tevo_trigger_oam_bug_write(ctx, ctx->sp);
    pz_tick(ctx, 3);
    tevo_cpu_write8(ctx, ctx->sp, static_cast<u8>(value & 0xFF), false);
    if (set_pc) ctx->pc = new_pc;
    return pz_tick(ctx, 1);
}

// Mirrors the write: each read falls 3 cycles into its machine cycle, low byte from SP and high
// byte from SP+1, and SP ends 2 higher, wrapping past 0xFFFF.
u16 tevo_timed_stack_read16(PZContext* ctx, u8 pre, bool set_pc) {
    pz_tick(ctx, pre);
    tevo_trigger_oam_bug_read(ctx, ctx->sp);
    pz_tick(ctx, 3);
    u8 low = tevo_cpu_read8(ctx, ctx->sp, false);
    ctx->sp = static_cast<u16>(ctx->sp + 1);
    pz_tick(ctx, 1);
    tevo_trigger_oam_bug_read(ctx, ctx->sp);
    pz_tick(ctx, 3);
    u8 high = tevo_cpu_read8(ctx, ctx->sp, false);
    ctx->sp = static_cast<u16>(ctx->sp + 1);
    u16 value = static_cast<u16>((high << 8) | low);
    if (set_pc) ctx->pc = value;
    pz_tick(ctx, 1);
    return value;
}

u64 tevo_timed_push16(PZContext* ctx, u16 value) { return tevo_timed_stack_write16(ctx, value, 8, false, 0); }

u16 tevo_timed_pop16(PZContext* ctx) { return tevo_timed_stack_read16(ctx, 4, false); }

// With pre 16 the first tick is 12, then 4, then the two 4-cycle writes: 24 cycles.
u64 tevo_timed_call(PZContext* ctx, u16 target, u16 return_address) {
    return tevo_timed_stack_write16(ctx, return_address, 16, true, target);
}

u64 tevo_timed_call_after_imm16(PZContext* ctx, u16 target, u16 return_address) {
    return tevo_timed_stack_write16(ctx, return_address, 4, true, target);
}

// The u8 vector widens into new_pc, so the high byte of the new pc is 0.
u64 tevo_timed_rst(PZContext* ctx, u8 vector, u16 return_address) {
    return tevo_timed_stack_write16(ctx, return_address, 8, true, vector);
}

u64 tevo_timed_ret(PZContext* ctx) {
    // The 4 + 8 cycles of the stack read (pc set inside it) plus a final 4 make 16; the
    // conditional form below uses pre 8 for 20.
    tevo_timed_stack_read16(ctx, 4, true);
    return pz_tick(ctx, 4);
}

u64 tevo_timed_ret_cc(PZContext* ctx) {
    tevo_timed_stack_read16(ctx, 8, true);
    return pz_tick(ctx, 4);
}

u64 tevo_timed_reti(PZContext* ctx) {
    tevo_timed_ret(ctx);
    ctx->ime = 1;
    ctx->ime_pending = 0;
    // When io[0x0F] and io[0x80] share a set bit among the low five, stopped is raised so the
    // caller's check after this operation fires.
    if (ctx->io[0x0F] & ctx->io[0x80] & 0x1F) ctx->stopped = 1;
    return 0;
}

u64 tevo_timed_jump(PZContext* ctx, u16 target, u8 cycles) {
    // Zero is handled first because cycles - 1 would wrap to a huge u32.
    if (cycles == 0) {
        ctx->pc = target;
        return 0;
    }
    // Neither tick reads pc when both are quiet.
    if (pz_tick_quiet_pair(ctx, static_cast<u32>(cycles) - 1, 1)) {
        ctx->pc = target;
        return 0;
    }
    // Reached only when the quiet pair returns false; for cycles 4 this is 3 ticks, the pc change,
    // then 1 tick.
    pz_tick(ctx, static_cast<u32>(cycles) - 1);
    ctx->pc = target;
    return pz_tick(ctx, 1);
}

// Corruption is raised 4 cycles in with the value before the step, and the register changes
// between the two 4-cycle halves; a delta of -1 on 0x0000 gives -1 in int, stored as 0xFFFF.
static u64 timed_step16(PZContext* ctx, PZReg16 reg, int delta) {
    u16 old = pz_get_reg16(ctx, reg);
    pz_tick(ctx, 4);
    tevo_trigger_oam_bug_write(ctx, old);
    pz_set_reg16(ctx, reg, static_cast<u16>(old + delta));
    return pz_tick(ctx, 4);
}

u64 tevo_timed_inc16(PZContext* ctx, PZReg16 reg) { return timed_step16(ctx, reg, 1); }

u64 tevo_timed_dec16(PZContext* ctx, PZReg16 reg) { return timed_step16(ctx, reg, -1); }

// HL moves at cycle 4 but the read uses the saved address at cycle 7: with delta 1 and HL 0xC0FF
// the byte at 0xC0FF is read and HL ends at 0xC100.
u8 tevo_timed_hl_read_auto(PZContext* ctx, i8 delta) {
    u16 old = pz_hl(ctx);
    pz_tick(ctx, 4);
    pz_set_hl(ctx, static_cast<u16>(old + delta));
    tevo_trigger_oam_bug_read(ctx, old);
    pz_tick(ctx, 3);
    u8 v = tevo_cpu_read8(ctx, old, false);
    pz_tick(ctx, 1);
    return v;
}

u64 tevo_timed_hl_write_auto(PZContext* ctx, u8 value, i8 delta) {
    u16 old = pz_hl(ctx);
    pz_tick(ctx, 4);
    pz_set_hl(ctx, static_cast<u16>(old + delta));
    tevo_trigger_oam_bug_write(ctx, old);
    pz_tick(ctx, 3);
    tevo_cpu_write8(ctx, old, value, false);
    return pz_tick(ctx, 1);
}

// SP + e with the flags of ADD SP,e / LD HL,SP+e: H and C from the unsigned low byte.
static u16 sp_plus_e(PZContext* ctx, u8 e) {
    u16 sp = ctx->sp;
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = static_cast<u8>((sp & 0x0F) + (e & 0x0F) >= 0x10);
    ctx->f_c = static_cast<u8>((sp & 0xFF) + e >= 0x100);
    // sp 0x00FF with e 0x01 sets H and C and gives 0x0100; sp 0x0000 with e 0xFF sets neither and
    // gives 0xFFFF, since e is signed only for the sum.
    return static_cast<u16>(sp + static_cast<i8>(e));
}

// The operand is read 7 cycles in through the bus's own corruption check, and 9 more ticks make
// 16; SP changes only after all ticks.
u64 tevo_timed_add_sp(PZContext* ctx, u16 operand_address) {
    pz_tick(ctx, 7);
    u8 e = tevo_cpu_read8(ctx, operand_address, true);
    u64 r = pz_tick(ctx, 9);
    ctx->sp = sp_plus_e(ctx, e);
    return r;
}

u64 tevo_timed_ld_hl_sp_n(PZContext* ctx, u16 operand_address) {
    pz_tick(ctx, 7);
    u8 e = tevo_cpu_read8(ctx, operand_address, true);
    u64 r = pz_tick(ctx, 5);
    pz_set_hl(ctx, sp_plus_e(ctx, e));
    return r;
}
