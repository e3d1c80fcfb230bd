// The cycle scheduler: the only way time passes, interrupts, HALT and STOP.
#pragma once

#include "core/context.h"

u64 pz_tick(PZContext* ctx, u32 n);
void pz_add_cycles(PZContext* ctx, u32 m);
void pz_sync(PZContext* ctx);
void tevo_audio_sync(PZContext* ctx);
void pz_handle_interrupts(PZContext* ctx);
u32 pz_run_cycles(PZContext* ctx, u32 budget);
u32 pz_step(PZContext* ctx);
u32 pz_debug_step(PZContext* ctx, int use_interpreter);
void pz_reset_frame(PZContext* ctx);
u64 tevo_execute_halt(PZContext* ctx, u16 next_pc, u32 cycles);
void pz_stop(PZContext* ctx);
bool pz_stop_should_resume(PZContext* ctx);
