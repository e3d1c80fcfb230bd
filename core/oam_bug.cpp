// OAM corruption of the monochrome model: an access or a 16-bit step that lands in
// FE00-FEFF while the picture unit scans OAM scrambles the row being scanned and its
// neighbours. OAM is seen as 20 rows of 8 bytes and as little-endian words W(x).
#include "core/oam_bug.h"

#include <cstdio>

#include "core/flags.h"
#include "video/ppu.h"

namespace {

// Little-endian word at byte x; callers pass row starts from 0 to 152 and offsets of up to 2 into
// a row, so no access goes past byte 159.
u16 oam_word(const u8* oam, int x) { return static_cast<u16>(oam[x] | (oam[x + 1] << 8)); }

void set_oam_word(u8* oam, int x, u16 v) {
    oam[x] = static_cast<u8>(v);
    oam[x + 1] = static_cast<u8>(v >> 8);
}

void copy_row(u8* oam, int to, int from) {
    for (int i = 0; i < 8; ++i) oam[to + i] = oam[from + i];
}

void trace_line(const PZContext* ctx, const char* kind, u16 address) {
    int row = 0;
    bool accessed = tevo_ulm_accessed_oam_row(ctx, &row);
    const PZPpuState* ppu = ctx->ppu;
    fprintf(stderr,
            "[OAM-BUG] access=%s addr=%04X model=%u ly=%u mode=%u visible=%u startup=%u dot=%u row=%s%zu "
            "cycles=%u pc=%04X\n",
            kind, address, ctx->config.model, ppu ? ppu->ly : 0u, ppu ? ppu->mode : 0u,
            ppu ? ppu->visible_mode : 0u, ppu ? ppu->startup_phase : 0u, ppu ? ppu->mode_cycles : 0u,
            accessed ? "" : "none/", static_cast<size_t>(accessed ? row : 0), ctx->cycles, ctx->pc);
}

}  // namespace

// The row is (p & 0xF8) + 8, with p = 2 * mode_cycles in mode 2 or 2 * mode_cycles - 12 in the
// first startup phase of mode 0: mode_cycles 20 gives p 40 and row 48, and p 151 gives row 152.
// Row 0 is never returned, so r - 8 below is at least 0.
bool tevo_ulm_accessed_oam_row(const PZContext* ctx, int* row) {
    if (!ctx || !ctx->ppu || ctx->config.model == PZ_MODEL_RYX) return false;
    const PZPpuState* ppu = ctx->ppu;
    if (!(ppu->lcdc & 0x80) || ppu->ly > 143) return false;
    u32 p;
    if (ppu->mode == 2) {
        p = 2 * ppu->mode_cycles;
    } else if (ppu->mode == 0 && ppu->startup_phase == 1) {
        if (ppu->mode_cycles < 6) return false;
        p = 2 * ppu->mode_cycles - 12;
    } else {
        return false;
    }
    if (p > 151) return false;
    if (row) *row = static_cast<int>((p & 0xF8) + 8);
    return true;
}

void tevo_trigger_oam_bug_write(PZContext* ctx, u16 address) {
    if ((address & 0xFF00) != 0xFE00) return;
    // The trace line is printed for every access in the FE page, even when no row is being
    // scanned.
    if (tevo_trace_enabled == 1) trace_line(ctx, "write", address);
    int r = 0;
    if (!tevo_ulm_accessed_oam_row(ctx, &r) || !ctx->oam) return;
    u8* oam = ctx->oam;
    u16 a = oam_word(oam, r);
    u16 b = oam_word(oam, r - 8);
    u16 c = oam_word(oam, r - 4);
    // Per bit this is the majority of a, b and c, so a 1, b 0, c 1 gives 1; bytes 2 to 7 then come
    // from the row above.
    set_oam_word(oam, r, static_cast<u16>(((a ^ c) & (b ^ c)) ^ c));
    for (int i = 2; i < 8; ++i) oam[r + i] = oam[r - 8 + i];
}

// After the first word of row r - 8 is rewritten, that whole row is copied over row r, and also
// over row r - 16 when r % 32 is 16, or over rows r - 16 and r - 32 when r % 32 is 0.
void tevo_trigger_oam_bug_read(PZContext* ctx, u16 address) {
    if ((address & 0xFF00) != 0xFE00) return;
    if (tevo_trace_enabled == 1) trace_line(ctx, "read", address);
    int r = 0;
    if (!tevo_ulm_accessed_oam_row(ctx, &r) || !ctx->oam) return;
    u8* oam = ctx->oam;
    u16 a = oam_word(oam, r);
    u16 b = oam_word(oam, r - 8);
    u16 c = oam_word(oam, r - 4);
    // W(r - 16) and W(r - 32) exist only for the rows that use them (r >= 16 and
    // r >= 32 respectively), so they are read inside those cases alone.
    switch (r % 32) {
        case 8:
        case 24:
            set_oam_word(oam, r - 8, static_cast<u16>(b | (a & c)));
            copy_row(oam, r, r - 8);
            break;
        case 16: {
            u16 d = oam_word(oam, r - 16);
            set_oam_word(oam, r - 8, static_cast<u16>((a & c & d) | (b & (a | c | d))));
            copy_row(oam, r - 16, r - 8);
            copy_row(oam, r, r - 8);
            break;
        }
        default: {  // r = 32, 64, 96 or 128
            u16 d = oam_word(oam, r - 16);
            u16 e = oam_word(oam, r - 32);
            u16 nb;
            // Only for r 64 does the formula also mix in bytes 2 and 3 of rows r - 16 and r - 8.
            if (r == 32)
                nb = static_cast<u16>((b & (a | c | d | e)) | (a & c & d & e));
            else if (r == 64)
                nb = static_cast<u16>((c & d & e) |
                                      (b & (a | c | d | e | (oam_word(oam, r - 14) & ~oam_word(oam, r - 6)))));
            else if (r == 96)
                nb = static_cast<u16>((b & (a | c | d | e)) | (c & d & e));
            else
                nb = static_cast<u16>(b | (a & c & d & e));
            set_oam_word(oam, r - 8, nb);
            copy_row(oam, r - 16, r - 8);
            copy_row(oam, r - 32, r - 8);
            copy_row(oam, r, r - 8);
            // Only for r 128 is the result also copied into row 0.
            if (r == 128) copy_row(oam, 0, 128);
            break;
        }
    }
}
