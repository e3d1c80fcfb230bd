// Divider and timer, serial port, cartridge clock chip.
#pragma once

#include "core/context.h"

void pz_timer_tick(PZContext* ctx, u32 n);
void pz_timer_tick_scalar(PZContext* ctx, u32 n);
void pz_timer_write_div(PZContext* ctx);
void pz_timer_write_tac(PZContext* ctx, u8 value);
void pz_serial_tick(PZContext* ctx, u32 n);
void pz_rtc_tick(PZContext* ctx, u32 cycles);
