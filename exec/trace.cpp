// Trace records and reports. Records use buffered stdio and are never flushed per
// line; write errors on a trace file are ignored.
#include "exec/trace.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/flags.h"
#include "core/scheduler.h"
#include "video/ppu.h"

namespace {

// Passes "-" in place of a null string so that %s never receives a null pointer.
const char* or_dash(const char* s) { return s ? s : "-"; }

// Reads register bytes from the I/O block by offset: 0x44 LY, the low two bits of 0x41 STAT as the
// mode, 0x0F IF and 0x80 IE. Each helper returns 0 when the context has no I/O block.
u8 io_ly(const PZContext* ctx) { return ctx->io ? ctx->io[0x44] : 0; }
u8 io_mode(const PZContext* ctx) { return ctx->io ? static_cast<u8>(ctx->io[0x41] & 3) : 0; }
u8 io_if(const PZContext* ctx) { return ctx->io ? ctx->io[0x0F] : 0; }
u8 io_ie(const PZContext* ctx) { return ctx->io ? ctx->io[0x80] : 0; }

// Frame numbers count from 1 and name the frame in progress, so 0 completed frames gives frame 1.
u64 frame_of(const PZContext* ctx) { return ctx->completed_frames + 1; }

}  // namespace

// Frees and clears the old name before copying, so a failed allocation or a null path leaves no
// name rather than a stale one. The copy includes the terminator (strlen + 1).
void tevo_set_trace_file(const char* path) {
    std::free(tevo_trace_filename);
    tevo_trace_filename = nullptr;
    if (path) {
        const size_t n = std::strlen(path) + 1;
        char* copy = static_cast<char*>(std::malloc(n));
        if (copy) {
            std::memcpy(copy, path, n);
            tevo_trace_filename = copy;
        } else {
            std::fprintf(stderr, "[TEVO] Could not store the trace file name\n");
        }
    }
}

// Writes one line as decimal bank, a colon and four lowercase hex digits: bank 3 at 0x4abc gives
// "3:4abc". It writes only when the flag is exactly 1 and a file is open.
void tevo_log_trace(PZContext* ctx, u16 bank, u16 address) {
    if (!ctx || ctx->entry_trace_enabled != 1 || !ctx->entry_trace_file) return;
    std::fprintf(ctx->entry_trace_file, "%d:%04x\n", bank, address);
}

// Both bounds zero selects every frame. Otherwise the range is inclusive: 5 to 5 selects only
// frame 5, and start 5 with end 0 selects none.
bool tevo_ppu_trace_frame_selected(u64 start_frame, u64 end_frame, u64 frame) {
    if (start_frame == 0 && end_frame == 0) return true;
    return frame >= start_frame && frame <= end_frame;
}

// Every PPU log below is gated on this check. It needs a context, an open file and a stored file
// name, and it tests the same current frame that frame_of reports.
bool tevo_ppu_trace_active(const PZContext* ctx) {
    if (!ctx || !ctx->ppu_trace_file || !tevo_ppu_trace_filename) return false;
    return tevo_ppu_trace_frame_selected(tevo_ppu_trace_start_frame, tevo_ppu_trace_end_frame,
                                         ctx->completed_frames + 1);
}

void tevo_log_ppu_scanline(PZContext* ctx, u8 ly, u8 mode, u8 lcdc, u8 stat, u8 scx, u8 scy, u8 wx, u8 wy,
                           u8 bgp, u8 obp0, u8 obp1, u8 window_line, u8 window_triggered) {
    if (!tevo_ppu_trace_active(ctx)) return;
    // Without PPU state, the visible and IRQ modes fall back to the caller's mode and the dot and
    // sprite counts print as 0.
    unsigned visible_mode = mode, irq_mode = mode, mode3_dots = 0, hblank_dots = 0, sprites = 0;
    if (const PZPpuState* ppu = ctx->ppu) {
        visible_mode = ppu->visible_mode;
        irq_mode = ppu->irq_mode;
        mode3_dots = ppu->mode3_dots;
        hblank_dots = ppu->hblank_dots;
        sprites = ppu->sprites;
    }
    std::fprintf(ctx->ppu_trace_file,
                 "[PPU-LINE] frame=%" PRIu64 " cyc=%u ly=%u mode=%u visible_mode=%u irq_mode=%u mode3_dots=%u "
                 "hblank_dots=%u sprites=%u lcdc=%02X stat=%02X scx=%u scy=%u wx=%u wy=%u bgp=%02X obp0=%02X "
                 "obp1=%02X window_line=%u window_triggered=%u\n",
                 frame_of(ctx), ctx->frame_cycles, ly, mode, visible_mode, irq_mode, mode3_dots, hblank_dots,
                 sprites, lcdc, stat, scx, scy, wx, wy, bgp, obp0, obp1, window_line, window_triggered);
}

void tevo_log_ppu_register_write(PZContext* ctx, u16 address, u8 old_value, u8 new_value, u8 ly, u8 mode) {
    if (!tevo_ppu_trace_active(ctx)) return;
    std::fprintf(ctx->ppu_trace_file, "[PPU-WRITE] frame=%" PRIu64 " cyc=%u ly=%u mode=%u addr=%04X old=%02X new=%02X\n",
                 frame_of(ctx), ctx->frame_cycles, ly, mode, address, old_value, new_value);
}

// Writes a header line and then 40 lines, one per 4-byte OAM entry (y, x, tile, flags). Without
// OAM every field prints 0.
void tevo_log_oam_snapshot(PZContext* ctx, const char* reason) {
    if (!tevo_ppu_trace_active(ctx)) return;
    const u64 frame = frame_of(ctx);
    std::fprintf(ctx->ppu_trace_file, "[OAM-SNAPSHOT] frame=%" PRIu64 " cyc=%u pc=%04X bank=%u ly=%u mode=%u reason=%s\n",
                 frame, ctx->frame_cycles, ctx->pc, pz_resolve_rom_bank(ctx, ctx->pc), io_ly(ctx), io_mode(ctx),
                 or_dash(reason));
    for (int idx = 0; idx < 40; ++idx) {
        // Entry idx starts at byte 4 * idx, so entry 39 covers bytes 156-159.
        const u8* e = ctx->oam ? ctx->oam + 4 * idx : nullptr;
        std::fprintf(ctx->ppu_trace_file, "[OAM] frame=%" PRIu64 " idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", frame,
                     idx, e ? e[0] : 0, e ? e[1] : 0, e ? e[2] : 0, e ? e[3] : 0);
    }
}

// Uses the caller's ly, mode and stat, but reads IF and IE from the I/O block at the time of the
// call.
void tevo_log_stat_irq_check(PZContext* ctx, const char* reason, u8 ly, u8 mode, u8 stat, u8 state, u8 enable,
                             u8 active, u8 prev, u8 line) {
    if (!tevo_ppu_trace_active(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-CHECK] frame=%" PRIu64 " cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X if=%02X ie=%02X reason=%s "
                 "state=%X enable=%X active=%X prev=%u line=%u\n",
                 frame_of(ctx), ctx->frame_cycles, ctx->pc, pz_resolve_rom_bank(ctx, ctx->pc), ly, mode, stat,
                 io_if(ctx), io_ie(ctx), or_dash(reason), state, enable, active, prev, line);
}

void tevo_log_stat_irq_request(PZContext* ctx, const char* reason, u8 ly, u8 mode, u8 stat, u8 active,
                               u8 if_before, u8 if_after) {
    if (!tevo_ppu_trace_active(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-REQ] frame=%" PRIu64 " cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X reason=%s active=%X "
                 "if_before=%02X if_after=%02X\n",
                 frame_of(ctx), ctx->frame_cycles, ctx->pc, pz_resolve_rom_bank(ctx, ctx->pc), ly, mode, stat,
                 or_dash(reason), active, if_before, if_after);
}

// Logs the given pc, and resolves the bank from it, rather than the context's current pc.
void tevo_log_interrupt_service(PZContext* ctx, const char* name, u16 vector, u8 if_before, u8 ie, u8 bit, u16 pc,
                                u16 sp) {
    if (!tevo_ppu_trace_active(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[IRQ-SVC] frame=%" PRIu64 " cyc=%u pc=%04X bank=%u sp=%04X vec=%04X name=%s bit=%02X if_before=%02X "
                 "ie=%02X\n",
                 frame_of(ctx), ctx->frame_cycles, pc, pz_resolve_rom_bank(ctx, pc), sp, vector, or_dash(name), bit,
                 if_before, ie);
}

namespace {
// Shared by the VRAM and OAM write logs; only the tag in brackets differs.
void log_memory_write(PZContext* ctx, const char* tag, u16 address, u8 value, u8 accepted, const char* reason) {
    if (!tevo_ppu_trace_active(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[%s] frame=%" PRIu64 " cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X accepted=%u reason=%s\n",
                 tag, frame_of(ctx), ctx->frame_cycles, ctx->pc, pz_resolve_rom_bank(ctx, ctx->pc), io_ly(ctx),
                 io_mode(ctx), address, value, accepted, or_dash(reason));
}
}  // namespace

void tevo_log_vram_write(PZContext* ctx, u16 address, u8 value, u8 accepted, const char* reason) {
    log_memory_write(ctx, "VRAM-WRITE", address, value, accepted, reason);
}

void tevo_log_oam_write(PZContext* ctx, u16 address, u8 value, u8 accepted, const char* reason) {
    log_memory_write(ctx, "OAM-WRITE", address, value, accepted, reason);
}

// Prints the source as a page address: source C1 gives src=C100.
void tevo_log_dma_start(PZContext* ctx, u8 source) {
    if (!tevo_ppu_trace_active(ctx)) return;
    std::fprintf(ctx->ppu_trace_file, "[DMA-START] frame=%" PRIu64 " cyc=%u pc=%04X bank=%u ly=%u mode=%u src=%02X00\n",
                 frame_of(ctx), ctx->frame_cycles, ctx->pc, pz_resolve_rom_bank(ctx, ctx->pc), io_ly(ctx),
                 io_mode(ctx), source);
}

// Names STAT modes 0-3; any other value gives "UNKNOWN".
const char* tevo_ppu_mode_name(u8 mode) {
    switch (mode) {
        case 0: return "HBLANK";
        case 1: return "VBLANK";
        case 2: return "OAM";
        case 3: return "DRAW";
        default: return "UNKNOWN";
    }
}

// Counts every call, both per-period and in total. Turning off records the cycle counts where the
// off span starts. Turning on closes that span.
void tevo_note_lcd_transition(PZContext* ctx, u8 on, u8 old_lcdc, u8 new_lcdc, u8 ly, u8 mode) {
    if (!ctx) return;
    ctx->lcd_transitions += 1;
    ctx->total_lcd_transitions += 1;
    const bool log = tevo_log_lcd_transitions == 1;
    if (!on) {
        ctx->lcd_off = 1;
        ctx->lcd_off_since_cycles = ctx->cycles;
        ctx->lcd_off_since_frame_cycles = ctx->frame_cycles;
        if (log) {
            std::fprintf(stderr,
                         "[LCD] OFF cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X transition=%" PRIu64 "\n",
                         ctx->cycles, ctx->frame_cycles, ly, tevo_ppu_mode_name(mode), old_lcdc, new_lcdc,
                         ctx->total_lcd_transitions);
        }
        return;
    }
    if (ctx->lcd_off) {
        // The difference is taken in u32, so it stays right across a wrap of the counter: off at
        // FFFFFFF0 and on at 10 gives 20.
        const u32 span = ctx->cycles - ctx->lcd_off_since_cycles;
        ctx->lcd_off = 0;
        ctx->last_lcd_off_span = span;
        ctx->lcd_spans += 1;
        ctx->total_lcd_spans += 1;
        if (log) {
            const u32 span_frame = ctx->frame_cycles - ctx->lcd_off_since_frame_cycles;
            std::fprintf(stderr,
                         "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=%u "
                         "span_frame_cycles=%u frame_lcd_off_cycles=%u span_index=%" PRIu64 "\n",
                         ctx->cycles, ctx->frame_cycles, ly, tevo_ppu_mode_name(mode), old_lcdc, new_lcdc, span,
                         span_frame, ctx->lcd_off_cycles, ctx->total_lcd_spans);
        }
        return;
    }
    // An on with no open off span, such as a repeated enable, logs zero spans and adds no span to
    // the counts.
    if (log) {
        std::fprintf(stderr,
                     "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=0 "
                     "span_frame_cycles=0 frame_lcd_off_cycles=%u span_index=%" PRIu64 "\n",
                     ctx->cycles, ctx->frame_cycles, ly, tevo_ppu_mode_name(mode), old_lcdc, new_lcdc,
                     ctx->lcd_off_cycles, ctx->total_lcd_spans);
    }
}

void tevo_report_performance_counters(PZContext* ctx) {
    if (!ctx) return;
    // The audio sync runs before the counters are read, so anything it adds to them is included in
    // the report.
    tevo_audio_sync(ctx);
    const u64* p = ctx->perf_counters;
    // Ties the 17 printed fields to the counter count: adding a counter stops the build until the
    // format and arguments are extended. The names must stay in the order of p[0] to p[16].
    static_assert(PZ_PERF_COUNT == 17);
    std::fprintf(stderr,
                 "[PERF-COUNTERS] available=0 tick_commits=%" PRIu64 " tick_cycles=%" PRIu64 " generated_safepoints=%" PRIu64 " "
                 "direct_transitions=%" PRIu64 " indirect_dispatches=%" PRIu64 " generic_reads=%" PRIu64 " specialized_reads=%" PRIu64 " "
                 "generic_writes=%" PRIu64 " specialized_writes=%" PRIu64 " interpreter_fallbacks=%" PRIu64 " ppu_tick_calls=%" PRIu64 " "
                 "ppu_dots=%" PRIu64 " ppu_draw_dots=%" PRIu64 " ppu_rendered_pixels=%" PRIu64 " ppu_stable_spans=%" PRIu64 " "
                 "ppu_stable_span_dots=%" PRIu64 " audio_samples=%" PRIu64 "\n",
                 p[0], p[1], p[2], p[3],
                 p[4], p[5], p[6], p[7],
                 p[8], p[9], p[10], p[11],
                 p[12], p[13], p[14], p[15],
                 p[16]);
}
