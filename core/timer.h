// Divider and timer, serial port, cartridge clock chip.
#pragma once

#include "core/context.h"

// Divider bit whose falling edge increments TIMA, indexed by TAC & 3: bits 9, 3, 5, 7.
struct PZTimerMaskTable {
    u16 masks[4];
};
extern const PZTimerMaskTable pz_timer_mask;

// Advance divider and timer by n CPU cycles. The arithmetic path jumps whole periods;
// the scalar path steps one cycle at a time and is the reference behaviour.
void pz_timer_tick(PZContext* ctx, u32 n);
void pz_timer_tick_scalar(PZContext* ctx, u32 n);
// Register writes with their side effects (the bus routes FF04 and FF07 here).
void pz_timer_write_div(PZContext* ctx);
void pz_timer_write_tac(PZContext* ctx, u8 value);
// Advance a running serial transfer by n CPU cycles.
void pz_serial_tick(PZContext* ctx, u32 n);
// Advance the cartridge clock by m system cycles (clock-carrying cartridges only).
void pz_rtc_tick(PZContext* ctx, u32 cycles);
