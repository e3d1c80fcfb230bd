// Line rendering: background, window and object pixels, priority, the colour lookup
// and the once-per-frame ARGB conversion.
#include "video/ppu.h"

namespace {

// One fetched background or window tile row at the current drawing position.
struct BgRow {
    u8 lo;
    u8 hi;
    u8 attr;  // colour native only: palette 0-2, bank 3, flips 5-6, priority 7
    u8 x;     // horizontal coordinate of the first pixel inside the map
    bool fetched;
};

// Where the background or window row being drawn stands in the tile map: its line and
// column within the map, and the map row that line reads.
struct MapCursor {
    u8 y;
    u8 x;
    u32 map_row;
};

MapCursor map_cursor(const PZPpuState* ppu) {
    const bool window = ppu->window_active;
    const u8 y = window ? ppu->window_line : static_cast<u8>(ppu->scy + ppu->ly);
    const u8 x = window ? ppu->window_x : static_cast<u8>(ppu->scx + ppu->draw_x);
    const bool high_map = ppu->lcdc & (window ? 0x40 : 0x08);
    return {y, x, 0x1800u + (high_map ? 0x400u : 0u) + (y >> 3) * 32u};
}

// The tile row under map column x on map line y: the tile number, its attributes
// (native colour), and the two bit planes of its row.
BgRow tile_row_at(const u8* vram, u32 map_row, u8 x, u8 y, bool native, bool unsigned_tiles) {
    BgRow row{};
    const u32 map = map_row + (x >> 3);
    const u8 tile = vram[map];
    row.attr = native ? vram[map + 0x2000] : 0;
    u32 r = y & 7u;
    if (row.attr & 0x40) r = 7 - r;
    const i32 data = unsigned_tiles ? tile * 16 : 0x1000 + static_cast<i8>(tile) * 16;
    const u32 bank = (row.attr & 0x08) ? 0x2000u : 0u;
    row.lo = vram[bank + ((static_cast<u32>(data) + r * 2) & 0x1FFF)];
    row.hi = vram[bank + ((static_cast<u32>(data) + r * 2 + 1) & 0x1FFF)];
    row.fetched = true;
    return row;
}

// The tile row at the current drawing position.
BgRow fetch_bg_row(const PZPpuState* ppu, const PZContext* ctx, bool native) {
    if (!native && !(ppu->lcdc & 0x01)) return BgRow{};  // background off: index 0, palette 0
    const MapCursor cursor = map_cursor(ppu);
    BgRow row = tile_row_at(ctx->vram, cursor.map_row, cursor.x, cursor.y, native, ppu->lcdc & 0x10);
    row.x = cursor.x;
    return row;
}

inline u8 bg_index(const BgRow& row, u32 column) {
    if (!row.fetched) return 0;
    u32 c = column & 7;
    u32 bit = (row.attr & 0x20) ? c : 7 - c;
    return static_cast<u8>(((row.lo >> bit) & 1) | (((row.hi >> bit) & 1) << 1));
}

// A tile-row byte spread to one bit per byte, byte i for pixel i from the left (bit 7
// first, or bit 0 first for a horizontally flipped row).
struct SpreadTable {
    u64 v[256];
    constexpr explicit SpreadTable(bool flipped) : v{} {
        for (u32 b = 0; b < 256; b++)
            for (u32 i = 0; i < 8; i++) {
                const u32 bit = flipped ? i : 7 - i;
                v[b] |= static_cast<u64>((b >> bit) & 1u) << (8 * i);
            }
    }
};
constexpr SpreadTable kSpread(false);
constexpr SpreadTable kSpreadFlipped(true);

// The colour indices of a row's eight pixels, byte i for pixel i: bg_index at once.
inline u64 row_indices(const BgRow& row) {
    if (!row.fetched) return 0;
    const SpreadTable& t = (row.attr & 0x20) ? kSpreadFlipped : kSpread;
    return t.v[row.lo] | (t.v[row.hi] << 1);
}

inline u8 index_at(u64 indices, u32 x) { return static_cast<u8>((indices >> ((x & 7u) * 8)) & 3u); }

inline u16 palette_word(const u8* ram, u32 palette, u32 index) {
    u32 at = (palette & 7) * 8 + (index & 3) * 2;
    return static_cast<u16>(ram[at] | (ram[at + 1] << 8));
}

// resolve_bg_color with the variant already read.
inline u16 bg_colour(const PZPpuState* ppu, PZPpuVariant variant, u8 palette, u8 index, u8 bgp) {
    const u8 shade = static_cast<u8>((bgp >> (2 * (index & 3))) & 3);
    switch (variant) {
        case PZ_PPU_COLOUR_NATIVE: return palette_word(ppu->bg_palette_ram, palette, index);
        case PZ_PPU_COLOUR_COMPAT: return palette_word(ppu->bg_palette_ram, 0, shade);
        default: return ulm_palette_rgb555[shade];
    }
}

// The four stored bytes and colours of a background row with tile attributes attr:
// what store_bg stores for indices 0-3, looked up once per row.
inline void bg_palette(const PZPpuState* ppu, PZPpuVariant variant, u8 attr, u8 shade[4], u16 colour[4]) {
    const u8 bgp = ppu->bgp;
    for (u8 m = 0; m < 4; ++m) {
        shade[m] = variant == PZ_PPU_COLOUR_NATIVE ? m : static_cast<u8>((bgp >> (2 * m)) & 3);
        colour[m] = bg_colour(ppu, variant, attr & 7, m, bgp);
    }
}

inline void store_bg(PZPpuState* ppu, const PZContext* ctx, bool native, u32 at, u8 m, u8 attr) {
    ppu->framebuffer[at] = native ? m : static_cast<u8>((ppu->bgp >> (2 * m)) & 3);
    ppu->color_framebuffer[at] = resolve_bg_color(ppu, ctx, attr & 7, m, ppu->bgp);
}

struct ObjectPixel {
    bool won;
    u8 index;
    u8 attr;
};

// The winning object pixel at (column, line) among the given object slots, in slot
// order; slots that do not cover the column are passed over without effect.
ObjectPixel object_pixel(const PZPpuState* ppu, const PZContext* ctx, bool native, u32 column, u32 line,
                         const u8* slots, int count) {
    ObjectPixel o{false, 0, 0};
    bool by_x = !native || ppu->opri != 0;
    int best_k = 0;
    int height = ppu->sprite_height == 16 ? 16 : 8;
    for (int s = 0; s < count; s++) {
        const int i = slots[s];
        int k = static_cast<int>(ppu->sprite_x[i]) - 8;
        int d = static_cast<int>(column) - k;
        if (d < 0 || d > 7) continue;
        if (o.won && (!by_x || k >= best_k)) continue;  // cannot beat the current winner
        const u8* entry = ctx->oam + (ppu->sprite_oam_index[i] % 40) * 4;
        u8 tile = entry[2];
        u8 attr = entry[3];
        int z = static_cast<int>(line) + 16 - ppu->sprite_y[i];
        int r = (attr & 0x40) ? height - 1 - z : z;
        if (r < 0 || r >= height) continue;
        if (height == 16) tile &= 0xFE;
        u32 data = (tile * 16u + static_cast<u32>(r) * 2) & 0x1FFE;
        if (native && (attr & 0x08)) data += 0x2000;
        u32 bit = (attr & 0x20) ? static_cast<u32>(d) : 7 - static_cast<u32>(d);
        u8 index = static_cast<u8>(((ctx->vram[data] >> bit) & 1) | (((ctx->vram[data + 1] >> bit) & 1) << 1));
        if (index == 0) continue;  // transparent
        o.won = true;
        best_k = k;
        o.index = index;
        o.attr = attr;
        if (!by_x) break;  // OAM order: the first opaque slot wins
    }
    return o;
}

constexpr u8 kAllSlots[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Whether the background pixel m stays in front of the winning object.
inline bool background_over(const PZPpuState* ppu, bool native, u8 m, u8 row_attr, const ObjectPixel& o) {
    if (!o.won || m == 0) return false;
    if (native) return (ppu->lcdc & 0x01) && ((row_attr & 0x80) || (o.attr & 0x80));
    return o.attr & 0x80;
}

inline void store_obj(PZPpuState* ppu, const PZContext* ctx, bool native, u32 at, const ObjectPixel& o) {
    u8 obp = (o.attr & 0x10) ? ppu->obp1 : ppu->obp0;
    u8 palette = native ? (o.attr & 7) : ((o.attr >> 4) & 1);
    ppu->framebuffer[at] = native ? o.index : static_cast<u8>((obp >> (2 * o.index)) & 3);
    ppu->color_framebuffer[at] = resolve_obj_color(ppu, ctx, palette, o.index, obp);
}

}  // namespace

void ppu_render_pixel(PZPpuState* ppu, PZContext* ctx) {
    if (!ppu || !ctx || !ctx->vram) return;
    u32 column = ppu->draw_x;
    u32 line = ppu->ly;
    if (column >= PZ_SCREEN_W || line >= PZ_SCREEN_H) return;
    bool native = ppu_variant(ctx) == PZ_PPU_COLOUR_NATIVE;

    BgRow row = fetch_bg_row(ppu, ctx, native);
    u8 m = bg_index(row, row.x);

    ObjectPixel o{false, 0, 0};
    if ((ppu->lcdc & 0x02) && ppu->sprites > 0 && ctx->oam)
        o = object_pixel(ppu, ctx, native, column, line, kAllSlots, ppu->sprites < 10 ? ppu->sprites : 10);

    u32 at = line * PZ_SCREEN_W + column;
    if (!o.won || background_over(ppu, native, m, row.attr, o)) {
        store_bg(ppu, ctx, native, at, m, row.attr);
        return;
    }
    store_obj(ppu, ctx, native, at, o);
}

namespace {

// n pixels from draw_x across tile rows; objects take part only when asked for (the
// background span leaves them out whatever the object list holds).
void render_run(PZPpuState* ppu, PZContext* ctx, u32 n, bool with_objects) {
    if (!ppu || !ctx || !ctx->vram) return;
    const u32 line = ppu->ly;
    if (line >= PZ_SCREEN_H) return;
    const PZPpuVariant variant = ppu_variant(ctx);
    const bool native = variant == PZ_PPU_COLOUR_NATIVE;
    const u32 first = ppu->draw_x;
    const u32 end = first + n < PZ_SCREEN_W ? first + n : PZ_SCREEN_W;
    if (first >= end) return;
    // Registers, OAM and the object list stay as they are while the unit draws.
    // One palette for the run, or (native colour) one per tile row, looked up below.
    u8 shade[4];
    u16 colour[4];
    if (!native) bg_palette(ppu, variant, 0, shade, colour);
    const bool objects = with_objects && (ppu->lcdc & 0x02) && ppu->sprites > 0 && ctx->oam;
    const int count = objects ? (ppu->sprites < 10 ? ppu->sprites : 10) : 0;
    const bool bg_on = native || (ppu->lcdc & 0x01);
    const MapCursor cursor = map_cursor(ppu);
    const u8 y = cursor.y;
    u8 x = cursor.x;
    const u32 map_row = cursor.map_row;
    const bool unsigned_tiles = ppu->lcdc & 0x10;
    const u8* vram = ctx->vram;
    for (u32 column = first; column < end;) {
        u32 piece = 8u - (x & 7u);
        if (piece > end - column) piece = end - column;
        BgRow row{};
        if (bg_on) {
            row = tile_row_at(vram, map_row, x, y, native, unsigned_tiles);
            if (native) bg_palette(ppu, variant, row.attr, shade, colour);
        }
        const u64 indices = row_indices(row);
        // Only the objects that cover some column of the piece take part, in slot order.
        u8 slots[10];
        int listed = 0;
        for (int i = 0; i < count; i++) {
            const int k = static_cast<int>(ppu->sprite_x[i]) - 8;
            if (k + 7 >= static_cast<int>(column) && k < static_cast<int>(column + piece))
                slots[listed++] = static_cast<u8>(i);
        }
        if (listed == 0 && piece == 8) {  // a whole tile row without objects
            u8* fb = ppu->framebuffer + line * PZ_SCREEN_W + column;
            u16* cfb = ppu->color_framebuffer + line * PZ_SCREEN_W + column;
            for (u32 i = 0; i < 8; ++i) {
                const u32 m = static_cast<u32>(indices >> (8 * i)) & 3u;
                fb[i] = shade[m];
                cfb[i] = colour[m];
            }
            column += piece;
            x = static_cast<u8>(x + piece);
            continue;
        }
        for (u32 i = 0; i < piece; ++i) {
            const u8 m = index_at(indices, x + i);
            const u32 at = line * PZ_SCREEN_W + column + i;
            if (listed > 0) {
                const ObjectPixel o = object_pixel(ppu, ctx, native, column + i, line, slots, listed);
                if (o.won && !background_over(ppu, native, m, row.attr, o)) {
                    store_obj(ppu, ctx, native, at, o);
                    continue;
                }
            }
            ppu->framebuffer[at] = shade[m];
            ppu->color_framebuffer[at] = colour[m];
        }
        column += piece;
        x = static_cast<u8>(x + piece);
    }
}

}  // namespace

void ppu_render_run(PZPpuState* ppu, PZContext* ctx, u32 n) { render_run(ppu, ctx, n, true); }

void ppu_render_background_span(PZPpuState* ppu, PZContext* ctx, u32 n) { render_run(ppu, ctx, n, false); }

u16 resolve_bg_color(const PZPpuState* ppu, const PZContext* ctx, u8 palette, u8 index, u8 bgp) {
    return bg_colour(ppu, ppu ? ppu_variant(ctx) : PZ_PPU_MONOCHROME, palette, index, bgp);
}

u16 resolve_obj_color(const PZPpuState* ppu, const PZContext* ctx, u8 palette, u8 index, u8 obp) {
    u8 shade = static_cast<u8>((obp >> (2 * (index & 3))) & 3);
    switch (ppu ? ppu_variant(ctx) : PZ_PPU_MONOCHROME) {
        case PZ_PPU_COLOUR_NATIVE: return palette_word(ppu->obj_palette_ram, palette, index);
        case PZ_PPU_COLOUR_COMPAT: return palette_word(ppu->obj_palette_ram, palette & 1, shade);
        default: return ulm_palette_rgb555[shade];
    }
}

namespace {

struct ChannelTable {
    u8 v[32];
    constexpr ChannelTable() : v{} {
        for (int c = 0; c < 32; c++) v[c] = static_cast<u8>(c * 255 / 31);
    }
};
constexpr ChannelTable kChannel;

}  // namespace

u32 ppu_rgb555_to_argb(u16 word) {
    return 0xFF000000u | (static_cast<u32>(kChannel.v[word & 0x1F]) << 16) |
           (static_cast<u32>(kChannel.v[(word >> 5) & 0x1F]) << 8) | kChannel.v[(word >> 10) & 0x1F];
}

void ppu_convert_rgb_framebuffer(PZPpuState* ppu) {
    if (!ppu) return;
    constexpr int kPixels = PZ_SCREEN_W * PZ_SCREEN_H;  // a multiple of 4
    for (int i = 0; i < kPixels; i += 4) {
        ppu->rgb_framebuffer[i] = ppu_rgb555_to_argb(ppu->color_framebuffer[i]);
        ppu->rgb_framebuffer[i + 1] = ppu_rgb555_to_argb(ppu->color_framebuffer[i + 1]);
        ppu->rgb_framebuffer[i + 2] = ppu_rgb555_to_argb(ppu->color_framebuffer[i + 2]);
        ppu->rgb_framebuffer[i + 3] = ppu_rgb555_to_argb(ppu->color_framebuffer[i + 3]);
    }
}
