// Divider and timer, serial port, cartridge clock chip.
#pragma once

#include "core/context.h"
#include "core/flags.h"

// Divider bit whose falling edge increments TIMA, indexed by TAC & 3: bits 9, 3, 5, 7.
struct PZTimerMaskTable {
    u16 masks[4];
};
extern const PZTimerMaskTable pz_timer_mask;

// Advance divider and timer by n CPU cycles. The arithmetic path jumps whole periods;
// the scalar path steps one cycle at a time and is the reference behaviour.
void pz_timer_tick(PZContext* ctx, u32 n);
void pz_timer_tick_scalar(PZContext* ctx, u32 n);

// Whether the next n cycles only move the divider: outside the reload window and with
// no falling edge of the selected divider bit within them. Inline always: the quiet
// tick calls nothing.
[[gnu::always_inline]] inline bool pz_timer_idle(const PZContext* ctx, u32 n) {
    if (ctx->tima_reload_state != 0) return false;
    const u8 tac = ctx->io[0x07];
    if (!(tac & 0x04)) return true;
    const u32 period = 2u * pz_timer_mask.masks[tac & 3];
    return n < period - (ctx->div_counter & (period - 1));  // cycles to the next falling edge: 1..period
}

// The divider moved by n cycles, FF04 with it: what an idle timer does.
[[gnu::always_inline]] inline void pz_timer_advance_divider(PZContext* ctx, u32 n) {
    ctx->div_counter = static_cast<u16>(ctx->div_counter + n);
    ctx->io[0x04] = static_cast<u8>(ctx->div_counter >> 8);
}

// pz_timer_tick for the common case, inline. Same result as pz_timer_tick in every field.
inline void pz_timer_tick_inline(PZContext* ctx, u32 n) {
    if (tevo_force_scalar_timer != 1 && pz_timer_idle(ctx, n)) {
        pz_timer_advance_divider(ctx, n);
        return;
    }
    pz_timer_tick(ctx, n);
}
// Register writes with their side effects (the bus routes FF04 and FF07 here).
void pz_timer_write_div(PZContext* ctx);
void pz_timer_write_tac(PZContext* ctx, u8 value);
// Advance a running serial transfer by n CPU cycles.
void pz_serial_tick(PZContext* ctx, u32 n);
// Advance the cartridge clock by m system cycles (clock-carrying cartridges only).
void pz_rtc_tick(PZContext* ctx, u32 cycles);
