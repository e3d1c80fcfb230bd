// Picture unit: the dot-timed mode machine, the STAT and VBlank interrupts, object
// selection, the register file and its mirror in the I/O page.
#include "video/ppu.h"

#include "core/dma.h"
#include "core/flags.h"
#include "exec/trace.h"

namespace {

constexpr u32 kLineDots = 456;
constexpr u32 kOamScanDots = 80;
// The first line after the LCD is switched on lasts 79 + drawing + (373 - drawing) = 452 dots
// instead of 456, because step_hblank waits this long before drawing and end_drawing then uses 373
// rather than 376.
constexpr u32 kStartupDrawStart = 79;  // the first line after LCD on has no OAM scan

// Each log call in this file is gated by this check, so nothing is logged without a context that
// has an open trace file.
inline bool tracing(const PZContext* ctx) { return ctx && ctx->ppu_trace_file; }

// Dots the handler may take towards `target`: never negative, so a record whose
// counter already stands past the target acts at once instead of waiting forever.
inline u32 dots_toward(u32 mode_cycles, u32 target, u32 d) {
    // Example: mode_cycles 10, target 80 and 100 dots on offer give wait 70 and a return of 70,
    // leaving 30 dots for the next handler.
    u32 wait = target > mode_cycles ? target - mode_cycles : 0;
    return wait < d ? wait : d;
}

// The CPU reads STAT with bit 7 set; the mirror holds that same byte whichever path
// refreshed it last, so a plain read of the I/O page agrees with a register read.
inline void mirror_stat_ly(const PZPpuState* ppu, PZContext* ctx) {
    // Without an I/O page, as on a reset with no context, the record alone holds STAT and LY.
    if (!ctx || !ctx->io) return;
    ctx->io[0x41] = static_cast<u8>(ppu->stat | 0x80);
    ctx->io[0x44] = ppu->ly;
}

inline u8 stat_with(const PZPpuState* ppu) {
    // Keeps the enable bits 3-6 and bit 7, and rebuilds bits 0-1 from visible_mode and bit 2 from
    // LY == LYC. Example: stat 0x48, visible_mode 2, LY equal to LYC gives 0x4E.
    return static_cast<u8>((ppu->stat & 0xF8) | (ppu->visible_mode & 3) | (ppu->ly == ppu->lyc ? 4 : 0));
}

void reset_line_state(PZPpuState* ppu) {
    ppu->ly = 0;
    ppu->line = 0;
    ppu->mode = 0;
    ppu->visible_mode = 0;
    ppu->irq_mode = 0;
    ppu->startup_phase = 0;
    ppu->mode_cycles = 0;
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->window_y_reached = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->frame_ready = 0;
}

// Called only when bit 7 of LCDC changes, with both values passed on for the transition log.
void lcd_switch(PZPpuState* ppu, PZContext* ctx, u8 old_lcdc, u8 new_lcdc) {
    bool on = new_lcdc & 0x80;
    reset_line_state(ppu);
    if (!on) {
        ppu->stat &= 0xFC;  // the LY=LYC bit keeps its value
        mirror_stat_ly(ppu, ctx);
        if (ctx) tevo_note_lcd_transition(ctx, 0, old_lcdc, new_lcdc, 0, 0);
        return;
    }
    // Phase 1 makes step_hblank run the short first line: 79 dots, then drawing without an OAM
    // scan.
    ppu->startup_phase = 1;
    // Mode bits are 0 and LY is 0, so the coincidence bit is set only when LYC is 0.
    ppu->stat = static_cast<u8>((ppu->stat & 0xF8) | (ppu->lyc == 0 ? 4 : 0));
    mirror_stat_ly(ppu, ctx);
    if (!ctx) return;
    // An enabled LY=LYC source can raise the STAT interrupt as soon as the LCD turns on.
    check_stat_interrupt(ppu, ctx, "lcd-enable-lyc");
    tevo_note_lcd_transition(ctx, 1, old_lcdc, new_lcdc, 0, 0);
}

// ---- VBlank entry and the per-mode handlers. Each returns the dots it consumed.

void enter_vblank(PZPpuState* ppu, PZContext* ctx) {
    bool colour = ctx->config.model == PZ_MODEL_RYX;
    ppu->mode = 1;
    ppu->visible_mode = 1;
    ppu->irq_mode = 1;
    ppu->vblank_oam_flag = colour ? 0 : 1;
    // The frame is converted and flagged once; the guard holds until ppu_clear_frame_ready or
    // reset_line_state clears frame_ready.
    if (ppu->frame_ready == 0) {
        if (tevo_rgb_framebuffer_enabled == 1) ppu_convert_rgb_framebuffer(ppu);
        ppu->frame_ready = 1;
        ctx->frame_done = 1;
    }
    // IF bit 0 is the VBlank request, raised on every entry whatever the guard above decided.
    ctx->io[0x0F] |= 0x01;
    ppu_update_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "hblank->next");
    // The second check runs without the OAM condition, so stat_irq_state falls back to the VBlank
    // sources alone and a later rise can be seen as an edge.
    if (ppu->vblank_oam_flag) {
        ppu->vblank_oam_flag = 0;
        check_stat_interrupt(ppu, ctx, "vblank-oam-ulm-end");
    }
}

// Two phases. In the first 4 dots of a line STAT still shows 0: at dot 3 irq_mode turns 2 and the
// OAM interrupt is checked, at dot 4 STAT shows mode 2. When step_hblank already set irq_mode to
// 2, the target is 4 at once and no check repeats. The scan then counts to 80.
u32 step_oam_scan(PZPpuState* ppu, PZContext* ctx, u32 d) {
    if (ppu->visible_mode == 0 && ppu->mode_cycles < 4) {
        u32 target = ppu->irq_mode == 2 ? 4 : 3;
        u32 k = dots_toward(ppu->mode_cycles, target, d);
        ppu->mode_cycles += k;
        if (ppu->mode_cycles < target) return k;
        if (target == 3) {
            ppu->irq_mode = 2;
            check_stat_interrupt(ppu, ctx, "oam-irq-early");
        } else {
            ppu->visible_mode = 2;
            ppu_update_stat(ppu, ctx);
        }
        return k;
    }
    u32 k = dots_toward(ppu->mode_cycles, kOamScanDots, d);
    ppu->mode_cycles += k;
    if (ppu->mode_cycles < kOamScanDots) return k;
    // Drawing starts with STAT still showing mode 2; step_drawing shows 3 from its third dot, and
    // ppu_begin_dot_transfer restarts mode_cycles at 0.
    ppu->mode = 3;
    ppu->irq_mode = 3;
    ppu_begin_dot_transfer(ppu, ctx);
    ppu_update_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "oam->draw");
    return k;
}

void end_drawing(PZPpuState* ppu, PZContext* ctx) {
    // mode_cycles counts the dots since drawing began, clamped to fit the 16-bit field.
    u32 dots = ppu->mode_cycles > 0xFFFF ? 0xFFFF : ppu->mode_cycles;
    ppu->mode3_dots = static_cast<u16>(dots);
    if (ppu->startup_phase == 2) {
        // Example: 172 drawing dots leave 201 HBlank dots on the startup line, and 376 - 172 = 204
        // on ordinary lines.
        ppu->hblank_dots = static_cast<u16>(dots >= 373 ? 0 : 373 - dots);
        ppu->startup_phase = 3;
    } else {
        ppu->hblank_dots = static_cast<u16>(dots >= 376 ? 0 : 376 - dots);
    }
    // window_line advances only on lines where the window was actually drawn.
    if (ppu->window_drawn) ppu->window_line++;
    if (tracing(ctx)) {
        if (ppu->ly == 0) tevo_log_oam_snapshot(ctx, "scanline-0");
        if (ctx->ppu_trace_file)
            tevo_log_ppu_scanline(ctx, ppu->ly, static_cast<u8>(ppu->mode), ppu->lcdc, ppu->stat, ppu->scx, ppu->scy,
                                  ppu->wx, ppu->wy, ppu->bgp, ppu->obp0, ppu->obp1, ppu->window_line,
                                  ppu->window_triggered);
    }
    ppu->mode = 0;
    if (ppu->sprites > 0) ppu->visible_mode = 0;  // else STAT shows mode 3 one dot longer
    ppu->irq_mode = 0;
    ppu->mode_cycles = 0;
    ppu_update_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "draw->hblank");
    // The HDMA step comes after STAT has shown HBlank.
    tevo_hdma_hblank(ctx);
}

// The window needs: not yet active on this line, WY reached earlier in the frame, LCDC bit 5, LCDC
// bit 0 unless native, and WX at most 166.
bool window_may_start(const PZPpuState* ppu, bool native) {
    return ppu->window_active == 0 && ppu->window_y_reached == 1 && (ppu->lcdc & 0x20) &&
           (native || (ppu->lcdc & 0x01)) && ppu->wx <= 166;
}

// Example: WX 20 starts at column 13; any WX below 7 starts at column 0.
inline u32 window_start_column(const PZPpuState* ppu) { return (ppu->wx > 7 ? ppu->wx : 7) - 7u; }

// Column at which the object in slot i is fetched, or kNoFetch when it has been
// fetched already or never is (off the right edge).
constexpr u32 kNoFetch = ~0u;
inline u32 object_fetch_column(const PZPpuState* ppu, int i) {
    const u8 sx = ppu->sprite_x[i];
    // Bit i of sprite_fetched marks slot i as done for the line.
    if ((ppu->sprite_fetched & (1u << i)) || sx > 167) return kNoFetch;
    // Example: X 20 is fetched at column 12; X 8 or less at column 0.
    return sx > 8 ? sx - 8u : 0u;
}

// The first column from x on at which the dot path must take over: where the window
// starts or an object is fetched (kNoFetch when neither happens on the rest of the line).
u32 next_stop_column(const PZPpuState* ppu, u32 x, bool native) {
    u32 stop = kNoFetch;
    if (window_may_start(ppu, native)) {
        const u32 start = window_start_column(ppu);
        // A window start left behind x cannot stop this span.
        if (start >= x) stop = start;
    }
    const int count = ppu->sprites < 10 ? ppu->sprites : 10;
    for (int i = 0; i < count; i++) {
        const u32 column = object_fetch_column(ppu, i);
        // The earliest pending fetch at or after x wins.
        if (column >= x && column < stop) stop = column;
    }
    return stop;
}

// Stretch of a line up to the next window start or object fetch: tile piece by tile
// piece, as many pieces as the dots allow, each what the single-dot path would draw
// with the same counters. The pieces are measured first (nothing they depend on
// changes meanwhile but the columns, which never pass the stop) and drawn in one run.
u32 try_span(PZPpuState* ppu, PZContext* ctx, u32 d, bool native) {
    // Only plain drawing spans: no start delay or stall pending, STAT already at mode 3, and no
    // trace file, so traced runs take every dot singly.
    if (ppu->start_delay != 0 || ppu->fetch_stall != 0 || ppu->visible_mode != 3 || ctx->ppu_trace_file) return 0;
    const bool window = ppu->window_active;
    const u8 scx = ppu->scx;
    u32 x = ppu->draw_x;
    const u32 stop = next_stop_column(ppu, x, native);
    u8 window_x = ppu->window_x;
    u32 total = 0;
    for (;;) {
        const u32 left = d - total;
        // Example: 20 dots, x 0, SCX 0, no stop: pieces of 8, 8 and 4 give x 20 and total 20.
        if (left < 2 || x > 158 || x == stop) break;
        u32 n = left;
        u32 to_last = 159u - x;  // the last pixel always goes the single-dot way
        if (to_last < n) n = to_last;
        // Dots to the end of the current tile: x 5 with SCX 2 gives (7 & 7) = 7 and just 1 dot, so
        // the loop stops.
        u32 in_tile = window ? 8u - (window_x & 7u) : 8u - ((x + scx) & 7u);
        if (in_tile < n) n = in_tile;
        if (stop - x < n) n = stop - x;
        // A piece shorter than 2 dots is left to the single-dot path.
        if (n < 2) break;
        x += n;
        if (window) window_x = static_cast<u8>(window_x + n);
        total += n;
    }
    if (total == 0) return 0;
    ppu_render_run(ppu, ctx, total);  // leaves objects out by itself on a line without any
    ppu->draw_x = static_cast<u16>(x);
    ppu->window_x = window_x;
    // mode_cycles keeps counting span dots so end_drawing measures the whole drawing time.
    ppu->mode_cycles += total;
    return total;
}

u32 step_drawing(PZPpuState* ppu, PZContext* ctx, u32 d) {
    // native decides whether LCDC bits 0 and 1 may gate the window and the objects.
    bool native = ppu_variant(ctx) == PZ_PPU_COLOUR_NATIVE;
    if (ppu->draw_x >= PZ_SCREEN_W) {  // only a damaged record gets here
        end_drawing(ppu, ctx);
        return 0;
    }
    if (u32 n = try_span(ppu, ctx, d, native)) return n;
    // Start delay and fetch stall dots do nothing else while STAT already shows mode 3:
    // as many as the dots allow at once.
    if (ppu->visible_mode == 3 && (ppu->start_delay > 0 || ppu->fetch_stall > 0)) {
        // The start delay is worked off before any fetch stall.
        u8* wait = ppu->start_delay > 0 ? &ppu->start_delay : &ppu->fetch_stall;
        const u32 k = *wait < d ? *wait : d;
        ppu->mode_cycles += k;
        *wait = static_cast<u8>(*wait - k);
        return k;
    }

    ppu->mode_cycles++;
    // STAT shows mode 3 from the third drawing dot on.
    if (ppu->visible_mode != 3 && ppu->mode_cycles >= 3) {
        ppu->visible_mode = 3;
        ppu_update_stat(ppu, ctx);
    }
    if (ppu->start_delay > 0) {
        ppu->start_delay--;
        return 1;
    }
    if (ppu->fetch_stall > 0) {
        ppu->fetch_stall--;
        return 1;
    }
    if (window_may_start(ppu, native) && ppu->draw_x == window_start_column(ppu)) {
        ppu->window_active = 1;
        ppu->window_drawn = 1;
        ppu->window_triggered = 1;
        // Example: WX 3 gives window_x 4, so the first window pixel drawn is its fifth. A start
        // costs this dot plus a stall of 5, or 4 when WX is 0 with fine scroll.
        ppu->window_x = ppu->wx <= 7 ? static_cast<u8>(7 - ppu->wx) : 0;
        ppu->fetch_stall = (ppu->wx == 0 && (ppu->scx & 7) != 0) ? 4 : 5;
        return 1;
    }
    u32 penalty = 0;
    int count = ppu->sprites < 10 ? ppu->sprites : 10;
    // Each object due at this column is marked. It costs 6 dots, and the first object in a given
    // tile column adds 5 - fine when fine is at most 4. Example: X 20, SCX 0 gives s 12, column 1,
    // fine 4: 1 + 6 = 7 dots. A second object there adds only 6.
    for (int i = 0; i < count; i++) {
        if (object_fetch_column(ppu, i) != ppu->draw_x) continue;
        ppu->sprite_fetched |= static_cast<u16>(1u << i);
        const u8 x = ppu->sprite_x[i];
        if (!native && !(ppu->lcdc & 0x02)) continue;  // objects off: marked, but free
        u32 column;
        u32 fine;
        if (ppu->window_active) {
            // Window columns take mask bits 32-63 so they never collide with background columns
            // 0-31.
            column = (ppu->window_x >> 3) + 32u;
            fine = ppu->window_x & 7u;
        } else {
            u32 s = (x - 8u + ppu->scx) & 0xFFu;
            column = s >> 3;
            fine = s & 7u;
        }
        u64 mask = u64{1} << column;
        if (!(ppu->penalty_columns & mask)) {
            ppu->penalty_columns |= mask;
            if (fine <= 4) penalty += 5 - fine;
        }
        penalty += 6;
    }
    if (penalty > 0) {
        // This dot pays one of the penalty dots, so the stall holds the rest.
        ppu->fetch_stall = static_cast<u8>(penalty - 1);
        return 1;
    }
    ppu_render_pixel(ppu, ctx);
    ppu->draw_x++;
    if (ppu->window_active) ppu->window_x++;
    // The 160th pixel ends drawing.
    if (ppu->draw_x >= PZ_SCREEN_W) end_drawing(ppu, ctx);
    return 1;
}

u32 step_hblank(PZPpuState* ppu, PZContext* ctx, u32 d) {
    // After a line without objects, this dot turns STAT to mode 0; setting mode_cycles to 1 lets
    // it run only once.
    if (ppu->visible_mode == 3 && ppu->mode_cycles == 0) {
        ppu->mode_cycles = 1;
        ppu->visible_mode = 0;
        ppu_update_stat(ppu, ctx);
        return 1;
    }
    // Startup line: drawing begins at dot 79 with mode_cycles restarted by ppu_begin_dot_transfer.
    if (ppu->startup_phase == 1) {
        u32 k = dots_toward(ppu->mode_cycles, kStartupDrawStart, d);
        ppu->mode_cycles += k;
        if (ppu->mode_cycles < kStartupDrawStart) return k;
        ppu->mode = 3;
        ppu->visible_mode = 3;
        ppu->irq_mode = 3;
        ppu->mode_cycles = 0;
        ppu->startup_phase = 2;
        ppu_begin_dot_transfer(ppu, ctx);
        ppu_update_stat(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "lcd-startup-draw");
        return k;
    }
    u32 hblank = ppu->hblank_dots;
    bool colour = ctx->config.model == PZ_MODEL_RYX;
    if (ppu->line == 143 && colour && hblank >= 4 && ppu->mode_cycles < hblank - 4) {
        u32 k = dots_toward(ppu->mode_cycles, hblank - 4, d);
        ppu->mode_cycles += k;
        if (ppu->mode_cycles < hblank - 4) return k;
        ppu->irq_mode = 2;
        check_stat_interrupt(ppu, ctx, "vblank-oam-ryx-early");
        return k;
    }
    if (ppu->line <= 142 && ppu->startup_phase == 0 && hblank > 0 && ppu->mode_cycles < hblank - 1) {
        u32 k = dots_toward(ppu->mode_cycles, hblank - 1, d);
        ppu->mode_cycles += k;
        if (ppu->mode_cycles < hblank - 1) return k;
        ppu->ly = static_cast<u8>(ppu->line + 1);  // LY moves one dot before the line ends
        update_stat_deferring_lyc_rise(ppu, ctx);
        ppu->irq_mode = 2;
        check_stat_interrupt(ppu, ctx, "oam-irq-early");
        return k;
    }
    u32 k = dots_toward(ppu->mode_cycles, hblank, d);
    ppu->mode_cycles += k;
    if (ppu->mode_cycles < hblank) return k;
    ppu->mode_cycles = 0;
    ppu->line++;
    ppu->ly = ppu->line;
    if (ppu->startup_phase == 3) {
        ppu->mode = 2;
        ppu->visible_mode = 0;
        ppu->irq_mode = 0;
        ppu->startup_phase = 0;
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "lcd-startup-line1");
    } else if (ppu->line >= 144) {
        enter_vblank(ppu, ctx);
    } else {
        ppu->mode = 2;
        ppu->visible_mode = 0;
        // An irq_mode of 2 set early above survives into the new line.
        if (ppu->irq_mode != 2) ppu->irq_mode = 0;
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "hblank->next");
    }
    return k;
}

u32 step_vblank(PZPpuState* ppu, PZContext* ctx, u32 d) {
    bool last_line = ppu->line >= 153;  // a damaged line number past 153 wraps here too
    if (last_line && ppu->mode_cycles < 4) {
        u32 k = dots_toward(ppu->mode_cycles, 4, d);
        ppu->mode_cycles += k;
        if (ppu->mode_cycles < 4) return k;
        ppu->ly = 0;
        ppu_update_stat(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "ly153-dot4");
        return k;
    }
    u32 k = dots_toward(ppu->mode_cycles, kLineDots, d);
    ppu->mode_cycles += k;
    if (ppu->mode_cycles < kLineDots) return k;
    ppu->mode_cycles = 0;
    if (!last_line) {
        ppu->line++;
        ppu->ly = ppu->line;
        ppu->visible_mode = 1;
        ppu->irq_mode = 1;
        ppu_update_stat(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "vblank->next");
        return k;
    }
    ppu->line = 0;
    ppu->ly = 0;
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->window_y_reached = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->mode = 2;
    ppu->visible_mode = 2;
    ppu->irq_mode = 2;
    ppu_update_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "vblank->next");
    return k;
}

}  // namespace

// ---- Lifecycle

void ppu_init(PZPpuState* ppu) {
    // Zeroed first so any field ppu_reset leaves alone starts at 0; with no context nothing is
    // mirrored.
    if (!ppu) return;
    std::memset(ppu, 0, sizeof(*ppu));
    ppu_reset(ppu, nullptr);
}

void ppu_reset(PZPpuState* ppu, PZContext* ctx) {
    if (!ppu) return;
    PZPpuVariant variant = ppu_variant(ctx);
    ppu->lcdc = 0x91;
    ppu->stat = 0x81;
    ppu->scy = 0;
    ppu->scx = 0;
    ppu->ly = 145;
    ppu->line = 145;
    ppu->lyc = 0;
    // On the monochrome variant DMA reads 0xFF after reset; otherwise 0.
    ppu->dma = variant == PZ_PPU_MONOCHROME ? 0xFF : 0x00;
    ppu->bgp = 0xFC;
    ppu->obp0 = 0xFF;
    ppu->obp1 = 0xFF;
    ppu->wy = 0;
    ppu->wx = 0;
    ppu->bgpi = 0xC0;
    ppu->obpi = 0xC0;
    ppu->opri = variant == PZ_PPU_COLOUR_NATIVE ? 0 : 1;
    // Same order as ppu_begin_dot_transfer: LCDC, SCY, SCX, BGP, OBP0, OBP1, WY, WX.
    const u8 latch[8] = {0x91, 0, 0, 0xFC, 0xFF, 0xFF, 0, 0};
    std::memcpy(ppu->draw_latch, latch, sizeof(latch));
    ppu->stat_irq_state = 0;
    ppu->mode = 1;
    ppu->visible_mode = 1;
    ppu->irq_mode = 1;
    ppu->vblank_oam_flag = 0;
    ppu->startup_phase = 0;
    ppu->mode_cycles = 4;
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->draw_x = 0;
    ppu->start_delay = 0;
    ppu->fetch_stall = 0;
    ppu->sprites = 0;
    ppu->sprite_height = 8;
    ppu->sprite_fetched = 0;
    ppu->penalty_columns = 0;
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->window_y_reached = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->window_x = 0;
    ppu->frame_ready = 0;
    // Palettes and framebuffers are filled even when there is no I/O page to mirror.
    ppu_reset_palettes_and_framebuffers(ppu, ctx);
    if (!ctx || !ctx->io) return;
    u8* io = ctx->io;
    io[0x40] = ppu->lcdc;
    io[0x41] = static_cast<u8>(ppu->stat | 0x80);
    io[0x42] = ppu->scy;
    io[0x43] = ppu->scx;
    io[0x44] = ppu->ly;
    io[0x45] = ppu->lyc;
    io[0x46] = ppu->dma;
    io[0x47] = ppu->bgp;
    io[0x48] = ppu->obp0;
    io[0x49] = ppu->obp1;
    io[0x4A] = ppu->wy;
    io[0x4B] = ppu->wx;
    // The index registers read with bit 6 set and OPRI with bits 1-7 set, the same as
    // ppu_read_register.
    io[0x68] = static_cast<u8>(ppu->bgpi | 0x40);
    io[0x6A] = static_cast<u8>(ppu->obpi | 0x40);
    io[0x6C] = static_cast<u8>(ppu->opri | 0xFE);
}

// ---- Dot loop

void ppu_tick(PZPpuState* ppu, PZContext* ctx, u32 dots) {
    // Nothing advances while the LCD is off, nor without a context and I/O page.
    if (!ppu || !ctx || !ctx->io || dots == 0 || !(ppu->lcdc & 0x80)) return;
    // A restored record with an impossible mode resumes as VBlank of its line, from
    // where the unit reaches line 0 on its own.
    if (ppu->mode > 3) {
        ppu->mode = 1;
        ppu->visible_mode = 1;
        ppu->irq_mode = 1;
    }
    u32 d = dots;
    // Each handler returns the dots it used, and it may stop short at a state change so the loop
    // can dispatch to the next mode.
    while (d > 0) {
        u32 used;
        switch (ppu->mode) {
            case 0: used = step_hblank(ppu, ctx, d); break;
            case 1: used = step_vblank(ppu, ctx, d); break;
            case 2: used = step_oam_scan(ppu, ctx, d); break;
            default: used = step_drawing(ppu, ctx, d); break;
        }
        d -= used;
    }
}

// ---- STAT

void ppu_update_stat(PZPpuState* ppu, PZContext* ctx) {
    if (!ppu) return;
    // Recomputes mode and coincidence bits at once, rising or falling.
    ppu->stat = stat_with(ppu);
    mirror_stat_ly(ppu, ctx);
}

void update_stat_deferring_lyc_rise(PZPpuState* ppu, PZContext* ctx) {
    if (!ppu) return;
    u8 before = ppu->stat & 4;
    u8 now = stat_with(ppu);
    // A falling bit still takes effect at once.
    if (!before) now &= static_cast<u8>(~4);  // a rising LY=LYC bit waits for the next direct refresh
    ppu->stat = now;
    mirror_stat_ly(ppu, ctx);
}

// Edge-triggered: condition bits 0 HBlank, 1 VBlank, 2 OAM, 3 LYC match STAT enables 3-6. IF bit 1
// is set only when none was active before. Example: STAT 0x28 gives enables 0x5; irq_mode 2 gives
// conditions 0x4 and active 0x4.
void check_stat_interrupt(PZPpuState* ppu, PZContext* ctx, const char* reason) {
    if (!ppu || !ctx || !ctx->io) return;
    u8 conditions = 0;
    switch (ppu->irq_mode) {
        case 0: conditions = 0x1; break;
        case 1: conditions = 0x2; break;
        case 2: conditions = 0x4; break;
        default: break;
    }
    if (ppu->vblank_oam_flag) conditions |= 0x4;
    if (ppu->stat & 4) conditions |= 0x8;
    u8 enables = (ppu->stat >> 3) & 0xF;
    u8 active = enables & conditions;
    u8 previous = ppu->stat_irq_state;
    if (tracing(ctx))
        tevo_log_stat_irq_check(ctx, reason, ppu->ly, static_cast<u8>(ppu->mode), ppu->stat, conditions, enables,
                                active, previous, active != 0);
    if (active && !previous) {
        u8 if_before = ctx->io[0x0F];
        ctx->io[0x0F] |= 0x02;
        if (tracing(ctx))
            tevo_log_stat_irq_request(ctx, reason, ppu->ly, static_cast<u8>(ppu->mode), ppu->stat, active, if_before,
                                      ctx->io[0x0F]);
    }
    // Any active source keeps the line high, and no request follows until it drops.
    ppu->stat_irq_state = active != 0;
}

// ---- Drawing start and object selection

void ppu_begin_dot_transfer(PZPpuState* ppu, PZContext* ctx) {
    if (!ppu) return;
    // Registers are latched at drawing start in the order the reset latch uses.
    const u8 latch[8] = {ppu->lcdc, ppu->scy, ppu->scx, ppu->bgp, ppu->obp0, ppu->obp1, ppu->wy, ppu->wx};
    std::memcpy(ppu->draw_latch, latch, sizeof(latch));
    ppu->sprites = 0;
    // LCDC bit 2 selects 16-line objects, used for the line test below.
    ppu->sprite_height = (ppu->lcdc & 0x04) ? 16 : 8;
    if (ctx && ctx->oam) {
        const int ly = ppu->ly;
        const int height = ppu->sprite_height;
        u8 count = 0;  // in a local: the stores below could alias the record's counter
        for (int i = 0; i < 40 && count < 10; i++) {
            const u8* entry = ctx->oam + i * 4;
            int top = static_cast<int>(entry[0]) - 16;
            if (ly < top || ly >= top + height) continue;
            ppu->sprite_oam_index[count] = static_cast<u8>(i);
            ppu->sprite_x[count] = entry[1];
            ppu->sprite_y[count] = entry[0];
            count++;
        }
        ppu->sprites = count;
    }
    ppu->mode_cycles = 0;
    ppu->mode3_dots = 0;
    ppu->draw_x = 0;
    // Example: SCX 3 gives a start delay of 15 dots.
    ppu->start_delay = static_cast<u8>((ppu->scx & 7) + 12);
    ppu->fetch_stall = 0;
    ppu->sprite_fetched = 0;
    ppu->penalty_columns = 0;
    ppu->window_active = 0;
    ppu->window_drawn = 0;
    ppu->window_x = 0;
    // Once WY equals LY at a drawing start, the flag stays set until the frame wraps.
    if (ppu->wy == ppu->ly) ppu->window_y_reached = 1;
}

// ---- Registers

u8 ppu_read_register(const PZPpuState* ppu, u16 address) {
    if (!ppu) return 0xFF;
    switch (address) {
        case 0xFF40: return ppu->lcdc;
        case 0xFF41: return static_cast<u8>(ppu->stat | 0x80);
        case 0xFF42: return ppu->scy;
        case 0xFF43: return ppu->scx;
        case 0xFF44: return ppu->ly;
        case 0xFF45: return ppu->lyc;
        case 0xFF46: return ppu->dma;
        case 0xFF47: return ppu->bgp;
        case 0xFF48: return ppu->obp0;
        case 0xFF49: return ppu->obp1;
        case 0xFF4A: return ppu->wy;
        case 0xFF4B: return ppu->wx;
        case 0xFF68: return static_cast<u8>(ppu->bgpi | 0x40);
        // Palette data reads 0xFF while STAT shows mode 3.
        case 0xFF69: return ppu->visible_mode == 3 ? 0xFF : ppu->bg_palette_ram[ppu->bgpi & 0x3F];
        case 0xFF6A: return static_cast<u8>(ppu->obpi | 0x40);
        case 0xFF6B: return ppu->visible_mode == 3 ? 0xFF : ppu->obj_palette_ram[ppu->obpi & 0x3F];
        default: return 0xFF;
    }
}

namespace {

// Palette data write: dropped while drawing, but the auto-increment still steps.
void write_palette_data(u8* ram, u8* index, u32 mode, u8 value) {
    // Writes are dropped while the internal mode is 3. With bit 7 set the index wraps within 0-63:
    // 0xBF steps to 0x80.
    if (mode != 3) ram[*index & 0x3F] = value;
    if (*index & 0x80) *index = static_cast<u8>(((*index + 1) & 0x3F) | 0x80);
}

bool is_ppu_register(u16 address) {
    return (address >= 0xFF40 && address <= 0xFF4B) || (address >= 0xFF68 && address <= 0xFF6B);
}

}  // namespace

void ppu_write_register(PZPpuState* ppu, PZContext* ctx, u16 address, u8 value) {
    if (!ppu) return;
    // Taken before the write, for the trace log.
    u8 old_value = ppu_read_register(ppu, address);
    bool lcd_on = ppu->lcdc & 0x80;
    switch (address) {
        case 0xFF40: {
            u8 old_lcdc = ppu->lcdc;
            ppu->lcdc = value;
            if ((old_lcdc ^ value) & 0x80) lcd_switch(ppu, ctx, old_lcdc, value);
            break;
        }
        case 0xFF41:
            // Only bits 3-6 are writable; the mode and coincidence bits keep their values.
            ppu->stat = static_cast<u8>((ppu->stat & 0x07) | (value & 0x78));
            if (lcd_on) {
                ppu_update_stat(ppu, ctx);
                check_stat_interrupt(ppu, ctx, "stat-write");
            }
            break;
        case 0xFF42: ppu->scy = value; break;
        case 0xFF43: ppu->scx = value; break;
        case 0xFF44: break;  // LY is read-only
        case 0xFF45:
            ppu->lyc = value;
            if (lcd_on) {
                ppu_update_stat(ppu, ctx);
                check_stat_interrupt(ppu, ctx, "lyc-write");
            }
            break;
        case 0xFF46: ppu->dma = value; break;
        case 0xFF47: ppu->bgp = value; break;
        case 0xFF48: ppu->obp0 = value; break;
        case 0xFF49: ppu->obp1 = value; break;
        case 0xFF4A: ppu->wy = value; break;
        case 0xFF4B: ppu->wx = value; break;
        // Bit 6 is stored clear and read back set.
        case 0xFF68: ppu->bgpi = value & 0xBF; break;
        case 0xFF69: write_palette_data(ppu->bg_palette_ram, &ppu->bgpi, ppu->mode, value); break;
        case 0xFF6A: ppu->obpi = value & 0xBF; break;
        case 0xFF6B: write_palette_data(ppu->obj_palette_ram, &ppu->obpi, ppu->mode, value); break;
        default: break;
    }
    if (!ctx) return;
    if (ctx->io && is_ppu_register(address)) {
        // The mirror is refilled from the read path; palette data writes also refresh the index
        // mirror, which may have auto-incremented.
        ctx->io[address - 0xFF00] = ppu_read_register(ppu, address);
        if (address == 0xFF69) ctx->io[0x68] = static_cast<u8>(ppu->bgpi | 0x40);
        if (address == 0xFF6B) ctx->io[0x6A] = static_cast<u8>(ppu->obpi | 0x40);
    }
    if (tracing(ctx))
        tevo_log_ppu_register_write(ctx, address, old_value, ppu_read_register(ppu, address), ppu->ly,
                                    static_cast<u8>(ppu->mode));
}

void ppu_clear_frame_ready(PZPpuState* ppu) {
    // Lets enter_vblank flag the next finished frame.
    if (ppu) ppu->frame_ready = 0;
}

// Hands out the RGB buffer, which is converted at VBlank only when conversion is enabled.
u32* ppu_get_framebuffer(PZPpuState* ppu) { return ppu ? ppu->rgb_framebuffer : nullptr; }
