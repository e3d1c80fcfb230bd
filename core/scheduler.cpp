// Stand-in scheduler: counts cycles and keeps the picture unit in step. Replaced by
// the scheduler work.
#include "core/scheduler.h"

#include "video/ppu.h"

void pz_add_cycles(PZContext* ctx, u32 m) {
    ctx->cycles += m;
    ctx->total_cycles += m;
    ctx->frame_cycles += m;
}
u64 pz_tick(PZContext* ctx, u32 n) {
    pz_add_cycles(ctx, n);
    return 0;
}
void pz_sync(PZContext* ctx) {
    u32 delta = ctx->cycles - ctx->last_sync_cycles;
    ctx->last_sync_cycles = ctx->cycles;
    if (ctx->ppu && delta) ppu_tick(ctx->ppu, ctx, delta);
}
void tevo_audio_sync(PZContext*) {}
void pz_handle_interrupts(PZContext*) {}
u32 pz_run_cycles(PZContext*, u32) { return 0; }
u32 pz_step(PZContext*) { return 0; }
u32 pz_debug_step(PZContext*, int) { return 0; }
void pz_reset_frame(PZContext* ctx) {
    ctx->completed_frames++;
    ctx->frame_cycles = 0;
    ctx->frame_done = 0;
}
u64 tevo_execute_halt(PZContext* ctx, u16 next_pc, u32 cycles) {
    ctx->pc = next_pc;
    ctx->halted = 1;
    return pz_tick(ctx, cycles);
}
void pz_stop(PZContext* ctx) { ctx->stopped = 1; }
bool pz_stop_should_resume(PZContext*) { return true; }
