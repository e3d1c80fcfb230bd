// The unit's dot machine against a plain reference written separately from the mode
// rules: the reference takes one dot at a time and knows nothing of fast paths, the
// unit takes ragged chunks; both must agree on every timing field, the STAT byte and
// its mirror, LY and the interrupt bits at every chunk boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ppu_rig.h"

using namespace pzvideo;

namespace {

// Reference copy of the unit's state, with short field names that diff maps onto the unit's
// fields, for example vis to visible_mode, mc to mode_cycles, sd to start_delay and pen to
// penalty_columns; vof is never compared, only used inside check.
struct Ref {
    // registers
    u8 lcdc = 0, stat = 0, scy = 0, scx = 0, ly = 0, line = 0, lyc = 0, wy = 0, wx = 0;
    u8 bgp = 0, obp0 = 0, obp1 = 0, opri = 0;
    // machine
    u32 mode = 0;
    u8 vis = 0, irq = 0, vof = 0, sp = 0, sis = 0;
    u32 mc = 0;
    u16 m3 = 0, hb = 0, dx = 0;
    // h is the object height in lines, 8 or 16, chosen from LCDC bit 2 at each OAM scan.
    u8 sd = 0, fs = 0, n = 0, h = 8;
    u8 sx[10] = {}, sy[10] = {}, sidx[10] = {};
    u16 fetched = 0;
    // One bit per tile column already charged an object penalty on this line: bits 0-31 are
    // background columns and bits 32 and up are window columns.
    u64 pen = 0;
    u8 wl = 0, wt = 0, wyr = 0, wa = 0, wd = 0, wxp = 0;
    u8 fr = 0;
    u32 frames = 0;
    u8 IF = 0;
    bool colour = false, native = false;
    const u8* oam = nullptr;
    const u8* vram = nullptr;
    const u8* bg_ram = nullptr;
    const u8* obj_ram = nullptr;
    std::vector<u8> fb = std::vector<u8>(160 * 144);
    std::vector<u16> cfb = std::vector<u16>(160 * 144);
    std::vector<u32> rgb = std::vector<u32>(160 * 144);

    // Palette RAM holds 8 bytes per palette and 2 per colour, low byte first; for example palette
    // 2, colour 3 reads bytes 22 and 23.
    static u16 word(const u8* ram, u32 palette, u32 colour) {
        return static_cast<u16>(ram[palette * 8 + colour * 2] | ram[palette * 8 + colour * 2 + 1] << 8);
    }
    // Picks one of four fixed shades from the 2-bit field of the palette register; for example reg
    // 0xE4 with index 1 gives (0xE4 >> 2) & 3 = 1.
    u16 mono(u8 reg, u8 index) const {
        static const u16 shades[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};
        return shades[(reg >> (2 * index)) & 3];
    }
    // One pixel at (dx, ly), straight from the rules for background, objects and
    // composition.
    void pixel() {
        u8 m = 0, battr = 0;
        // Native always fetches the background; the other variants fetch it only with LCDC bit 0,
        // otherwise m stays 0 and battr 0.
        if (native || (lcdc & 1)) {
            u32 y, x;
            bool sel;
            if (wa) {
                y = wl;
                x = wxp;
                sel = lcdc & 0x40;
            } else {
                y = (scy + ly) & 0xFF;
                x = (scx + dx) & 0xFF;
                sel = lcdc & 0x08;
            }
            // Map row is y/8 times 32 plus column x/8; the window uses its own line counter and
            // column instead of the scroll sums.
            u32 map = 0x1800 + (sel ? 0x400 : 0) + (y >> 3) * 32 + (x >> 3);
            u8 tile = vram[map];
            // Attributes sit at the same map offset in the second VRAM bank, and only the native
            // variant reads them: bit 6 flips rows, bit 3 picks the data bank, bit 5 flips
            // columns, bit 7 is the priority bit and bits 0-2 the palette.
            battr = native ? vram[map + 0x2000] : 0;
            u32 r = y & 7;
            if (battr & 0x40) r = 7 - r;
            // With LCDC bit 4 clear the tile number is signed around 0x1000; for example tile 0x80
            // is -128 and lands at 0x800.
            int off = (lcdc & 0x10) ? tile * 16 : 0x1000 + static_cast<signed char>(tile) * 16;
            u32 bank = (battr & 8) ? 0x2000 : 0;
            u8 lo = vram[bank + ((off + r * 2) & 0x1FFF)];
            u8 hi = vram[bank + ((off + r * 2 + 1) & 0x1FFF)];
            u32 c = x & 7;
            u32 b = (battr & 0x20) ? c : 7 - c;
            m = static_cast<u8>(((lo >> b) & 1) | ((hi >> b) & 1) << 1);
        }
        int win = -1, win_k = 0;
        u8 I = 0, oattr = 0;
        if ((lcdc & 2) && n > 0) {
            // Outside native mode objects always compete by X; in native mode only when opri is
            // non-zero, otherwise list order alone decides.
            bool by_x = !native || opri != 0;
            for (int i = 0; i < n; i++) {
                int k = sx[i] - 8;
                // d is the column inside the object, 0-7; k is its left screen edge, so an object
                // at X 0 has k = -8 and never covers a pixel.
                int d = dx - k;
                if (d < 0 || d > 7) continue;
                u8 tile = oam[sidx[i] * 4 + 2];
                u8 attr = oam[sidx[i] * 4 + 3];
                int z = ly + 16 - sy[i];
                int row = (attr & 0x40) ? h - 1 - z : z;
                if (row < 0 || row >= h) continue;
                // In 8x16 mode the low tile bit is dropped so the pair starts on an even tile, and
                // the masked address stays inside one bank.
                if (h == 16) tile &= 0xFE;
                u32 data = (tile * 16 + row * 2) & 0x1FFE;
                if (native && (attr & 8)) data += 0x2000;
                u32 b = (attr & 0x20) ? d : 7 - d;
                u8 idx = static_cast<u8>(((vram[data] >> b) & 1) | ((vram[data + 1] >> b) & 1) << 1);
                if (idx == 0) continue;
                // The first opaque object in list order wins unless X priority lets a later one
                // with a strictly smaller left edge take over; equal edges keep the earlier one.
                bool better = win < 0 || (by_x && k < win_k);
                if (better) {
                    win = i;
                    win_k = k;
                    I = idx;
                    oattr = attr;
                }
            }
        }
        u32 at = ly * 160u + dx;
        bool bg = win < 0;
        // The background shows over an object only when its own index is non-zero; native needs
        // LCDC bit 0 plus a priority bit from either the tile or the object, the others need the
        // object's bit 7.
        if (!bg && m != 0) bg = native ? ((lcdc & 1) && ((battr & 0x80) || (oattr & 0x80))) : (oattr & 0x80) != 0;
        if (bg) {
            // Native stores the raw colour index in fb, the other variants store the shade after
            // the palette register.
            fb[at] = native ? m : static_cast<u8>((bgp >> (2 * m)) & 3);
            if (native)
                cfb[at] = word(bg_ram, battr & 7, m);
            else if (colour)
                cfb[at] = word(bg_ram, 0, (bgp >> (2 * m)) & 3);
            else
                cfb[at] = mono(bgp, m);
        } else {
            // Attribute bit 4 chooses OBP1 over OBP0, and in the compat variant that same bit
            // chooses palette 0 or 1 in object palette RAM.
            u8 obp = (oattr & 0x10) ? obp1 : obp0;
            fb[at] = native ? I : static_cast<u8>((obp >> (2 * I)) & 3);
            if (native)
                cfb[at] = word(obj_ram, oattr & 7, I);
            else if (colour)
                cfb[at] = word(obj_ram, (oattr >> 4) & 1, (obp >> (2 * I)) & 3);
            else
                cfb[at] = mono(obp, I);
        }
    }
    void convert() {
        for (u32 i = 0; i < 160 * 144; i++) {
            u32 w = cfb[i];
            // Each 5-bit channel is scaled to 8 bits by 255/31; for example 31 gives 255 and 16
            // gives 131. Alpha is always full.
            u32 r = (w & 31) * 255 / 31, g = ((w >> 5) & 31) * 255 / 31, b = ((w >> 10) & 31) * 255 / 31;
            rgb[i] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }

    // Rewrites STAT bits 0-2 from the visible mode and the LY=LYC compare, keeping bits 3-7.
    void direct() { stat = static_cast<u8>((stat & 0xF8) | (vis & 3) | (ly == lyc ? 4 : 0)); }
    // Like direct, but the coincidence bit may only fall here, never rise: if it was clear before,
    // it stays clear even when LY now equals LYC.
    void deferred() {
        bool before = stat & 4;
        direct();
        if (!before) stat &= 0xFB;
    }
    // cond maps the interrupt mode onto STAT enable bits 3-5 and adds bit 6 for coincidence; for
    // example irq 1 with STAT 0x10 gives cond 2 and active 2. IF bit 1 is raised only when active
    // goes from zero to non-zero.
    void check() {
        u8 cond = irq == 0 ? 1 : irq == 1 ? 2 : irq == 2 ? 4 : 0;
        if (vof) cond |= 4;
        if (stat & 4) cond |= 8;
        u8 active = static_cast<u8>((stat >> 3) & cond);
        if (active && !sis) IF |= 2;
        sis = active != 0;
    }
    // OAM scan: takes the first ten of the forty entries whose rows cover LY, in OAM order, then
    // clears the per-line drawing state.
    void begin() {
        n = 0;
        h = (lcdc & 4) ? 16 : 8;
        for (int i = 0; i < 40 && n < 10; i++) {
            int y = oam[i * 4];
            if (y - 16 <= ly && ly < y - 16 + h) {
                sidx[n] = static_cast<u8>(i);
                sx[n] = oam[i * 4 + 1];
                sy[n] = static_cast<u8>(y);
                n++;
            }
        }
        mc = 0;
        m3 = 0;
        dx = 0;
        // Fixed 12-dot start delay plus the fine scroll; for example SCX 5 gives 17 idle dots
        // before the first pixel.
        sd = static_cast<u8>((scx & 7) + 12);
        fs = 0;
        fetched = 0;
        pen = 0;
        wa = wd = wxp = 0;
        if (wy == ly) wyr = 1;
    }
    void vblank() {
        mode = 1;
        vis = 1;
        irq = 1;
        // On the mono variant the first check counts the OAM enable as a source at VBlank entry;
        // the flag is then dropped and rechecked so the line state settles.
        vof = colour ? 0 : 1;
        // fr keeps the frame from being converted and counted twice; only an LCDC on/off toggle
        // clears it.
        if (!fr) {
            convert();
            fr = 1;
            frames++;
        }
        IF |= 1;
        direct();
        check();
        if (vof) {
            vof = 0;
            check();
        }
    }
    void end_draw() {
        m3 = static_cast<u16>(mc);
        // The first line after the LCD is switched on has 373 dots past mode 3 instead of 376; for
        // example m3 172 gives 204 normally and 201 then, and the result is clamped at 0.
        if (sp == 2) {
            hb = m3 >= 373 ? 0 : 373 - m3;
            sp = 3;
        } else {
            hb = m3 >= 376 ? 0 : 376 - m3;
        }
        if (wd) wl++;
        mode = 0;
        // With no objects on the line the visible mode stays 3 here and the first HBlank dot drops
        // it to 0.
        if (n > 0) vis = 0;
        irq = 0;
        mc = 0;
        direct();
        check();
    }
    // Waits towards `target`: true when it is reached with this dot (or already was).
    bool wait(u32 target, u32& d) {
        // Spends at most the dots still in the budget; when mc is already at or past the target
        // nothing is spent, so the transition happens in the same dot.
        u32 k = target > mc ? target - mc : 0;
        if (k > d) k = d;
        mc += k;
        d -= k;
        return mc >= target;
    }
    // Spends exactly one dot per call, stalling on the start delay, then on any fetch stall,
    // before anything else.
    void draw_dot(u32& d) {
        d -= 1;
        mc++;
        // The visible mode shows 3 only from the third dot of mode 3.
        if (vis != 3 && mc >= 3) {
            vis = 3;
            direct();
        }
        if (sd) {
            sd--;
            return;
        }
        if (fs) {
            fs--;
            return;
        }
        // The window starts at screen column WX-7, clamped to 0 for WX below 7; WX above 166 never
        // starts it.
        int start = (wx < 7 ? 7 : wx) - 7;
        if (!wa && wyr && (lcdc & 0x20) && (native || (lcdc & 1)) && wx <= 166 && dx == start) {
            wa = wd = wt = 1;
            // For WX below 7 the window column starts partly in; for example WX 3 skips its first
            // 4 columns.
            wxp = wx <= 7 ? static_cast<u8>(7 - wx) : 0;
            // The dot that triggers the window is itself spent, so the stall totals 6 dots, or 5
            // when WX is 0 with a fine scroll.
            fs = (wx == 0 && (scx & 7)) ? 4 : 5;
            return;
        }
        u32 p = 0;
        for (int i = 0; i < n; i++) {
            int at = sx[i] - 8 < 0 ? 0 : sx[i] - 8;
            // Each selected object is charged once, at its left edge clamped to column 0; objects
            // with X past 167 are never charged.
            if ((fetched >> i) & 1 || sx[i] > 167 || at != dx) continue;
            fetched |= static_cast<u16>(1 << i);
            // Without LCDC bit 1 on non-native variants the object is marked fetched but costs
            // nothing.
            if (!(native || (lcdc & 2))) continue;
            u32 c, f;
            if (wa) {
                c = (wxp >> 3) + 32;
                f = wxp & 7;
            } else {
                u32 s = static_cast<u32>(sx[i] - 8 + scx) & 0xFF;
                c = s >> 3;
                f = s & 7;
            }
            if (!((pen >> c) & 1)) {
                pen |= u64{1} << c;
                // The first object in a tile column adds 5 minus its fine offset when that offset
                // is at most 4, and every object adds 6 more; for example offset 3 costs 2 + 6 = 8
                // dots.
                if (f <= 4) p += 5 - f;
            }
            p += 6;
        }
        if (p) {
            // The current dot counts toward the penalty, so only p - 1 dots are left to stall.
            fs = static_cast<u8>(p - 1);
            return;
        }
        pixel();
        dx++;
        if (wa) wxp++;
        if (dx == 160) end_draw();
    }
    void step(u32& d) {
        switch (mode) {
            case 2:
                // Line start: the OAM interrupt mode is raised at dot 3 unless it was already
                // raised at the end of the line before, and the visible mode shows 2 from dot 4.
                if (vis == 0 && mc < 4) {
                    u32 target = irq == 2 ? 4 : 3;
                    if (!wait(target, d)) return;
                    if (target == 3) {
                        irq = 2;
                        check();
                    } else {
                        vis = 2;
                        direct();
                    }
                    return;
                }
                if (!wait(80, d)) return;
                mode = 3;
                irq = 3;
                begin();
                direct();
                check();
                return;
            case 3: draw_dot(d); return;
            case 0:
                // The first HBlank dot after a line with no objects, where end_draw left the
                // visible mode at 3.
                if (vis == 3 && mc == 0) {
                    d -= 1;
                    mc = 1;
                    vis = 0;
                    direct();
                    return;
                }
                // First line after LCD on: no OAM scan is shown; after 79 dots in mode 0 the unit
                // goes straight to mode 3.
                if (sp == 1) {
                    if (!wait(79, d)) return;
                    mode = 3;
                    vis = 3;
                    irq = 3;
                    mc = 0;
                    sp = 2;
                    begin();
                    direct();
                    check();
                    return;
                }
                if (line == 143 && colour && hb >= 4 && mc < hb - 4u) {
                    if (!wait(hb - 4u, d)) return;
                    irq = 2;
                    check();
                    return;
                }
                // One dot before the line ends LY already shows the next line, with the
                // coincidence bit only able to fall; the first line after LCD on, with sp 3, is
                // left out.
                if (line <= 142 && sp == 0 && hb > 0 && mc < hb - 1u) {
                    if (!wait(hb - 1u, d)) return;
                    ly = static_cast<u8>(line + 1);
                    deferred();
                    irq = 2;
                    check();
                    return;
                }
                if (!wait(hb, d)) return;
                mc = 0;
                line++;
                ly = line;
                // Leaving the first line after LCD on clears sp and enters mode 2 with the
                // interrupt mode at 0, so the next step raises the OAM mode at dot 3.
                if (sp == 3) {
                    mode = 2;
                    vis = 0;
                    irq = 0;
                    sp = 0;
                    deferred();
                    check();
                } else if (line >= 144) {
                    vblank();
                } else {
                    mode = 2;
                    vis = 0;
                    if (irq != 2) irq = 0;
                    deferred();
                    check();
                }
                return;
            default:
                if (line == 153 && mc < 4) {
                    if (!wait(4, d)) return;
                    ly = 0;
                    direct();
                    check();
                    return;
                }
                if (!wait(456, d)) return;
                mc = 0;
                if (line < 153) {
                    line++;
                    ly = line;
                    vis = 1;
                    irq = 1;
                } else {
                    // The wrap clears the window state and enters mode 2 with visible mode 2, so
                    // the line-start stage in case 2 is skipped.
                    line = ly = 0;
                    wl = wt = wyr = wa = wd = 0;
                    mode = 2;
                    vis = 2;
                    irq = 2;
                }
                direct();
                check();
                return;
        }
    }
    // Each call spends one dot; steps that reach a target already passed spend nothing, so several
    // transitions can happen within one dot. With the LCD off nothing moves.
    void dot() {
        if (!(lcdc & 0x80)) return;
        u32 d = 1;
        while (d > 0) step(d);
    }
    void write(u16 addr, u8 v) {
        bool on = lcdc & 0x80;
        switch (addr) {
            case 0xFF40: {
                u8 old = lcdc;
                lcdc = v;
                // Only a change of bit 7 resets the machine; other LCDC bits are simply stored.
                if (!((old ^ v) & 0x80)) break;
                ly = line = 0;
                mode = 0;
                vis = irq = sp = 0;
                mc = 0;
                m3 = 172;
                hb = 204;
                wl = wt = wyr = wa = wd = 0;
                fr = 0;
                if (!(v & 0x80)) {
                    // Switching off clears the STAT mode bits but leaves the coincidence bit.
                    stat &= 0xFC;
                } else {
                    sp = 1;
                    // Switching on starts at LY 0, so coincidence is just LYC == 0, and the check
                    // may raise the interrupt at once.
                    stat = static_cast<u8>((stat & 0xF8) | (lyc == 0 ? 4 : 0));
                    check();
                }
                break;
            }
            case 0xFF41:
                // Only enable bits 3-6 are stored; bit 7 is never kept here, while the unit's
                // mirror reads it as set.
                stat = static_cast<u8>((stat & 7) | (v & 0x78));
                if (on) {
                    direct();
                    check();
                }
                break;
            case 0xFF42: scy = v; break;
            case 0xFF43: scx = v; break;
            case 0xFF47: bgp = v; break;
            case 0xFF48: obp0 = v; break;
            case 0xFF49: obp1 = v; break;
            case 0xFF45:
                lyc = v;
                if (on) {
                    direct();
                    check();
                }
                break;
            case 0xFF4A: wy = v; break;
            case 0xFF4B: wx = v; break;
            // Other addresses, LY among them, have no effect on the reference.
            default: break;
        }
    }
};

// The reference takes over the unit's state as it stands after a reset.
Ref from_reset(Rig& rig, Variant v) {
    Ref r;
    const PZPpuState* p = rig.ppu;
    r.lcdc = p->lcdc;
    r.stat = p->stat;
    r.scy = p->scy;
    r.scx = p->scx;
    r.bgp = p->bgp;
    r.obp0 = p->obp0;
    r.obp1 = p->obp1;
    r.opri = p->opri;
    r.ly = p->ly;
    r.line = p->line;
    r.lyc = p->lyc;
    r.wy = p->wy;
    r.wx = p->wx;
    r.mode = p->mode;
    r.vis = p->visible_mode;
    r.irq = p->irq_mode;
    r.mc = p->mode_cycles;
    r.m3 = p->mode3_dots;
    r.hb = p->hblank_dots;
    r.colour = v != Variant::Mono;
    r.native = v == Variant::Native;
    r.oam = rig.ctx->oam;
    r.vram = rig.ctx->vram;
    r.bg_ram = p->bg_palette_ram;
    r.obj_ram = p->obj_palette_ram;
    // The reset fills.
    std::fill(r.cfb.begin(), r.cfb.end(), v == Variant::Native ? 0x7FFF : 0x67DC);
    std::fill(r.rgb.begin(), r.rgb.end(), v == Variant::Native ? 0xFFFFFFFFu : 0xFFE0F8D0u);
    return r;
}

// Returns an empty string when every compared field and the mirrors of STAT, LY and IF agree;
// otherwise each mismatch is listed as name ref= unit=.
std::string diff(const Ref& r, Rig& rig, bool pixels = true) {
    const PZPpuState* p = rig.ppu;
    std::string out;
    auto cmp = [&](const char* name, u64 want, u64 got) {
        if (want != got) out += std::string(" ") + name + " ref=" + std::to_string(want) + " unit=" + std::to_string(got);
    };
    cmp("stat", r.stat, p->stat);
    // The STAT mirror reads bit 7 as set.
    cmp("io_stat", r.stat | 0x80, rig.ctx->io[0x41]);
    cmp("ly", r.ly, p->ly);
    cmp("io_ly", r.ly, rig.ctx->io[0x44]);
    cmp("line", r.line, p->line);
    cmp("mode", r.mode, p->mode);
    cmp("visible_mode", r.vis, p->visible_mode);
    cmp("irq_mode", r.irq, p->irq_mode);
    cmp("startup_phase", r.sp, p->startup_phase);
    cmp("mode_cycles", r.mc, p->mode_cycles);
    cmp("mode3_dots", r.m3, p->mode3_dots);
    cmp("hblank_dots", r.hb, p->hblank_dots);
    cmp("draw_x", r.dx, p->draw_x);
    cmp("start_delay", r.sd, p->start_delay);
    cmp("fetch_stall", r.fs, p->fetch_stall);
    cmp("sprites", r.n, p->sprites);
    cmp("sprite_fetched", r.fetched, p->sprite_fetched);
    cmp("penalty_columns", r.pen, p->penalty_columns);
    cmp("window_line", r.wl, p->window_line);
    cmp("window_triggered", r.wt, p->window_triggered);
    cmp("window_y_reached", r.wyr, p->window_y_reached);
    cmp("window_active", r.wa, p->window_active);
    cmp("window_drawn", r.wd, p->window_drawn);
    cmp("window_x", r.wxp, p->window_x);
    cmp("stat_irq_state", r.sis, p->stat_irq_state);
    cmp("frame_ready", r.fr, p->frame_ready);
    cmp("IF", r.IF, rig.ctx->io[0x0F]);
    if (!pixels) return out;
    bool same = std::memcmp(r.fb.data(), p->framebuffer, sizeof(p->framebuffer)) == 0 &&
                std::memcmp(r.cfb.data(), p->color_framebuffer, sizeof(p->color_framebuffer)) == 0 &&
                std::memcmp(r.rgb.data(), p->rgb_framebuffer, sizeof(p->rgb_framebuffer)) == 0;
    // The per-pixel loop runs only when the fast compare has failed, and reports just the first
    // differing pixel.
    for (u32 i = 0; i < 160 * 144 && !same; i++) {
        if (r.fb[i] != p->framebuffer[i] || r.cfb[i] != p->color_framebuffer[i] || r.rgb[i] != p->rgb_framebuffer[i]) {
            out += " pixel " + std::to_string(i % 160) + "," + std::to_string(i / 160) + " ref=" +
                   std::to_string(r.fb[i]) + "/" + std::to_string(r.cfb[i]) + "/" + std::to_string(r.rgb[i]) +
                   " unit=" + std::to_string(p->framebuffer[i]) + "/" + std::to_string(p->color_framebuffer[i]) + "/" +
                   std::to_string(p->rgb_framebuffer[i]);
            break;
        }
    }
    return out;
}

// A register write applied once the run reaches dot `at`.
struct RefWrite {
    u32 at;
    u16 addr;
    u8 value;
};

struct RefScene {
    const char* name;
    u8 lcdc;
    u8 scx, wy, wx, lyc, stat;
    bool objects;
    std::vector<RefWrite> writes;
    // Applied only in the native variant, where it sets opri to 1 so objects compete by X.
    bool opri_x = false;
};

void place_objects(Rig& rig) {
    // Lines 20-35: eleven candidates (the eleventh is never selected), X from the
    // left edge to past the right edge, several in one tile column.
    const u8 xs[11] = {0, 1, 8, 9, 15, 40, 44, 100, 160, 167, 30};
    for (u32 i = 0; i < 11; i++)
        rig.sprite(i, static_cast<u8>(36 + (i & 1) * 4), xs[i], static_cast<u8>(i * 5), static_cast<u8>(i * 0x37));
    // A lone object further down and two at the same X beside the window.
    rig.sprite(15, 80, 168, 1, 0x10);
    rig.sprite(16, 100, 70, 2, 0x80);
    rig.sprite(17, 100, 70, 3, 0x4C);
    rig.sprite(18, 120, 120, 4, 0xA9);
    rig.sprite(19, 122, 116, 9, 0x33);
}

}  // namespace

TEST(ReviewPpuReference, DotMachineMatchesAOneDotReference) {
    const std::vector<RefScene> scenes = {
        {"plain", 0x91, 0, 0, 0, 0, 0x78, false, {}},
        {"fine scroll and objects", 0x93, 5, 0, 0, 40, 0x78, true, {}},
        {"objects by X, signed tiles, high map", 0x8B, 0, 0, 0, 0, 0, true, {{8000, 0xFF42, 200}, {20000, 0xFF47, 0x1B}}, true},
        {"8x16 objects, objects off", 0x95, 3, 0, 0, 143, 0x78, true, {{3000, 0xFF40, 0x97}}},
        {"window mid-screen", 0xB3, 2, 50, 87, 153, 0x58, true, {}},
        {"window at WX=0 with fine scroll", 0xF3, 6, 10, 0, 0, 0x68, true, {{20000, 0xFF4B, 166}}},
        {"window at WX=7, changes mid-frame", 0xB3, 0, 0, 7, 1, 0x78, true,
         {{9000, 0xFF43, 3}, {12000, 0xFF4B, 60}, {30000, 0xFF4A, 90}, {40000, 0xFF4B, 167}}},
        {"window, background bit clear", 0xB2, 0, 0, 20, 2, 0x78, true, {}},
        {"LYC and STAT writes", 0x93, 1, 0, 0, 10, 0x40, true,
         {{1000, 0xFF45, 2}, {5000, 0xFF41, 0x08}, {5100, 0xFF41, 0x70}, {66000, 0xFF45, 150}, {70000, 0xFF45, 0}}},
        {"LCD toggles", 0x93, 4, 0, 0, 0, 0x78, true,
         {{700, 0xFF40, 0x13}, {900, 0xFF40, 0x93}, {40000, 0xFF40, 0x13}, {40001, 0xFF40, 0x93}}},
    };
    const Variant variants[3] = {Variant::Mono, Variant::Native, Variant::Compat};
    // Three frames' worth of dots plus 1000, so at least one frame completes and the next is
    // entered.
    const u32 total = 3 * kFrameDots + 1000;
    for (const RefScene& scene : scenes) {
        for (Variant v : variants) {
            SCOPED_TRACE(std::string(scene.name) + " / " + variant_name(v));
            Rig rig(v);
            ASSERT_TRUE(rig.ok());
            if (scene.objects) place_objects(rig);
            fill_random(rig, 99);
            if (scene.opri_x && v == Variant::Native) rig.ppu->opri = 1;
            Ref ref = from_reset(rig, v);
            auto both = [&](u16 addr, u8 value) {
                rig.w(addr, value);
                ref.write(addr, value);
            };
            both(0xFF42, 3);
            both(0xFF47, 0xE4);
            both(0xFF48, 0xD2);
            both(0xFF49, 0x1B);
            both(0xFF43, scene.scx);
            both(0xFF4A, scene.wy);
            both(0xFF4B, scene.wx);
            both(0xFF45, scene.lyc);
            both(0xFF41, scene.stat);
            // LCDC is first written with bit 7 clear so the scene's own value goes through the
            // off-to-on path; a direct write would skip the reset.
            both(0xFF40, scene.lcdc & 0x7F);
            both(0xFF40, scene.lcdc);
            // Interrupts raised during setup are cleared on both sides before the run.
            rig.iflag() = 0;
            ref.IF = 0;
            ASSERT_EQ(diff(ref, rig), "");

            u32 now = 0;
            u32 seed = 777;
            size_t next = 0;
            std::string first;
            u32 chunks = 0;
            while (now < total && first.empty()) {
                // Fixed-seed linear congruential steps give chunk sizes of 1-530 dots that repeat
                // from run to run.
                seed = seed * 1103515245u + 12345u;
                u32 chunk = 1 + (seed >> 16) % 530;
                // Chunks are cut short so one ends exactly on the next write's dot and none runs
                // past the total.
                if (next < scene.writes.size() && now + chunk > scene.writes[next].at) chunk = scene.writes[next].at - now;
                if (now + chunk > total) chunk = total - now;
                // A chunk of zero happens only when a write is already due at this dot, and then
                // no dots are run.
                if (chunk > 0) {
                    rig.tick(chunk);
                    for (u32 i = 0; i < chunk; i++) ref.dot();
                    now += chunk;
                    // Pixels are compared every few chunks and at the end, to stay quick.
                    std::string d = diff(ref, rig, (++chunks & 7) == 0 || now == total);
                    if (!d.empty()) first = "after dot " + std::to_string(now) + ":" + d;
                }
                // The write is applied after the chunk that ends on its dot, and the state is
                // compared again right away.
                if (next < scene.writes.size() && now == scene.writes[next].at) {
                    both(scene.writes[next].addr, scene.writes[next].value);
                    next++;
                    std::string d = diff(ref, rig);
                    if (!d.empty() && first.empty()) first = "after the write at " + std::to_string(now) + ":" + d;
                }
            }
            EXPECT_EQ(first, "");
            // The unit's frame_done must be set exactly when the reference finished at least one
            // frame.
            EXPECT_EQ(ref.frames > 0, rig.ctx->frame_done != 0);
        }
    }
}
