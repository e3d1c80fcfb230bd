// What each pixel becomes: priority and composition per variant, object geometry,
// tile addressing, colour lookup and conversion, reset fills, compatibility palettes,
// the span path, and a whole rendered scene.
#include <gtest/gtest.h>

#include <cinttypes>
#include <string>
#include <vector>

#include "core/flags.h"
#include "ppu_rig.h"

using namespace pzvideo;

namespace {

// This is one drawn pixel: the framebuffer byte and the 16-bit colour word. The byte is a shade,
// or in the native variant the colour index, as the priority test expects.
struct Pixel {
    u8 fb;
    u16 colour;
};

// Draws the single pixel (column, line) with the objects selected for that line.
Pixel draw_one(Rig& rig, u8 column, u8 line) {
    // ly is set before the transfer begins, because that is where the objects for the line are
    // selected.
    rig.ppu->ly = line;
    ppu_begin_dot_transfer(rig.ppu, rig.ctx);
    // draw_x is set after the transfer has begun, so the single pixel rendered is the requested
    // column.
    rig.ppu->draw_x = column;
    ppu_render_pixel(rig.ppu, rig.ctx);
    // This is the row-major index shared by both framebuffers.
    u32 at = line * PZ_SCREEN_W + column;
    return {rig.ppu->framebuffer[at], rig.ppu->color_framebuffer[at]};
}

// Distinct palette RAM words so that a colour names its palette and index.
void mark_palette_ram(Rig& rig) {
    // Background words are 0x1000 + palette*8 + colour, and object words 0x2000 plus the same. So
    // object palette 5 colour 2 reads 0x202A, and the expected colour can be computed from the
    // case.
    for (u32 p = 0; p < 8; p++)
        for (u32 c = 0; c < 4; c++) {
            rig.palette_word(false, p, c, static_cast<u16>(0x1000 + p * 8 + c));
            rig.palette_word(true, p, c, static_cast<u16>(0x2000 + p * 8 + c));
        }
}

// The straightforward way: n pixels one at a time, as the dot loop draws them.
void draw_pixel_by_pixel(Rig& r, u32 n, bool window) {
    // window_x advances only while the window is drawing, keeping step with draw_x the way the dot
    // loop does.
    for (u32 i = 0; i < n; i++) {
        ppu_render_pixel(r.ppu, r.ctx);
        r.ppu->draw_x++;
        if (window) r.ppu->window_x++;
    }
}

// Line ly of both rigs: the same shades and the same colours.
::testing::AssertionResult same_line(const Rig& a, const Rig& b, u8 ly) {
    const u32 row = ly * PZ_SCREEN_W;
    // color_framebuffer holds 16-bit words, hence twice the width in bytes.
    const bool shades = std::memcmp(a.ppu->framebuffer + row, b.ppu->framebuffer + row, PZ_SCREEN_W) == 0;
    const bool colours =
        std::memcmp(a.ppu->color_framebuffer + row, b.ppu->color_framebuffer + row, PZ_SCREEN_W * 2) == 0;
    if (shades && colours) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (shades ? "" : "shades differ ") << (colours ? "" : "colours differ");
}

}  // namespace

// ---------------------------------------------------------------- priority

TEST(PpuRender, PriorityAndCompositionPerVariant) {
    // bg_attr is written over the whole bank-1 copy of the map. obj_wins states which layer the
    // drawn pixel comes from.
    struct Case {
        const char* name;
        Variant variant;
        u8 lcdc;
        u8 bg_index;  // colour of the background tile
        u8 bg_attr;   // colour native map attribute (bank 1)
        u8 obj_index;
        u8 obj_attr;
        bool obj_wins;
    };
    const Case cases[] = {
        {"mono: object over index 0", Variant::Mono, 0x93, 0, 0, 1, 0x00, true},
        {"mono: object over index 2", Variant::Mono, 0x93, 2, 0, 1, 0x00, true},
        {"mono: behind-background object hidden by index 2", Variant::Mono, 0x93, 2, 0, 1, 0x80, false},
        {"mono: behind-background object over index 0", Variant::Mono, 0x93, 0, 0, 3, 0x80, true},
        {"mono: transparent object", Variant::Mono, 0x93, 2, 0, 0, 0x00, false},
        {"mono: background off counts as index 0", Variant::Mono, 0x92, 2, 0, 1, 0x80, true},
        {"mono: background off shows BGP&3", Variant::Mono, 0x92, 2, 0, 0, 0x00, false},
        {"mono: OBP1", Variant::Mono, 0x93, 1, 0, 2, 0x10, true},
        {"mono: objects off", Variant::Mono, 0x91, 1, 0, 2, 0x00, false},
        {"native: background priority attribute", Variant::Native, 0x93, 2, 0x80, 1, 0x00, false},
        {"native: LCDC bit 0 clear, background never wins", Variant::Native, 0x92, 2, 0x80, 1, 0x80, true},
        {"native: object priority attribute", Variant::Native, 0x93, 2, 0x00, 1, 0x80, false},
        {"native: index 0 never hides", Variant::Native, 0x93, 0, 0x80, 1, 0x80, true},
        {"native: background palette 3", Variant::Native, 0x93, 2, 0x03, 0, 0x00, false},
        {"native: object palette 5", Variant::Native, 0x93, 1, 0x00, 2, 0x05, true},
        {"native: background drawn with LCDC bit 0 clear", Variant::Native, 0x92, 2, 0x81, 0, 0x00, false},
        {"compat: OBJ palette 0", Variant::Compat, 0x93, 2, 0, 1, 0x00, true},
        {"compat: OBJ palette 1", Variant::Compat, 0x93, 2, 0, 1, 0x10, true},
        {"compat: behind background", Variant::Compat, 0x93, 2, 0, 1, 0x80, false},
        {"compat: bank-1 attributes ignored", Variant::Compat, 0x93, 2, 0x80, 1, 0x00, true},
        {"compat: background off", Variant::Compat, 0x92, 3, 0, 0, 0x00, false},
    };
    // The three palettes are distinct. BGP maps index i to shade i, OBP0 maps it to 3 - i, and
    // OBP1 sends 0, 1, 2, 3 to 3, 0, 1, 2, so a shade reveals which palette was applied.
    const u8 bgp = 0xE4, obp0 = 0x1B, obp1 = 0x93;
    for (const Case& c : cases) {
        Rig rig(c.variant);
        ASSERT_TRUE(rig.ok());
        mark_palette_ram(rig);
        rig.w(0xFF40, c.lcdc);
        rig.w(0xFF47, bgp);
        rig.w(0xFF48, obp0);
        rig.w(0xFF49, obp1);
        rig.solid_tile(1, c.bg_index);
        rig.solid_tile(2, c.obj_index);
        rig.map_fill(0x1800, 1);
        // The bank-1 map attributes lie 0x2000 past the bank-0 map.
        std::memset(rig.ctx->vram + 0x2000 + 0x1800, c.bg_attr, 0x400);
        // OAM position (16, 8) puts the object's top-left pixel at screen (0, 0), so its 8 columns
        // cover column 3.
        rig.sprite(0, 16, 8, 2, c.obj_attr);
        Pixel px = draw_one(rig, 3, 0);

        bool native = c.variant == Variant::Native;
        // This is the effective background index. Mono and compat treat LCDC bit 0 clear as index
        // 0, while native keeps the tile's index.
        u8 m = (native || (c.lcdc & 1)) ? c.bg_index : 0;
        u8 fb;
        u16 colour;
        if (c.obj_wins) {
            // Example, 'native: object palette 5': index 2 with attribute palette 5 gives fb 2 and
            // colour 0x2000 + 40 + 2 = 0x202A. Example, 'compat: OBJ palette 1': index 1 gives
            // shade (0x93 >> 2) & 3 = 0 and colour 0x2008.
            u8 obp = (c.obj_attr & 0x10) ? obp1 : obp0;
            u8 shade = (obp >> (2 * c.obj_index)) & 3;
            fb = native ? c.obj_index : shade;
            if (native)
                colour = static_cast<u16>(0x2000 + (c.obj_attr & 7) * 8 + c.obj_index);
            else if (c.variant == Variant::Compat)
                colour = static_cast<u16>(0x2000 + ((c.obj_attr >> 4) & 1) * 8 + shade);
            else
                colour = ulm_palette_rgb555[shade];
        } else {
            // Example, 'compat: background off': LCDC 0x92 forces m to 0, the shade is BGP & 3 =
            // 0, and the colour is background palette 0's first word, 0x1000.
            u8 shade = (bgp >> (2 * m)) & 3;
            fb = native ? m : shade;
            if (native)
                colour = static_cast<u16>(0x1000 + (c.bg_attr & 7) * 8 + m);
            else if (c.variant == Variant::Compat)
                colour = static_cast<u16>(0x1000 + shade);
            else
                colour = ulm_palette_rgb555[shade];
        }
        EXPECT_EQ(px.fb, fb) << c.name;
        EXPECT_EQ(px.colour, colour) << c.name;
    }
}

TEST(PpuRender, OverlappingObjects) {
    struct Case {
        const char* name;
        Variant variant;
        u8 opri;
        u8 x0, x1;   // slot 0 and slot 1
        u8 colour0;  // slot 0 tile colour (0 = transparent)
        int winner;  // 0, 1
        u8 column = 2;
    };
    const Case cases[] = {
        {"mono: smaller X wins", Variant::Mono, 1, 10, 9, 1, 1},
        {"mono: equal X, lower OAM index", Variant::Mono, 1, 9, 9, 1, 0},
        {"mono: transparent pixel passes through", Variant::Mono, 1, 8, 10, 0, 1},
        {"compat: smaller X wins", Variant::Compat, 1, 10, 9, 1, 1},
        {"native, OAM order: lower index whatever X", Variant::Native, 0, 10, 9, 1, 0},
        {"native, X order when OPRI is set", Variant::Native, 1, 10, 9, 1, 1},
        {"mono: X=1 beats X=8", Variant::Mono, 1, 8, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        Rig rig(c.variant);
        ASSERT_TRUE(rig.ok());
        mark_palette_ram(rig);
        rig.w(0xFF40, 0x93);
        rig.w(0xFF48, 0xE4);
        // opri is set directly. The native cases show 0 as OAM order and 1 as X order; mono and
        // compat use 1 here, the value reset also gives them.
        rig.ppu->opri = c.opri;
        rig.solid_tile(1, c.colour0);
        rig.solid_tile(2, 2);
        rig.sprite(0, 16, c.x0, 1, 0);
        rig.sprite(1, 16, c.x1, 2, 0);
        Pixel px = draw_one(rig, c.column, 0);
        u8 expected = c.winner == 0 ? c.colour0 : 2;
        EXPECT_EQ(px.fb, expected) << c.name;
    }
}

TEST(PpuRender, TenObjectsPerLineInOamOrder) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    rig.w(0xFF40, 0x93);
    rig.w(0xFF48, 0xE4);
    rig.solid_tile(1, 3);
    rig.sprite(0, 0, 20, 1, 0);  // never on screen
    for (u32 i = 1; i <= 11; i++) rig.sprite(i, 30, static_cast<u8>(8 + i * 8), 1, 0);
    rig.ppu->ly = 20;
    ppu_begin_dot_transfer(rig.ppu, rig.ctx);
    // Selection skips object 0 and stops after ten, which leaves object 11 out.
    ASSERT_EQ(rig.ppu->sprites, 10);
    EXPECT_EQ(rig.ppu->sprite_oam_index[0], 1);
    EXPECT_EQ(rig.ppu->sprite_oam_index[9], 10);
    EXPECT_EQ(rig.ppu->sprite_x[9], 8 + 10 * 8);
    EXPECT_EQ(rig.ppu->sprite_y[9], 30);
    // Column 80 is object 10's first column, and column 88 is object 11's.
    EXPECT_EQ(draw_one(rig, 80, 20).fb, 3) << "tenth object shows";
    EXPECT_EQ(draw_one(rig, 88, 20).fb, 0) << "eleventh was not selected";
}

// ---------------------------------------------------------------- geometry

TEST(PpuRender, ObjectGeometry) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    rig.w(0xFF48, 0xE4);
    rig.solid_tile(4, 1);
    // Tiles are 16 bytes, two per row. Setting only the first byte of each row of tile 6 to 0x80
    // gives colour 1 in column 0 alone.
    rig.solid_tile(5, 2);
    // Tile 6: only the leftmost pixel of each row, colour 1.
    for (u32 r = 0; r < 8; r++) rig.ctx->vram[6 * 16 + r * 2] = 0x80;

    // 8x16: tile number bit 0 is ignored; a vertical flip draws the second tile first.
    rig.w(0xFF40, 0x97);
    // Tile 5 with bit 0 cleared is tile 4, so rows 0-7 show tile 4 (colour 1) and rows 8-15 show
    // tile 5 (colour 2).
    rig.sprite(0, 16, 8, 5, 0x00);
    EXPECT_EQ(draw_one(rig, 0, 0).fb, 1);
    EXPECT_EQ(draw_one(rig, 0, 8).fb, 2);
    EXPECT_EQ(draw_one(rig, 0, 16).fb, 0) << "below the object";
    rig.sprite(0, 16, 8, 4, 0x40);
    EXPECT_EQ(draw_one(rig, 0, 0).fb, 2);
    EXPECT_EQ(draw_one(rig, 0, 15).fb, 1);

    // Horizontal flip and the left and right edges.
    rig.w(0xFF40, 0x93);
    struct Edge {
        u8 x;
        u8 attr;
        int lit_column;  // -1: nothing visible
    };
    // The left edge is X - 8, and the lit pixel is column 0, or column 7 when flipped. X 4 flipped
    // gives -4 + 7 = 3, and X 4 unflipped is off screen at -4. X 167 gives 159, while X 168 starts
    // past the last column.
    const Edge edges[] = {{8, 0x00, 0},  {8, 0x20, 7},    {4, 0x20, 3},     {4, 0x00, -1},
                          {0, 0x20, -1}, {168, 0x00, -1}, {167, 0x00, 159}, {200, 0x00, -1}};
    for (const Edge& e : edges) {
        rig.sprite(0, 16, e.x, 6, e.attr);
        std::memset(rig.ppu->framebuffer, 0, PZ_SCREEN_W);
        for (u8 col = 0; col < PZ_SCREEN_W; col++) draw_one(rig, col, 3);
        for (int col = 0; col < PZ_SCREEN_W; col++)
            ASSERT_EQ(rig.ppu->framebuffer[3 * PZ_SCREEN_W + col], col == e.lit_column ? 1 : 0)
                << "X=" << int(e.x) << " attr=" << int(e.attr) << " column " << col;
    }
}

TEST(PpuRender, TileAddressing) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    rig.w(0xFF47, 0xE4);
    // solid_tile counts 16-byte tile slots from the start of VRAM, so slot 0x100 lies at 0x1000.
    rig.solid_tile(0x80, 3);   // 0x0800: tile 0x80 in both addressing modes
    rig.solid_tile(0x100, 1);  // 0x1000: signed tile 0
    rig.solid_tile(0x17F, 2);  // 0x17F0: signed tile 0x7F
    rig.solid_tile(0x7F, 1);   // 0x07F0: unsigned tile 0x7F
    struct Case {
        u8 lcdc;
        u8 tile;
        u8 index;
    };
    // LCDC 0x81 uses signed tile numbers from 0x1000: 0x80 is at 0x0800, 0 at 0x1000, and 0x7F at
    // 0x17F0. LCDC 0x91 uses unsigned numbers from 0: 0x7F is at 0x07F0, and 0x80 is again at
    // 0x0800. BGP 0xE4 makes fb equal the index.
    const Case cases[] = {{0x81, 0x80, 3}, {0x81, 0x00, 1}, {0x81, 0x7F, 2}, {0x91, 0x7F, 1}, {0x91, 0x80, 3}};
    for (const Case& c : cases) {
        rig.w(0xFF40, c.lcdc);
        rig.map_fill(0x1800, c.tile);
        EXPECT_EQ(draw_one(rig, 5, 5).fb, c.index) << "LCDC " << int(c.lcdc) << " tile " << int(c.tile);
    }
    // Map select and scroll: tile (1, 2) of the high map at SCX 8, SCY 16.
    rig.w(0xFF40, 0x99);
    rig.map_fill(0x1C00, 0);
    // Entry row 2, column 1 of the 0x1C00 map is tile 0x80, which is solid colour 3. Every other
    // entry is tile 0.
    rig.ctx->vram[0x1C00 + 2 * 32 + 1] = 0x80;
    rig.w(0xFF43, 8);
    rig.w(0xFF42, 16);
    // Pixel (0, 0) samples background (8, 16), inside tile (1, 2). Pixel (8, 0) samples (16, 16),
    // inside tile (2, 2).
    EXPECT_EQ(draw_one(rig, 0, 0).fb, 3);
    EXPECT_EQ(draw_one(rig, 8, 0).fb, 0);
}

TEST(PpuRender, ColourNativeTileAttributes) {
    Rig rig(Variant::Native);
    ASSERT_TRUE(rig.ok());
    rig.w(0xFF40, 0x91);
    // Tile 1 in bank 1: rows 0-6 colour 0, row 7 colour 3 with only its leftmost pixel.
    rig.ctx->vram[0x2000 + 16 + 7 * 2] = 0x80;
    // Bank-1 tile data begins at VRAM offset 0x2000, 16 bytes per tile and two per row. Both
    // planes set in column 0 give colour 3.
    rig.ctx->vram[0x2000 + 16 + 7 * 2 + 1] = 0x80;
    rig.map_fill(0x1800, 1);
    std::memset(rig.ctx->vram + 0x2000 + 0x1800, 0x08 | 0x20 | 0x40, 0x400);  // bank 1, both flips
    // Screen (7, 0) reads tile row 7, column 0 after both flips. (0, 0) and (7, 7) read colour-0
    // pixels, and fb is the raw index in this variant.
    EXPECT_EQ(draw_one(rig, 7, 0).fb, 3) << "row 7 flipped to row 0, column 0 to column 7";
    EXPECT_EQ(draw_one(rig, 0, 0).fb, 0);
    EXPECT_EQ(draw_one(rig, 7, 7).fb, 0);
}

// ---------------------------------------------------------------- colours

TEST(PpuColours, MonochromeShadesToArgb) {
    const u32 expected[4] = {0xFFE6F6CD, 0xFF73BD62, 0xFF319C52, 0xFF081010};
    for (int s = 0; s < 4; s++) EXPECT_EQ(ppu_rgb555_to_argb(ulm_palette_rgb555[s]), expected[s]) << s;
    // All five bits at 31 become 255, and alpha is 0xFF in each of these conversions.
    EXPECT_EQ(ppu_rgb555_to_argb(0x7FFF), 0xFFFFFFFFu);
    EXPECT_EQ(ppu_rgb555_to_argb(0xFFFF), 0xFFFFFFFFu) << "bit 15 ignored";
    EXPECT_EQ(ppu_rgb555_to_argb(0x0000), 0xFF000000u);
    // Red comes from the low five bits and lands in the third byte, while blue (0x7C00) lands in
    // the lowest.
    EXPECT_EQ(ppu_rgb555_to_argb(0x001F), 0xFFFF0000u) << "red in the low bits";
    EXPECT_EQ(ppu_rgb555_to_argb(0x7C00), 0xFF0000FFu);
    EXPECT_EQ(ppu_rgb555_to_argb(5 << 5), 0xFF002900u) << "5 * 255 / 31 = 41";
}

TEST(PpuColours, ResetFillsPerVariant) {
    for (Variant v : {Variant::Mono, Variant::Native, Variant::Compat}) {
        Rig rig(v);
        ASSERT_TRUE(rig.ok());
        PZPpuState* p = rig.ppu;
        // Filling with 0x33 first means the checks below prove that reset rewrites the whole
        // framebuffer.
        std::memset(p->framebuffer, 0x33, sizeof(p->framebuffer));
        ppu_reset(p, rig.ctx);
        const bool native = v == Variant::Native;
        for (int i = 0; i < PZ_SCREEN_W * PZ_SCREEN_H; i++) {
            ASSERT_EQ(p->framebuffer[i], 0) << variant_name(v);
            ASSERT_EQ(p->color_framebuffer[i], native ? 0x7FFF : 0x67DC) << variant_name(v);
            ASSERT_EQ(p->rgb_framebuffer[i], native ? 0xFFFFFFFFu : 0xFFE0F8D0u) << variant_name(v);
        }
        for (int i = 0; i < 64; i++) {
            // Palette RAM holds low byte first, as the word lambda in
            // ResetLoadsTheTripleFromTheLoadedRom reads it, so the FF, 7F bytes make every native
            // colour 0x7FFF. Compat palette RAM is left unchecked here, since reset loads it from
            // the ROM.
            if (native) {
                ASSERT_EQ(p->bg_palette_ram[i], (i & 1) ? 0x7F : 0xFF);
                ASSERT_EQ(p->obj_palette_ram[i], (i & 1) ? 0x7F : 0xFF);
            } else if (v == Variant::Mono) {
                ASSERT_EQ(p->bg_palette_ram[i], 0);
                ASSERT_EQ(p->obj_palette_ram[i], 0);
            }
        }
        // Registers and their mirror.
        EXPECT_EQ(p->dma, v == Variant::Mono ? 0xFF : 0x00);
        EXPECT_EQ(p->opri, native ? 0 : 1);
        EXPECT_EQ(rig.ctx->io[0x6C], native ? 0xFE : 0xFF);
        EXPECT_EQ(rig.ctx->io[0x41], 0x81);
        EXPECT_EQ(rig.ctx->io[0x44], 145);
        EXPECT_EQ(rig.ctx->io[0x47], 0xFC);
        EXPECT_EQ(rig.ctx->io[0x68], 0xC0);
    }
}

TEST(PpuColours, ArgbConversionCanBeSwitchedOff) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    // The flag is global, so it is set back right after the frame, before any expectation can
    // fail.
    tevo_rgb_framebuffer_enabled = 0;
    // BGP 0xFF maps every index to shade 3.
    rig.w(0xFF47, 0xFF);
    rig.lcd_restart();
    rig.tick(kFrameDots);
    tevo_rgb_framebuffer_enabled = 1;
    EXPECT_EQ(rig.ctx->frame_done, 1) << "the frame still completes";
    EXPECT_EQ(rig.ppu->color_framebuffer[100], ulm_palette_rgb555[3]);
    // The ARGB buffer still holds the reset fill, the same value ResetFillsPerVariant expects for
    // the non-native variants.
    EXPECT_EQ(rig.ppu->rgb_framebuffer[100], 0xFFE0F8D0u);
    EXPECT_EQ(ppu_get_framebuffer(rig.ppu), rig.ppu->rgb_framebuffer);
}

// ---------------------------------------------------------------- compatibility palettes

namespace {

// Only header bytes are written. 0x137 holds the fourth letter counted from 0x134, and 0x134 is
// chosen so the two nonzero bytes there add to checksum modulo 256. 0x14B is the licensee byte and
// 0x144-0x145 the two-character licensee.
std::vector<u8> compat_rom(u8 licensee, const char* new_licensee, u8 checksum, u8 fourth) {
    std::vector<u8> rom(0x8000, 0);
    rom[0x137] = fourth;
    rom[0x134] = static_cast<u8>(checksum - fourth);
    rom[0x14B] = licensee;
    rom[0x144] = static_cast<u8>(new_licensee[0]);
    rom[0x145] = static_cast<u8>(new_licensee[1]);
    return rom;
}

u8 triple_for(Rig& rig, std::vector<u8>& rom) {
    // This swaps in the test ROM and restores the rig's own afterwards, so one rig serves every
    // case.
    u8* saved = rig.ctx->rom;
    u64 saved_size = rig.ctx->rom_size;
    rig.ctx->rom = rom.data();
    rig.ctx->rom_size = rom.size();
    u8 t = ppu_compat_palette_triple(rig.ctx);
    rig.ctx->rom = saved;
    rig.ctx->rom_size = saved_size;
    return t;
}

}  // namespace

TEST(PpuCompatPalette, TableShape) {
    // Combination offsets stay at or below 124, so offset + 3 still reads inside the 128 words.
    for (int i = 0; i < 51; i++)
        for (int j = 0; j < 3; j++) ASSERT_LE(compat_palette_combo_offsets[i][j], 124) << i;
    // The low seven bits of each checksum entry select one of the 51 combinations; bit 7 is a
    // separate flag.
    for (int i = 0; i < 94; i++) ASSERT_LT(compat_palette_per_checksum[i] & 0x7F, 51) << i;
    // Bit 15 is clear in every colour word.
    for (int i = 0; i < 128; i++) ASSERT_EQ(compat_palette_words[i] & 0x8000, 0) << i;
    // Every duplicated checksum is told apart by its letter.
    for (int i = 65; i < 94; i++)
        for (int j = i + 1; j < 94; j++)
            if (compat_title_checksums[i] == compat_title_checksums[j])
                ASSERT_NE(compat_dup_fourth_letters[i - 65], compat_dup_fourth_letters[j - 65]) << i << " " << j;
}

TEST(PpuCompatPalette, Selection) {
    Rig rig(Variant::Compat);
    ASSERT_TRUE(rig.ok());
    // Entry 5 is a plain checksum, and entry 4 one whose entry has bit 7 set. Entry 66 is among
    // the entries from 65 on, whose duplicated checksums are told apart by a fourth letter.
    const u8 plain = compat_title_checksums[5];
    const u8 flagged = compat_title_checksums[4];  // its entry has bit 7 set
    ASSERT_NE(compat_palette_per_checksum[4] & 0x80, 0);
    const u8 dup = compat_title_checksums[66];
    const u8 dup_letter = static_cast<u8>(compat_dup_fourth_letters[66 - 65]);
    struct Case {
        const char* name;
        u8 licensee;
        const char* new_licensee;
        u8 checksum;
        u8 fourth;
        u8 triple;
    };
    // Licensee 01 uses the table, while 33 defers to the two-character code and uses the table
    // only for '01'. Any other licensee, a wrong letter or an unknown checksum gives triple 0.
    const Case cases[] = {
        {"licensee 01", 0x01, "00", plain, 'A', static_cast<u8>(compat_palette_per_checksum[5] & 0x7F)},
        {"licensee 33 with 01", 0x33, "01", plain, 'A', static_cast<u8>(compat_palette_per_checksum[5] & 0x7F)},
        {"licensee 33 with 02", 0x33, "02", plain, 'A', 0},
        {"other licensee", 0x08, "01", plain, 'A', 0},
        {"bit 7 of the entry ignored", 0x01, "00", flagged, 'A',
         static_cast<u8>(compat_palette_per_checksum[4] & 0x7F)},
        {"duplicate with its letter", 0x01, "00", dup, dup_letter,
         static_cast<u8>(compat_palette_per_checksum[66] & 0x7F)},
        {"duplicate with another letter", 0x01, "00", dup, '#', 0},
        {"unknown checksum", 0x01, "00", 0x00, 0x00, 0},
    };
    for (const Case& c : cases) {
        std::vector<u8> rom = compat_rom(c.licensee, c.new_licensee, c.checksum, c.fourth);
        EXPECT_EQ(triple_for(rig, rom), c.triple) << c.name;
    }
    std::vector<u8> small = compat_rom(0x01, "00", plain, 'A');
    // The ROM is cut just before 0x14B, so the licensee byte itself is missing.
    small.resize(0x14B);
    EXPECT_EQ(triple_for(rig, small), 0) << "ROM shorter than its header";
}

TEST(PpuCompatPalette, ResetLoadsTheTripleFromTheLoadedRom) {
    Rig rig(Variant::Compat);
    ASSERT_TRUE(rig.ok());
    std::vector<u8> rom = compat_rom(0x01, "00", compat_title_checksums[7], 'Q');
    const u8 t = compat_palette_per_checksum[7] & 0x7F;
    // A nonzero triple lets the checks tell the ROM's choice from triple 0.
    ASSERT_NE(t, 0);
    ASSERT_TRUE(pz_context_load_rom(rig.ctx, rom.data(), rom.size()));
    pz_context_reset(rig.ctx, true);
    // Each palette is 8 bytes, 2 per colour, low byte first.
    auto word = [](const u8* ram, int p, int c) {
        return static_cast<u16>(ram[p * 8 + c * 2] | ram[p * 8 + c * 2 + 1] << 8);
    };
    for (int c = 0; c < 4; c++) {
        // Object palettes 0 and 1 come from the combination's first two offsets and background
        // palette 0 from its third. Background palette 1 stays zero.
        EXPECT_EQ(word(rig.ppu->obj_palette_ram, 0, c), compat_palette_words[compat_palette_combo_offsets[t][0] + c]);
        EXPECT_EQ(word(rig.ppu->obj_palette_ram, 1, c), compat_palette_words[compat_palette_combo_offsets[t][1] + c]);
        EXPECT_EQ(word(rig.ppu->bg_palette_ram, 0, c), compat_palette_words[compat_palette_combo_offsets[t][2] + c]);
        EXPECT_EQ(word(rig.ppu->bg_palette_ram, 1, c), 0);
    }
    // A background pixel of index 0 through BGP picks background palette colour 0.
    rig.w(0xFF47, 0xE4);
    // BGP 0xE4 keeps index 0 at shade 0, so the compat colour is background palette 0's first
    // word.
    EXPECT_EQ(draw_one(rig, 0, 0).colour, compat_palette_words[compat_palette_combo_offsets[t][2]]);
}

// ---------------------------------------------------------------- span path

TEST(PpuRender, SpanEqualsSinglePixels) {
    struct Case {
        Variant variant;
        u8 lcdc;
        u8 scx, scy, ly;
        u16 draw_x;
        bool window;
        u8 window_x, window_line;
        u32 n;
    };
    // The cases cover zero and odd scrolls, and scroll wrap from 250 and 200. They also include
    // LCDC bit 0 clear, window runs with and without an offset into the window, the native and
    // compat variants, and runs starting near the right edge.
    const Case cases[] = {
        {Variant::Mono, 0x91, 0, 0, 0, 0, false, 0, 0, 8},
        {Variant::Mono, 0x91, 3, 7, 9, 13, false, 0, 0, 3},
        {Variant::Mono, 0x81, 250, 200, 100, 40, false, 0, 0, 6},
        {Variant::Mono, 0x90, 1, 1, 1, 1, false, 0, 0, 7},
        {Variant::Mono, 0xF1, 0, 0, 50, 80, true, 0, 10, 8},
        {Variant::Mono, 0xB1, 5, 0, 60, 81, true, 5, 3, 3},
        {Variant::Native, 0x91, 4, 2, 33, 60, false, 0, 0, 4},
        {Variant::Native, 0xF0, 0, 0, 140, 152, true, 16, 7, 8},
        {Variant::Compat, 0x91, 6, 1, 77, 10, false, 0, 0, 2},
        {Variant::Native, 0x81, 1, 0, 143, 151, false, 0, 0, 8},
    };
    for (const Case& c : cases) {
        Rig a(c.variant), b(c.variant);
        ASSERT_TRUE(a.ok() && b.ok());
        u32 x = 99;
        // Both rigs get the same 0x4000 bytes from a fixed-seed linear congruential generator,
        // using the top byte of its state, so each case repeats exactly.
        for (u32 i = 0; i < 0x4000; i++) {
            x = x * 1664525u + 1013904223u;
            a.ctx->vram[i] = b.ctx->vram[i] = static_cast<u8>(x >> 24);
        }
        for (Rig* r : {&a, &b}) {
            mark_palette_ram(*r);
            r->w(0xFF40, c.lcdc);
            r->w(0xFF43, c.scx);
            r->w(0xFF42, c.scy);
            // BGP 0x2D sends indices 0-3 to shades 1, 3, 2 and 0. These are distinct, so shades
            // still identify indices.
            r->w(0xFF47, 0x2D);
            r->ppu->ly = c.ly;
            r->ppu->draw_x = c.draw_x;
            r->ppu->window_active = c.window;
            r->ppu->window_x = c.window_x;
            r->ppu->window_line = c.window_line;
        }
        // Rig a draws the n pixels with one span call and rig b one pixel at a time. same_line
        // then compares the whole line.
        ppu_render_background_span(a.ppu, a.ctx, c.n);
        draw_pixel_by_pixel(b, c.n, c.window);
        EXPECT_TRUE(same_line(a, b, c.ly)) << variant_name(c.variant) << " ly " << int(c.ly);
    }
}

namespace {

// The registers of one randomly chosen line, set alike in every rig that draws it.
struct LineRegs {
    u8 lcdc, scx, scy, bgp, ly, window_x, window_line;
    bool window;
    u16 draw_x;
};

// The line's registers are stored straight into the unit's state; only BGP goes through the bus.
void set_line(Rig& r, const LineRegs& l) {
    mark_palette_ram(r);
    r.w(0xFF47, l.bgp);
    r.ppu->lcdc = l.lcdc;
    r.ppu->scx = l.scx;
    r.ppu->scy = l.scy;
    r.ppu->ly = l.ly;
    r.ppu->draw_x = l.draw_x;
    r.ppu->window_active = l.window;
    r.ppu->window_x = l.window_x;
    r.ppu->window_line = l.window_line;
}

}  // namespace

// The background span across tiles against single pixels over random lines: random
// tiles, maps, attributes and palettes, background or window, any start and length.
TEST(PpuRender, BackgroundRunEqualsSinglePixelsOnRandomLines) {
    const Variant variants[] = {Variant::Mono, Variant::Native, Variant::Compat};
    u32 x = 0xB6;
    // This is the same generator as in SpanEqualsSinglePixels, seeded differently, and it returns
    // the top 24 bits of its state.
    auto next = [&x]() {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    for (int trial = 0; trial < 300; trial++) {
        const Variant variant = variants[trial % 3];
        Rig a(variant), b(variant);
        ASSERT_TRUE(a.ok() && b.ok());
        for (u32 i = 0; i < 0x4000; i++) a.ctx->vram[i] = b.ctx->vram[i] = static_cast<u8>(next());
        // Bit 7 of LCDC is always set; the other seven bits are random.
        const u8 lcdc = static_cast<u8>(0x80 | (next() & 0x7F));
        const u8 scx = static_cast<u8>(next()), scy = static_cast<u8>(next()), bgp = static_cast<u8>(next());
        const u8 ly = static_cast<u8>(next() % PZ_SCREEN_H);
        const bool window = next() & 1;
        const u8 window_x = static_cast<u8>(next()), window_line = static_cast<u8>(next());
        const u16 draw_x = static_cast<u16>(next() % PZ_SCREEN_W);
        // n runs from 1 to the pixels left in the line, so a run never passes the right edge;
        // draw_x at the last column gives n = 1.
        const u32 n = 1 + next() % (PZ_SCREEN_W - draw_x);
        const LineRegs line{lcdc, scx, scy, bgp, ly, window_x, window_line, window, draw_x};
        for (Rig* r : {&a, &b}) set_line(*r, line);
        ppu_render_background_span(a.ppu, a.ctx, n);
        draw_pixel_by_pixel(b, n, window);
        ASSERT_TRUE(same_line(a, b, ly)) << "trial " << trial << " " << variant_name(variant);
    }
}

// A run with objects against single pixels over random lines: random tiles, maps,
// attributes, palettes and OAM, up to ten selected objects anywhere around the run,
// both object heights and both priority orders, background and window.
TEST(PpuRender, ObjectRunEqualsSinglePixelsOnRandomLines) {
    const Variant variants[] = {Variant::Mono, Variant::Native, Variant::Compat};
    u32 x = 0x5EED;
    auto next = [&x]() {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    for (int trial = 0; trial < 600; trial++) {
        const Variant variant = variants[trial % 3];
        Rig a(variant), b(variant);
        ASSERT_TRUE(a.ok() && b.ok());
        for (u32 i = 0; i < 0x4000; i++) a.ctx->vram[i] = b.ctx->vram[i] = static_cast<u8>(next());
        // All 0xA0 OAM bytes are random, and the selected slots below index into them.
        for (u32 i = 0; i < 0xA0; i++) a.ctx->oam[i] = b.ctx->oam[i] = static_cast<u8>(next());
        const u8 lcdc = static_cast<u8>(0x80 | (next() & 0x7F));
        const u8 scx = static_cast<u8>(next()), scy = static_cast<u8>(next());
        const u8 ly = static_cast<u8>(next() % PZ_SCREEN_H);
        const bool window = next() & 1;
        const u8 window_x = static_cast<u8>(next()), window_line = static_cast<u8>(next());
        const u16 draw_x = static_cast<u16>(next() % 159);
        // Half the runs are at most 8 pixels long; the rest may reach the line's end.
        const u32 n = 1 + next() % ((next() & 1) ? 8 : PZ_SCREEN_W - draw_x);
        // Between zero and ten objects are selected. They are written directly below, the same
        // fields the ten-object test reads after selection.
        const u8 sprites = static_cast<u8>(next() % 11);
        const u8 height = (next() & 1) ? 16 : 8;
        const u8 opri = next() & 1;
        const u8 bgp = static_cast<u8>(next());
        u8 sx[10], sy[10], si[10];
        for (int i = 0; i < 10; i++) {
            sx[i] = static_cast<u8>(draw_x + next() % (n + 16));  // left edges from draw_x - 8 to past the end
            // The top edge, Y - 16, ranges from ly - height + 1 to ly, so every object covers line
            // ly.
            sy[i] = static_cast<u8>(ly + 16 - next() % height);
            // The OAM slots are random and may repeat.
            si[i] = static_cast<u8>(next() % 40);
        }
        const LineRegs line{lcdc, scx, scy, bgp, ly, window_x, window_line, window, draw_x};
        for (Rig* r : {&a, &b}) {
            set_line(*r, line);
            // OBP0 and OBP1 differ for every index, so picking the wrong object palette changes
            // the shade.
            r->w(0xFF48, 0x1B);
            r->w(0xFF49, 0xE4);
            r->ppu->sprites = sprites;
            r->ppu->sprite_height = height;
            r->ppu->opri = opri;
            std::memcpy(r->ppu->sprite_x, sx, 10);
            std::memcpy(r->ppu->sprite_y, sy, 10);
            std::memcpy(r->ppu->sprite_oam_index, si, 10);
        }
        ppu_render_run(a.ppu, a.ctx, n);
        draw_pixel_by_pixel(b, n, window);
        ASSERT_TRUE(same_line(a, b, ly)) << "trial " << trial << " " << variant_name(variant);
    }
}

// ---------------------------------------------------------------- a whole scene

namespace {

struct SceneObject {
    u8 y, x, tile, attr;
};

// Y and X are OAM-style: the model puts the top edge at Y - 16 and the left edge at X - 8.
// Attribute 0x80 puts an object behind the background, 0x40 flips it vertically, 0x20 flips it
// horizontally and 0x10 picks OBP1. The objects at X 60 and 62 overlap, and those at X 4 and X 160
// are cut at the edges.
const SceneObject kSceneObjects[] = {
    {40, 30, 2, 0x00}, {44, 34, 3, 0x80},  {60, 100, 2, 0x30}, {120, 90, 5, 0x40},
    {20, 4, 2, 0x10},  {80, 160, 3, 0x00}, {100, 60, 5, 0x20}, {100, 62, 2, 0x00},
};
constexpr u8 kScx = 13, kScy = 21, kWy = 96, kWx = 87, kBgp = 0xE4, kObp0 = 0xD2, kObp1 = 0x1B;

void build_scene(Rig& rig) {
    u8* v = rig.ctx->vram;
    for (u32 r = 0; r < 8; r++) {
        v[1 * 16 + r * 2] = (r & 1) ? 0x55 : 0xAA;  // checker of colours 1 and 2/3
        v[1 * 16 + r * 2 + 1] = (r & 2) ? 0xF0 : 0x0F;
        v[2 * 16 + r * 2] = static_cast<u8>(0x80 >> r);  // diagonal
        v[2 * 16 + r * 2 + 1] = static_cast<u8>(0xC0 >> r);
        v[3 * 16 + r * 2] = 0xFF;
        v[3 * 16 + r * 2 + 1] = 0xFF;
        bool edge = r == 0 || r == 7;
        v[4 * 16 + r * 2] = edge ? 0xFF : 0x81;  // a box
        v[4 * 16 + r * 2 + 1] = edge ? 0x00 : 0x81;
        v[5 * 16 + r * 2] = static_cast<u8>(0x0F << (r & 3));
        v[5 * 16 + r * 2 + 1] = static_cast<u8>(r * 37);
    }
    // The background map holds tiles 1-3 in diagonal stripes, given by (x + y) % 3 + 1. The window
    // map holds box tiles except at entry 1.
    for (u32 y = 0; y < 32; y++)
        for (u32 x = 0; x < 32; x++) v[0x1800 + y * 32 + x] = static_cast<u8>((x + y) % 3 + 1);
    rig.map_fill(0x1C00, 4);
    v[0x1C00 + 1] = 5;
    for (size_t i = 0; i < sizeof(kSceneObjects) / sizeof(kSceneObjects[0]); i++) {
        const SceneObject& o = kSceneObjects[i];
        rig.sprite(i, o.y, o.x, o.tile, o.attr);
    }
    rig.w(0xFF42, kScy);
    rig.w(0xFF43, kScx);
    rig.w(0xFF4A, kWy);
    rig.w(0xFF4B, kWx);
    rig.w(0xFF47, kBgp);
    rig.w(0xFF48, kObp0);
    rig.w(0xFF49, kObp1);
}

// Bit 7 - column is the leftmost pixel unless flipped. The low plane gives bit 0 of the index and
// the high plane bit 1. For example, row 0, column 0 of tile 2 reads bit 7 of 0x80 and of 0xC0,
// giving index 3.
u8 tile_pixel(const u8* vram, u32 data, u32 row, u32 column, bool hflip) {
    u32 bit = hflip ? column : 7 - column;
    return static_cast<u8>(((vram[data + row * 2] >> bit) & 1) | (((vram[data + row * 2 + 1] >> bit) & 1) << 1));
}

// Plain per-pixel model of a static monochrome scene, written without the unit's
// fetch machinery: window from WY on at columns >= WX - 7, 8x8 objects, first ten
// per line, smaller X first.
u8 expected_shade(const u8* vram, u32 x, u32 y) {
    u8 m;
    if (y >= kWy && x + 7 >= kWx) {
        u32 wx = x + 7 - kWx, wy = y - kWy;
        m = tile_pixel(vram, vram[0x1C00 + (wy / 8) * 32 + wx / 8] * 16u, wy % 8, wx % 8, false);
    } else {
        // The background wraps at 256 in both directions.
        u32 bx = (x + kScx) & 255, by = (y + kScy) & 255;
        m = tile_pixel(vram, vram[0x1800 + (by / 8) * 32 + bx / 8] * 16u, by % 8, bx % 8, false);
    }
    int best = -1, best_x = 1000;
    u8 best_index = 0;
    // selected counts each object on the line, whether or not it covers x, as the ten-per-line
    // limit counts them.
    int selected = 0;
    for (int i = 0; i < int(sizeof(kSceneObjects) / sizeof(kSceneObjects[0])) && selected < 10; i++) {
        const SceneObject& o = kSceneObjects[i];
        int top = o.y - 16;
        if (int(y) < top || int(y) >= top + 8) continue;
        selected++;
        int left = o.x - 8;
        if (int(x) < left || int(x) > left + 7) continue;
        u32 row = (o.attr & 0x40) ? 7 - (y - top) : y - top;
        u8 index = tile_pixel(vram, o.tile * 16u, row, x - left, o.attr & 0x20);
        // Transparent pixels drop out, and the >= test keeps the earlier object when X is equal.
        if (index == 0 || o.x >= best_x) continue;
        best = i;
        best_x = o.x;
        best_index = index;
    }
    // A behind-background object loses only to a nonzero background index.
    if (best >= 0 && !((kSceneObjects[best].attr & 0x80) && m != 0)) {
        u8 obp = (kSceneObjects[best].attr & 0x10) ? kObp1 : kObp0;
        return (obp >> (2 * best_index)) & 3;
    }
    return (kBgp >> (2 * m)) & 3;
}

}  // namespace

TEST(PpuScene, RenderedFrameMatchesTheModelAndItsHash) {
    Rig rig;
    ASSERT_TRUE(rig.ok());
    build_scene(rig);
    rig.lcd_restart(0xF3);
    rig.ctx->frame_done = 0;
    rig.tick(line_start(144));
    ASSERT_EQ(rig.ctx->frame_done, 1);

    int mismatches = 0;
    for (u32 y = 0; y < PZ_SCREEN_H; y++)
        for (u32 x = 0; x < PZ_SCREEN_W; x++) {
            u8 want = expected_shade(rig.ctx->vram, x, y);
            u8 got = rig.ppu->framebuffer[y * PZ_SCREEN_W + x];
            // Every mismatch is counted, but only the first ten are reported.
            if (want != got && mismatches++ < 10)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << int(got) << " != " << int(want);
            // Each ARGB pixel must be the conversion of the model shade's colour.
            if (rig.ppu->rgb_framebuffer[y * PZ_SCREEN_W + x] != ppu_rgb555_to_argb(ulm_palette_rgb555[want]) &&
                mismatches++ < 10)
                ADD_FAILURE() << "ARGB pixel (" << x << ", " << y << ")";
        }
    EXPECT_EQ(mismatches, 0);

    // The hash is chained: the ARGB buffer is hashed on from the shades' hash, so a change in
    // either buffer changes the pinned value.
    u64 h = fnv1a(rig.ppu->framebuffer, sizeof(rig.ppu->framebuffer));
    h = fnv1a(rig.ppu->rgb_framebuffer, sizeof(rig.ppu->rgb_framebuffer), h);
    EXPECT_EQ(h, 0x93983d62bd436bf9ull) << "hash 0x" << std::hex << h;
}

TEST(PpuScene, WindowCutAtTheLeftEdge) {
    // WX 3 and WX 0 start the window left of the screen, and WX 7 starts it exactly at column 0.
    for (u8 wx : {3, 7, 0}) {
        Rig rig;
        ASSERT_TRUE(rig.ok());
        // 0x0F in the low plane alone lights columns 4-7 with colour 1.
        for (u32 r = 0; r < 8; r++) rig.ctx->vram[4 * 16 + r * 2] = 0x0F;  // columns 4-7 colour 1
        rig.map_fill(0x1C00, 4);
        rig.w(0xFF47, 0xE4);
        rig.w(0xFF4A, 0);
        rig.w(0xFF4B, wx);
        // SCX 2 would shift the background, but the expected pattern ignores it, since the window
        // covers the screen from WY 0.
        rig.w(0xFF43, 2);
        rig.lcd_restart(0xF1);
        rig.tick(line_start(144));
        // The window's first visible column is 7 - WX (0 from WX 7 on).
        const u32 skip = wx < 7 ? 7u - wx : 0u;
        for (u32 col = 0; col < 24; col++) {
            // For WX 3 the skip is 4, so column 0 shows window column 4, which is lit. Column 4
            // shows window column 8, column 0 of the next tile, which is dark.
            u8 want = ((col + skip) & 7) >= 4 ? 1 : 0;
            ASSERT_EQ(rig.ppu->framebuffer[5 * PZ_SCREEN_W + col], want) << "WX " << int(wx) << " column " << col;
        }
        // window_line reaches 144, one for each line the window drew.
        EXPECT_EQ(rig.ppu->window_line, 144);
    }
}
