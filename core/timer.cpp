// Stand-in timer, serial and clock. Replaced by the timer work.
#include "core/timer.h"

void pz_timer_tick(PZContext* ctx, u32 n) { ctx->div_counter = static_cast<u16>(ctx->div_counter + n); }
void pz_timer_tick_scalar(PZContext* ctx, u32 n) { pz_timer_tick(ctx, n); }
void pz_timer_write_div(PZContext* ctx) { ctx->div_counter = 0; }
void pz_timer_write_tac(PZContext* ctx, u8 value) { ctx->io[0x07] = value | 0xF8; }
void pz_serial_tick(PZContext*, u32) {}
void pz_rtc_tick(PZContext*, u32) {}
