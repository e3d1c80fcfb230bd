// The cycle scheduler: the only way time passes, interrupts, HALT and STOP.
//
// Yield protocol: `stopped` asks running guest code to return to the run loop (raised
// when the run budget is used up, at frame end, when an interrupt can be served, by
// RETI with one pending, by STOP, after every interrupt service and by the test
// breakpoint); `debug_step` asks it to return after one instruction. Guest code tests
// both after each instruction's last tick; no operation abandons an instruction half
// done when either rises inside it.
#pragma once

#include "core/context.h"

// Advance by n CPU cycles (halved into system cycles in double speed). The result
// carries no meaning: translated code tail-calls this and passes it on.
u64 pz_tick(PZContext* ctx, u32 n);
// pz_tick(first) and pz_tick(second) at once when both would only move the counters
// and the divider (benchmark path, nothing due, no EI pending): true when done, false
// (and nothing done) otherwise. For timed operations whose store between the two
// ticks no tick reads.
bool pz_tick_quiet_pair(PZContext* ctx, u32 first, u32 second);
// Add m system cycles to the counters and test the run budget.
void pz_add_cycles(PZContext* ctx, u32 m);
// Bring the picture unit up to `cycles` and work off owed stall cycles.
void pz_sync(PZContext* ctx);
// Hand the pending sound batch to the sound unit now.
void tevo_audio_sync(PZContext* ctx);
// Serve the highest-priority pending interrupt when IME allows (20 CPU cycles).
void pz_handle_interrupts(PZContext* ctx);
// Run until the frame is done or at least `budget` system cycles have passed
// (0 = no budget). Returns the system cycles that passed.
u32 pz_run_cycles(PZContext* ctx, u32 budget);
// CPU cycles of one idle tick while halted in a run that started at `start` with
// `budget`: the end of the picture unit's current mode (the next VBlank in benchmark
// mode with only VBlank enabled) when nothing else needs fine steps, else 4; never
// beyond the budget.
u32 pz_idle_length(const PZContext* ctx, u32 budget, u32 start);
// One dispatch at pc; the system cycles it took (0 when the interpreter ran).
u32 pz_step(PZContext* ctx);
// One single-stepped instruction for the differential tester.
u32 pz_debug_step(PZContext* ctx, int use_interpreter);
// Count the finished frame and clear the per-frame counters.
void pz_reset_frame(PZContext* ctx);
// The HALT instruction (callers pass the address after HALT and 4). Result as pz_tick.
u64 tevo_execute_halt(PZContext* ctx, u16 next_pc, u32 cycles);
// The STOP instruction's effect (speed switch or STOP mode); pc is left to the caller.
void pz_stop(PZContext* ctx);
bool pz_stop_should_resume(PZContext* ctx);

// An interrupt is pending (IF & IE & 0x1F) / can be served (pending and IME set).
inline bool pz_interrupt_pending(const PZContext* ctx) { return (ctx->io[0x0F] & ctx->io[0x80] & 0x1F) != 0; }
inline bool pz_interrupt_can_be_served(const PZContext* ctx) { return ctx->ime && pz_interrupt_pending(ctx); }
