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

// pz_timer_tick for the common case, inline: outside the reload window and with no
// falling edge of the selected divider bit within the n cycles, only the divider moves.
// Same result as pz_timer_tick in every field.
inline void pz_timer_tick_inline(PZContext* ctx, u32 n) {
    if (tevo_force_scalar_timer != 1 && ctx->tima_reload_state == 0) {
        const u8 tac = ctx->io[0x07];
        const u32 period = 2u * pz_timer_mask.masks[tac & 3];
        // Cycles to the next falling edge: 1..period.
        if (!(tac & 0x04) || n < period - (ctx->div_counter & (period - 1))) {
            ctx->div_counter = static_cast<u16>(ctx->div_counter + n);
            ctx->io[0x04] = static_cast<u8>(ctx->div_counter >> 8);
            return;
        }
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
