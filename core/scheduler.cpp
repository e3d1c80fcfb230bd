// The cycle scheduler: pz_tick and its three paths, the run loop, interrupt service,
// HALT (with the HALT bug) and STOP, single stepping and the per-frame reset.
#include "core/scheduler.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "audio/apu.h"
#include "core/bus.h"
#include "core/dma.h"
#include "core/flags.h"
#include "core/timer.h"
#include "exec/dispatch.h"
#include "exec/interpreter.h"
#include "exec/trace.h"
#include "video/ppu.h"

namespace {

constexpr u8 kIoIf = 0x0F;
constexpr u8 kIoIe = 0x80;

// `cycles` at the last "[TICK] " line; shared by every context of the process.
u32 last_log = 0;

// Instruction limit: an orderly end of the process from inside the core.
inline void count_instruction() {
    if (tevo_instruction_limit == 0) return;
    tevo_instruction_count += 1;
    if (tevo_instruction_count < tevo_instruction_limit) return;
    std::printf("Instruction limit reached (%" PRIu64 ")\n", tevo_instruction_limit);
    std::fflush(stdout);
    if (tevo_instruction_limit_callback) tevo_instruction_limit_callback();
    std::exit(0);
}

[[gnu::always_inline]] inline void add_cycles(PZContext* ctx, u32 m) {
    ctx->cycles += m;
    ctx->total_cycles += m;
    ctx->frame_cycles += m;
    if (ctx->run_budget != 0 && ctx->cycles - ctx->run_start_cycles >= ctx->run_budget) ctx->stopped = 1;
    if (ctx->lcd_off) {
        ctx->lcd_off_cycles += m;
        ctx->total_lcd_off_cycles += m;
    }
}

// Picture unit up to `cycles`, then the HDMA stall cycles it may have left owed
// (ticked under a guard, so the nested tick does not flush again).
void catch_up(PZContext* ctx) {
    for (;;) {
        if (ctx->cycles != ctx->last_sync_cycles) {
            const u32 d = ctx->cycles - ctx->last_sync_cycles;
            ctx->last_sync_cycles = ctx->cycles;
            if (ctx->ppu) ppu_tick(ctx->ppu, ctx, d);
        }
        if (ctx->pending_cycles != 0 && ctx->flushing_pending == 0) {
            const u32 p = ctx->pending_cycles;
            ctx->pending_cycles = 0;
            ctx->flushing_pending = 1;
            pz_tick(ctx, p);
            ctx->flushing_pending = 0;
            continue;
        }
        break;
    }
}

inline void yield_test(PZContext* ctx) {
    if (ctx->frame_done || pz_interrupt_can_be_served(ctx)) ctx->stopped = 1;
}

// EI takes effect at the end of the tick that follows its own yield test.
inline void promote_ime(PZContext* ctx) {
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

// Collect CPU cycles for the sound unit until its next sample point.
void lazy_audio(PZContext* ctx, u16 div0, u32 n, u32 m, u32 k) {
    const u8 speed = ctx->ryx_double_speed != 0 ? 1 : 0;
    for (;;) {
        if (ctx->audio_pending_cycles == 0) {
            const u32 until = pz_audio_cycles_until_sample(ctx);
            if (until == 0xFFFFFFFFu) return;  // no sound unit: nothing to feed
            ctx->audio_pending_div = div0;
            ctx->audio_pending_remainder = static_cast<u8>(k);
            ctx->audio_pending_double_speed = speed;
            ctx->audio_cycles_until_sample = until;
            break;
        }
        if (ctx->audio_pending_double_speed != speed) {
            tevo_audio_sync(ctx);
            continue;
        }
        break;
    }
    ctx->audio_pending_cycles += n;
    if (ctx->audio_cycles_until_sample <= m) {
        tevo_audio_sync(ctx);
    } else {
        ctx->audio_cycles_until_sample -= m;
    }
}

void tick_normal(PZContext* ctx, u32 n, u32 m, u32 k) {
    count_instruction();
    if (tevo_trace_enabled == 1 && ctx->cycles - last_log >= 10000u) {
        last_log = ctx->cycles;
        std::fprintf(stderr, "[TICK] Cycles: %u, PC: 0x%04X, IME: %d, IF: 0x%02X, IE: 0x%02X\n", ctx->cycles,
                     ctx->pc, ctx->ime, ctx->io[kIoIf], ctx->io[kIoIe]);
    }
    add_cycles(ctx, m);
    pz_rtc_tick(ctx, m);
    if (ctx->dma.pending || ctx->dma.active) pz_dma_tick(ctx, n);
    if (ctx->serial.active) pz_serial_tick(ctx, n);
    const u16 div0 = ctx->div_counter;
    pz_timer_tick_inline(ctx, n);
    if (m != 0) catch_up(ctx);
    yield_test(ctx);
    if (n != 0 && ctx->apu) {
        if (tevo_force_eager_audio == 1) {
            tevo_audio_sync(ctx);
            pz_audio_step_timed(ctx, div0, n, ctx->ryx_double_speed != 0, k);
        } else {
            lazy_audio(ctx, div0, n, m, k);
        }
    }
    promote_ime(ctx);
}

// Single speed with the benchmark flag: a reduced path that catches the picture unit
// up at most every 1,024 cycles, with the units skipped when idle. It does not count
// instructions, trace, step the clock chip or feed the sound unit. pz_tick takes the
// quiet case (nothing but counters and divider to move) without coming here.
inline void tick_benchmark(PZContext* ctx, u32 n) {
    add_cycles(ctx, n);
    if (ctx->dma.pending || ctx->dma.active) pz_dma_tick(ctx, n);
    if (ctx->serial.active) pz_serial_tick(ctx, n);
    pz_timer_tick_inline(ctx, n);
    if ((ctx->cycles & 0x3FFu) < n || pz_interrupt_can_be_served(ctx)) {
        catch_up(ctx);
        yield_test(ctx);
    }
    promote_ime(ctx);
}

}  // namespace

u32 pz_idle_length(const PZContext* ctx, u32 budget, u32 start) {
    u32 d = 4;
    const PZPpuState* ppu = ctx->ppu;
    if (ppu && (ctx->io[0x40] & 0x80) && ctx->config.model == PZ_MODEL_ULM && !(ctx->io[0x07] & 0x04) &&
        ctx->tima_reload_state == 0 && !ctx->dma.pending && !ctx->dma.active && !ctx->serial.active) {
        const u32 mode = ppu->mode;
        const u32 mc = ppu->mode_cycles;
        if (tevo_benchmark_fast_tick_enabled == 1 && (ctx->io[kIoIe] & 0x1F) == 0x01 && !(ctx->io[kIoIf] & 0x01)) {
            u32 x = 0;
            switch (mode) {
                case 0: x = 80u + ppu->mode3_dots + mc; break;
                case 1:
                case 2: x = mc; break;
                case 3: x = 80u + mc; break;
                default: x = 0; break;
            }
            if (x <= 455 && ppu->line <= 153) {
                const u32 pos = ppu->line * 456u + x;
                const u32 target = pos < 65664u ? 65664u : 135888u;
                d = (target - pos) & ~3u;
                if (d == 0) d = 4;
            }
        } else {
            u32 e = 0;
            switch (mode) {
                case 0: e = ppu->hblank_dots; break;
                case 1: e = (ppu->line == 153 && mc < 4) ? 4u : 456u; break;
                case 2: e = 80; break;
                case 3: e = mc + 4; break;
                default: e = 0; break;
            }
            if (e > mc && ((e - mc) & ~3u) != 0) d = (e - mc) & ~3u;
        }
    }
    if (budget != 0) {
        const u32 left = budget - (ctx->cycles - start);
        if (d > left) {
            d = left & ~3u;
            if (d == 0) d = left;
        }
    }
    return d;
}

void pz_add_cycles(PZContext* ctx, u32 m) { add_cycles(ctx, m); }

namespace {

// Everything but the quiet benchmark tick below.
[[gnu::noinline]] u64 tick_slow(PZContext* ctx, u32 n) {
    if (!ctx->ryx_double_speed && tevo_benchmark_fast_tick_enabled == 1) {
        ctx->ryx_system_cycle_remainder = 0;
        tick_benchmark(ctx, n);
        return 0;
    }
    const u32 k = ctx->ryx_system_cycle_remainder & 1u;
    if (ctx->ryx_double_speed) {
        // Two CPU cycles per system cycle; the odd one is carried to the next tick.
        const u32 m = n / 2 + ((k == 1 && (n & 1)) ? 1 : 0);
        ctx->ryx_system_cycle_remainder = static_cast<u8>(k ^ (n & 1));
        tick_normal(ctx, n, m, k);
        return 0;
    }
    ctx->ryx_system_cycle_remainder = 0;
    tick_normal(ctx, n, n, k);
    return 0;
}

// Whether the benchmark path has nothing to do in the next n cycles but move the
// counters and the divider: DMA, serial port and timer idle (no reload window, no
// falling edge of the timer input), no catch-up due and no interrupt to serve.
[[gnu::always_inline]] inline bool quiet_ticks(const PZContext* ctx, u32 n) {
    return !ctx->ryx_double_speed && tevo_benchmark_fast_tick_enabled == 1 && !ctx->dma.pending && !ctx->dma.active &&
           !ctx->serial.active && ((ctx->cycles + n) & 0x3FFu) >= n && !pz_interrupt_can_be_served(ctx) &&
           pz_timer_idle(ctx, n);
}

// A quiet tick: what the benchmark path does then.
[[gnu::always_inline]] inline void quiet_tick(PZContext* ctx, u32 n) {
    ctx->ryx_system_cycle_remainder = 0;
    add_cycles(ctx, n);
    pz_timer_advance_divider(ctx, n);
    promote_ime(ctx);
}

}  // namespace

u64 pz_tick(PZContext* ctx, u32 n) {
    // Kept free of calls so that it needs no stack frame.
    if (quiet_ticks(ctx, n)) {
        quiet_tick(ctx, n);
        return 0;
    }
    [[clang::musttail]] return tick_slow(ctx, n);
}

bool pz_tick_quiet_pair(PZContext* ctx, u32 first, u32 second) {
    // Quiet over first + second cycles means quiet over each part; with no EI pending
    // the first tick changes nothing the second one tests, and the two quiet ticks add
    // up to one over both parts.
    if (ctx->ime_pending || !quiet_ticks(ctx, first + second)) return false;
    quiet_tick(ctx, first + second);
    return true;
}

void pz_sync(PZContext* ctx) { catch_up(ctx); }

void tevo_audio_sync(PZContext* ctx) {
    if (!ctx || !ctx->apu || ctx->audio_pending_cycles == 0) return;
    pz_audio_step_timed(ctx, ctx->audio_pending_div, ctx->audio_pending_cycles, ctx->audio_pending_double_speed != 0,
                        ctx->audio_pending_remainder);
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
}

void pz_handle_interrupts(PZContext* ctx) {
    if (!pz_interrupt_can_be_served(ctx)) return;
    const u8 if_noted = ctx->io[kIoIf];
    const u8 ie_noted = ctx->io[kIoIe];
    ctx->ime = 0;
    ctx->halted = 0;
    ctx->stop_mode_active = 0;
    const u16 ret = ctx->pc;

    pz_tick(ctx, 11);
    ctx->sp = static_cast<u16>(ctx->sp - 1);
    pz_write8(ctx, ctx->sp, static_cast<u8>(ret >> 8));
    pz_tick(ctx, 1);
    // The high-byte push may have landed on IE.
    const u8 ie = ctx->io[kIoIe];

    pz_tick(ctx, 3);
    ctx->sp = static_cast<u16>(ctx->sp - 1);
    const u8 f0 = ctx->io[kIoIf];
    pz_write8(ctx, ctx->sp, static_cast<u8>(ret & 0xFF));
    const u8 iflag = (ctx->sp == 0xFF0F) ? f0 : ctx->io[kIoIf];
    pz_tick(ctx, 1);
    const u8 pending = ie & iflag & 0x1F;

    const char* name = "CANCELLED";
    u16 vector = 0x0000;
    u8 bit = 0xFF;
    static const char* const kNames[5] = {"VBLANK", "STAT", "TIMER", "SERIAL", "JOYPAD"};
    for (u8 b = 0; b < 5; ++b) {
        if (pending & (1u << b)) {
            name = kNames[b];
            vector = static_cast<u16>(0x40 + 8 * b);
            bit = b;
            break;
        }
    }
    tevo_log_interrupt_service(ctx, name, vector, if_noted, ie_noted, bit, ret, static_cast<u16>(ctx->sp + 2));
    if (bit != 0xFF) ctx->io[kIoIf] = static_cast<u8>(ctx->io[kIoIf] & ~(1u << bit));

    pz_tick(ctx, 3);
    ctx->pc = vector;
    pz_tick(ctx, 1);
    ctx->stopped = 1;
}

u32 pz_run_cycles(PZContext* ctx, u32 budget) {
    const u32 start = ctx->cycles;
    const bool sets_budget = budget != 0 && budget != 0xFFFFFFFFu;
    const u32 saved_budget = ctx->run_budget;
    const u32 saved_start = ctx->run_start_cycles;
    if (sets_budget) {
        ctx->run_budget = budget;
        ctx->run_start_cycles = start;
    }
    while (!ctx->frame_done) {
        if (budget != 0 && ctx->cycles - start >= budget) break;
        if (pz_interrupt_can_be_served(ctx)) pz_handle_interrupts(ctx);
        if (ctx->halted && pz_interrupt_pending(ctx)) ctx->halted = 0;
        ctx->stopped = 0;
        if (ctx->stop_mode_active) {
            if (pz_stop_should_resume(ctx)) {
                ctx->stop_mode_active = 0;
            } else {
                pz_tick(ctx, 4);
                pz_sync(ctx);
                continue;
            }
        }
        if (!ctx->halted) {
            pz_step(ctx);
        } else {
            pz_tick(ctx, pz_idle_length(ctx, budget, start));
        }
    }
    if (sets_budget) {
        ctx->run_budget = saved_budget;
        ctx->run_start_cycles = saved_start;
    }
    return ctx->cycles - start;
}

u32 pz_step(PZContext* ctx) {
    count_instruction();
    if (ctx->halt_bug) {
        // The interpreter repeats the fetch of the byte after HALT and clears the flag.
        pz_interpret(ctx);
        return 0;
    }
    const u32 start = ctx->cycles;
    pz_dispatch(ctx);
    return ctx->cycles - start;
}

u32 pz_debug_step(PZContext* ctx, int use_interpreter) {
    const u32 start = ctx->cycles;
    pz_handle_interrupts(ctx);
    if (ctx->halted && pz_interrupt_pending(ctx)) ctx->halted = 0;
    ctx->stopped = 0;
    if (ctx->stop_mode_active) {
        if (!pz_stop_should_resume(ctx)) {
            pz_tick(ctx, 4);
            return ctx->cycles - start;
        }
        ctx->stop_mode_active = 0;
    }
    if (ctx->halted) {
        pz_tick(ctx, 4);
        return ctx->cycles - start;
    }
    const u8 saved = ctx->debug_step;
    ctx->debug_step = 1;
    ctx->in_fallback = 0;
    if (use_interpreter == 1 || ctx->halt_bug) {
        pz_interpret(ctx);
    } else {
        pz_dispatch(ctx);
    }
    ctx->debug_step = saved;
    return ctx->cycles - start;
}

void pz_reset_frame(PZContext* ctx) {
    if (ctx->frame_done || ctx->frame_cycles != 0) ctx->completed_frames += 1;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    ctx->frame_fallbacks = 0;
    ctx->lcd_off_cycles = 0;
    ctx->lcd_transitions = 0;
    ctx->lcd_spans = 0;
    ctx->first_fallback_bank = 0;
    ctx->first_fallback_address = 0;
    ctx->last_fallback_bank = 0;
    ctx->last_fallback_address = 0;
    ctx->interp_instr = 0;
    ctx->interp_cycles = 0;
    if (ctx->ppu) ppu_clear_frame_ready(ctx->ppu);
}

u64 tevo_execute_halt(PZContext* ctx, u16 next_pc, u32 cycles) {
    ctx->pc = next_pc;
    if (ctx->ime) {
        ctx->halt_bug = 0;
        ctx->halted = 1;
    } else {
        // IE and IF straight from the register file: a bus read would see 0xFF while an
        // OAM DMA blocks the I/O page and arm the HALT bug by mistake.
        if ((ctx->io[kIoIe] & ctx->io[kIoIf] & 0x1F) == 0) {
            ctx->halt_bug = 0;
            ctx->halted = 1;
        } else {
            ctx->halted = 0;
            ctx->halt_bug = 1;
        }
    }
    return pz_tick(ctx, cycles);
}

void pz_stop(PZContext* ctx) {
    if (!ctx) return;
    if (pz_is_colour_native(ctx) && (ctx->io[0x4D] & 0x01)) {
        // Armed speed switch: the open sound batch is flushed at the old speed.
        tevo_audio_sync(ctx);
        ctx->io[0x4D] = static_cast<u8>(ctx->io[0x4D] & ~0x01);
        ctx->ryx_double_speed = ctx->ryx_double_speed ? 0 : 1;
        ctx->stopped = 1;
        return;
    }
    ctx->stop_mode_active = 1;
    ctx->stopped = 1;
}

bool pz_stop_should_resume(PZContext* ctx) {
    if (!ctx || !ctx->stop_mode_active) return false;
    if (pz_interrupt_pending(ctx)) return true;
    return (pz_read8(ctx, 0xFF00) & 0x0F) != 0x0F;
}
