// The runs on the host platform: start-up, the frame loop (normal and headless), the
// benchmark loop, the exit paths and the interpreter summary.
#include <SDL.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "app/varnolt.h"
#include "audio/apu.h"
#include "audio/stats.h"
#include "core/flags.h"
#include "core/scheduler.h"
#include "exec/dispatch.h"
#include "exec/trace.h"
#include "platform_sdl/platform.h"
#include "state/data_mod.h"
#include "state/json_dump.h"
#include "state/persistence.h"
#include "state/savestate.h"

// Shared state of the interpreter summary: the context to report on, the cap on hotspot lines,
// whether a report is pending, and whether the process-exit hook is already registered.
// varnolt_arm_interpreter_summary sets it and disarm_summary clears it.
PZContext* tevo_interpreter_summary_ctx = nullptr;
u32 tevo_interpreter_summary_limit = 8;
u8 tevo_interpreter_summary_enabled = 0;
u8 tevo_interpreter_summary_atexit_registered = 0;

namespace {

// Cycle budget of each slice in both loops. A slice that ran at least this many cycles without
// ending the frame is presented, or in the benchmark counted, as a frame of its own.
constexpr u32 kFrameCycles = 70224;

// Widens a u64 so that it always matches the %llu conversions in the log lines.
unsigned long long ull(u64 v) { return static_cast<unsigned long long>(v); }

// Milliseconds from the SDL high-resolution counter. A zero frequency returns 0 before the
// division, which makes every measured span 0.
double now_ms() {
    const u64 freq = SDL_GetPerformanceFrequency();
    if (freq == 0) return 0.0;
    return static_cast<double>(SDL_GetPerformanceCounter()) * 1000.0 / static_cast<double>(freq);
}

// After this, a later flush prints nothing, whether it comes from the instruction-limit callback
// or from the process-exit hook. The callback is reset only while it still points at the flush, so
// any other handler stays installed.
void disarm_summary() {
    tevo_interpreter_summary_ctx = nullptr;
    tevo_interpreter_summary_enabled = 0;
    if (tevo_instruction_limit_callback == tevo_flush_interpreter_summary) tevo_instruction_limit_callback = nullptr;
}

// Either the context's lcd_off flag or a clear top bit in io[0x40] counts as off, so a switch seen
// by either source is caught.
bool lcd_is_off(const PZContext* ctx) { return ctx->lcd_off || !(ctx->io[0x40] & 0x80); }

// Writes the exit files; false when one failed (its line is printed).
bool write_exit_files(PZContext* ctx, const VarnoltOptions& o) {
    // Both files are attempted even when the first one fails, so one failure never skips the
    // other.
    bool ok = true;
    if (o.dump_state && !pz_context_write_state_json(ctx, o.dump_state)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s\n", o.dump_state);
        ok = false;
    }
    if (o.save_state_file && !pz_context_save_state_file(ctx, o.save_state_file)) {
        std::fprintf(stderr, "Failed to write savestate: %s\n", o.save_state_file);
        ok = false;
    }
    return ok;
}

// Sums over one frame's mid-frame presentations: time in emulation and in each platform stage,
// plus the cycles already paced by vsync. The end-of-frame vsync then only waits for what is left.
struct FrameSums {
    double emu = 0, upload = 0, compose = 0, present = 0, render = 0;
    u32 paced = 0;
};

// Runs the frame loop until quit, frame limit or serial verdict.
void frame_loop(PZContext* ctx, const VarnoltOptions& o) {
    // Counts finished frames across the whole run; the frame limit and the log lines use it.
    u64 frame_number = 0;
    for (;;) {
        // Each pass of the outer loop is one frame. The frame state is reset and stopped is
        // cleared, then slices run until frame_done is set.
        pz_reset_frame(ctx);
        ctx->stopped = 0;
        FrameSums sums;
        while (!ctx->frame_done) {
            // Read on every slice, so a change of the platform's smoothing setting takes effect at
            // the next slice.
            const bool smooth = pz_platform_get_smooth_lcd_transitions();
            // While the LCD is off no frame ever ends: bound the slice to one frame's
            // worth of cycles whatever the smoothing setting, so the window stays alive.
            // Smoothing off bounds it too: the guest may switch the LCD off inside the
            // slice. With the LCD on a frame still ends within one slice.
            const bool lcd_off_before = lcd_is_off(ctx);
            const u32 budget = kFrameCycles;
            // The slice length is the growth of frame_cycles across pz_run_cycles, not the budget
            // asked for.
            const u32 before = ctx->frame_cycles;
            const double t0 = now_ms();
            pz_run_cycles(ctx, budget);
            sums.emu += now_ms() - t0;
            // Checked straight after the cycles run, so a verdict ends the run before any further
            // event polling or presentation.
            if (o.stop_on_serial_verdict && tevo_serial_verdict_seen) return;
            const u32 slice = ctx->frame_cycles - before;
            // A false return from event polling ends the run at once, even in the middle of a
            // frame.
            if (!pz_platform_poll_events(ctx)) return;
            // Example: the LCD is off, a slice runs 70224 cycles and frame_done stays clear. The
            // off-screen frame is drawn, vsync paces those cycles, and sums.paced grows by 70224.
            // A slice in which the frame ends is never presented here.
            if ((smooth || lcd_off_before || lcd_is_off(ctx)) && !ctx->frame_done && slice >= kFrameCycles) {
                if (lcd_is_off(ctx)) {
                    pz_platform_render_lcd_off_frame();
                } else if (u32* fb = pz_get_framebuffer(ctx)) {
                    pz_platform_present_framebuffer(fb);
                }
                PZTimingInfo t{};
                pz_platform_get_timing_info(&t);
                sums.upload += t.upload_ms;
                sums.compose += t.compose_ms;
                sums.present += t.present_ms;
                sums.render += t.render_ms;
                // Cycles paced here are added to sums.paced, so the vsync at the frame's end does
                // not wait for them a second time.
                pz_platform_vsync(slice);
                sums.paced += slice;
            }
        }
        const u32 cycles = ctx->frame_cycles;
        // Example: a frame ends at 100000 cycles after one paced slice of 70224, so 29776 remain.
        // If paced cycles exceed the frame's cycles, the result clamps to 0 instead of wrapping.
        const u32 remaining = sums.paced > cycles ? 0 : cycles - sums.paced;
        if (u32* fb = pz_get_framebuffer(ctx)) pz_platform_render_frame(fb);
        ++frame_number;
        PZTimingInfo t{};
        pz_platform_get_timing_info(&t);
        // Each total adds the end-of-frame platform timing to the sums from the mid-frame
        // presentations.
        const double render = sums.render + t.render_ms;
        const double upload = sums.upload + t.upload_ms;
        const double compose = sums.compose + t.compose_ms;
        const double present = sums.present + t.present_ms;
        // Prints the line when emulation plus render time reaches the threshold (a threshold of 0
        // disables this test), or when fallback logging is on and this frame had any fallback.
        if ((o.log_slow_frames_ms > 0.0 && sums.emu + render >= o.log_slow_frames_ms) ||
            (o.log_frame_fallbacks && ctx->frame_fallbacks != 0)) {
            std::fprintf(stderr,
                         "[FRAME] #%llu emu=%.3fms render=%.3fms upload=%.3fms compose=%.3fms present=%.3fms "
                         "cycles=%u fallbacks=%u interp_instr=%llu interp_cycles=%llu first=%03X:%04X "
                         "last=%03X:%04X total_fallbacks=%llu lcd_off_cycles=%u lcd_transitions=%u lcd_spans=%u "
                         "last_lcd_off_span=%u\n",
                         ull(frame_number), sums.emu, render, upload, compose, present, cycles, ctx->frame_fallbacks,
                         ull(ctx->interp_instr), ull(ctx->interp_cycles), ctx->first_fallback_bank,
                         ctx->first_fallback_address, ctx->last_fallback_bank, ctx->last_fallback_address,
                         ull(ctx->dispatch_fallbacks), ctx->lcd_off_cycles, ctx->lcd_transitions, ctx->lcd_spans,
                         ctx->last_lcd_off_span);
        }
        double wait = 0.0;
        // Vsync runs only for cycles not yet paced. When the whole frame was already paced, wait
        // stays 0, and a positive vsync threshold then prints nothing.
        if (cycles > sums.paced) {
            pz_platform_vsync(remaining);
            PZTimingInfo v{};
            pz_platform_get_timing_info(&v);
            wait = v.vsync_ms;
        }
        if (o.log_slow_vsync_ms > 0.0 && wait >= o.log_slow_vsync_ms)
            std::fprintf(stderr, "[VSYNC] #%llu wait=%.3fms cycles=%u\n", ull(frame_number), wait, remaining);
        // A limit of 0 means no limit. The check follows presentation and vsync, so a limit of N
        // shows exactly N frames.
        if (o.frame_limit > 0 && frame_number >= o.frame_limit) {
            std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", ull(o.frame_limit));
            return;
        }
    }
}

// The benchmark has no presentation, timing or event polling. It ends on the frame limit, a serial
// verdict or an exit request, each checked after the frame is counted.
void benchmark_loop(PZContext* ctx, const VarnoltOptions& o) {
    u64 frames = 0;
    for (;;) {
        pz_reset_frame(ctx);
        ctx->stopped = 0;
        while (!ctx->frame_done) {
            // With the LCD off no frame ever ends: a frame's worth of cycles counts as
            // one frame, so a limited run still finishes. The slice is bounded even with
            // the LCD on, since the guest may switch it off inside the slice.
            const u32 before = ctx->frame_cycles;
            pz_run_cycles(ctx, kFrameCycles);
            // Example: the LCD is off and a slice runs 70224 cycles without ending the frame. The
            // break counts this as one frame, so a limited run still finishes while the screen
            // stays off.
            if (!ctx->frame_done && lcd_is_off(ctx) && ctx->frame_cycles - before >= kFrameCycles) break;
        }
        ++frames;
        if (o.frame_limit > 0 && frames >= o.frame_limit) return;
        if (o.stop_on_serial_verdict && tevo_serial_verdict_seen) return;
        // A termination signal ends the run through its exit order, battery save included.
        if (pz_platform_exit_requested()) return;
    }
}

}  // namespace

// Prints the fallback-site inventory, then either the totals with hotspots and any coverage gap,
// or the single no-fallback line. It ends by disarming, so a second call (the exit hook after the
// callback, or an explicit flush) prints nothing until the summary is armed again.
void tevo_flush_interpreter_summary() {
    PZContext* ctx = tevo_interpreter_summary_ctx;
    if (!ctx || !tevo_interpreter_summary_enabled) return;
    std::fprintf(stderr, "[INTERP] Fallback inventory: sites=%u dropped=%llu complete=%s\n",
                 ctx->fallback_inventory_sites, ull(ctx->fallback_inventory_dropped),
                 ctx->fallback_inventory_dropped == 0 ? "yes" : "no");
    // The scan stops after 256 entries whatever the site count. Unused entries are skipped but
    // keep their number, so printed site numbers can have gaps.
    for (u32 k = 0; k < ctx->fallback_inventory_sites && k < 256; ++k) {
        const PZFallbackSite& s = ctx->fallback_inventory[k];
        if (!s.used) continue;
        std::fprintf(stderr,
                     "[INTERP] Fallback site #%u %03X:%04X reason=%s entries=%llu instructions=%llu cycles=%llu "
                     "first_frame=%llu last_frame=%llu compiled_bank_variants=%u\n",
                     k + 1, s.bank, s.address, tevo_dispatch_fallback_reason_name(s.reason), ull(s.entries),
                     ull(s.instructions), ull(s.cycles), ull(s.first_frame), ull(s.last_frame),
                     s.compiled_bank_variants);
    }
    // The detail block appears when any fallback, interpreter entry or coverage gap was recorded.
    if (ctx->dispatch_fallbacks || ctx->interpreter_entries || ctx->coverage_gap.recorded) {
        std::fprintf(stderr,
                     "[INTERP] Summary: fallbacks=%llu interpreter_entries=%llu interpreter_instructions=%llu "
                     "interpreter_cycles=%llu\n",
                     ull(ctx->dispatch_fallbacks), ull(ctx->interpreter_entries), ull(ctx->interpreter_instructions),
                     ull(ctx->interpreter_cycles));
        u32 line = 0;
        for (const PZInterpreterHotspot& h : ctx->hotspots) {
            // The limit counts printed lines, not scanned slots. Slots that are unused or have
            // zero entries do not use it up, and a limit of 0 prints no hotspot.
            if (line >= tevo_interpreter_summary_limit) break;
            if (!h.used || h.entries == 0) continue;
            ++line;
            std::fprintf(stderr, "[INTERP] Hotspot #%u %03X:%04X entries=%llu instructions=%llu cycles=%llu last_frame=%llu\n",
                         line, h.bank, h.address, ull(h.entries), ull(h.instructions), ull(h.cycles),
                         ull(h.last_frame));
        }
        if (ctx->coverage_gap.recorded) {
            std::fprintf(stderr, "[INTERP] Coverage gap: opcode=%02X at %03X:%04X\n", ctx->coverage_gap.opcode,
                         ctx->coverage_gap.bank, ctx->coverage_gap.address);
        }
    } else {
        std::fprintf(stderr, "[INTERP] No interpreter fallback recorded.\n");
    }
    disarm_summary();
}

// Arming again only replaces the context and limit. atexit registration happens once per process
// because a registered handler cannot be withdrawn; later disarming just makes it print nothing.
void varnolt_arm_interpreter_summary(PZContext* ctx, u32 hotspot_limit) {
    tevo_interpreter_summary_ctx = ctx;
    tevo_interpreter_summary_limit = hotspot_limit;
    tevo_interpreter_summary_enabled = 1;
    tevo_instruction_limit_callback = tevo_flush_interpreter_summary;
    if (!tevo_interpreter_summary_atexit_registered) {
        std::atexit(tevo_flush_interpreter_summary);
        tevo_interpreter_summary_atexit_registered = 1;
    }
}

// Start-up order: process-wide switches are set first, then the platform starts, then the ROM,
// data-mod and state are loaded. Every failure after the platform starts shuts it down and
// destroys ctx before returning 1.
int varnolt_run_on_platform(PZContext* ctx, const u8* rom, size_t size, const VarnoltOptions& o) {
    pz_context_set_save_id(ctx, "varnolt");
    tevo_log_lcd_transitions = o.log_lcd_transitions ? 1 : 0;
    tevo_dispatch_fallback_tracking_enabled = (o.log_frame_fallbacks || o.report_interpreter_hotspots) ? 1 : 0;
    if (o.debug_audio) pz_audio_set_debug(1);
    pz_audio_set_debug_capture_seconds(o.debug_audio_seconds);
    if (o.debug_audio_trace) pz_audio_set_debug_trace(1);
    audio_stats_set_log_to_console(o.audio_stats ? 1 : 0);
    // Headless runs also put the platform in benchmark mode, yet they go through frame_loop,
    // because only o.benchmark selects benchmark_loop.
    if (o.headless || o.benchmark) pz_platform_set_benchmark_mode(true);
    if (!pz_platform_init(5)) {
        std::fprintf(stderr, "Failed to initialize platform\n");
        pz_context_destroy(ctx);
        return 1;
    }
    pz_platform_register_context(ctx);
    // Only an explicit option overrides smoothing; otherwise the platform's own setting is kept.
    if (o.smooth != PZSmoothChoice::absent) pz_platform_set_smooth_lcd_transitions(o.smooth == PZSmoothChoice::on);
    if (o.serial_stdout) ctx->callbacks.serial_byte_out = tevo_serial_stdout;
    if (!varnolt_init(ctx, rom, size)) {
        pz_platform_shutdown();
        pz_context_destroy(ctx);
        return 1;
    }
    if (o.data_mod) {
        const u32 status = tevo_data_mod_load_file(ctx, o.data_mod);
        if (status != 0) {
            std::fprintf(stderr, "Data-mod activation failed: %s\n", tevo_data_mod_status_string(status));
            pz_platform_shutdown();
            pz_context_destroy(ctx);
            return 1;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", static_cast<size_t>(tevo_data_mod_entry_count(ctx)));
    }
    if (o.load_state_file) {
        if (!pz_context_load_state_file(ctx, o.load_state_file)) {
            std::fprintf(stderr, "Failed to load execution state\n");
            pz_platform_shutdown();
            pz_context_destroy(ctx);
            return 1;
        }
        std::fprintf(stderr, "[TEVO] Loaded execution state\n");
    }
    // Armed only after every start-up step has succeeded, so a failed start prints no summary.
    if (o.report_interpreter_hotspots) varnolt_arm_interpreter_summary(ctx, o.interpreter_hotspot_limit);

    int status = 0;
    // The two exit orders differ. The benchmark writes the exit files before shutting the platform
    // down and flushes the summary last. A normal run shuts down first, then flushes, reports
    // counters and writes files. The context is destroyed last in both, after the exit files.
    if (o.benchmark) {
        benchmark_loop(ctx, o);
        std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", ull(o.frame_limit));
        if (!write_exit_files(ctx, o)) status = 1;
        if (o.report_performance_counters) tevo_report_performance_counters(ctx);
        pz_platform_shutdown();
        // Unconditional here; when nothing was armed, the flush prints nothing.
        tevo_flush_interpreter_summary();
    } else {
        frame_loop(ctx, o);
        (void)pz_platform_get_exit_action();
        pz_platform_shutdown();
        if (o.report_interpreter_hotspots) tevo_flush_interpreter_summary();
        // Also clears the state when the flush printed nothing, so the exit hook stays silent
        // later.
        disarm_summary();
        if (o.report_performance_counters) tevo_report_performance_counters(ctx);
        if (!write_exit_files(ctx, o)) status = 1;
    }
    // A failed automatic save turns status 0 into 1 and keeps any earlier nonzero status.
    if (!varnolt_destroy_context(ctx)) status = status ? status : 1;
    return status;
}

bool varnolt_destroy_context(PZContext* ctx) {
    // The automatic save, done here so that a failure reaches the exit status; the
    // context then has nothing left to save when it is destroyed.
    const bool ok = pz_context_save_at_end(ctx);
    if (!ok) std::fprintf(stderr, "[TEVO] Automatic save of battery RAM or clock data failed at exit\n");
    pz_context_destroy(ctx);
    return ok;
}
