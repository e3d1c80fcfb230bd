// Palettes of the picture unit: the fixed monochrome shades, the compatibility
// palettes that the colour model gives a monochrome cartridge, and the fills a reset
// leaves in the framebuffers and palette RAM.
#include "video/ppu.h"

// Monochrome shades 0 (lightest) to 3, RGB555.
const u16 ulm_palette_rgb555[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};

// Thirty-two four-colour ramps, lightest first, RGB555. A triple below names a ramp
// by the offset of its first word.
const u16 compat_palette_words[128] = {
    0x6BDD, 0x3712, 0x25E9, 0x0CA2,  //  0 meadow
    0x6BBF, 0x2E5D, 0x18F5, 0x0846,  //  1 ember
    0x7FBB, 0x72CF, 0x4D65, 0x1C61,  //  2 lagoon
    0x77BD, 0x5AB5, 0x356B, 0x1063,  //  3 slate
    0x7B9E, 0x6238, 0x40ED, 0x1844,  //  4 plum
    0x6FDF, 0x42FA, 0x25B1, 0x0C86,  //  5 sand
    0x77FC, 0x5B70, 0x3625, 0x14C1,  //  6 mint
    0x779F, 0x565D, 0x3135, 0x1047,  //  7 rose
    0x6BDF, 0x2F5E, 0x15F7, 0x08A9,  //  8 honey
    0x7BDB, 0x62ED, 0x3D85, 0x1481,  //  9 tide
    0x63BB, 0x32D1, 0x1DA7, 0x0882,  // 10 forest
    0x6B9E, 0x323A, 0x1930, 0x0845,  // 11 rust
    0x7FBD, 0x72B6, 0x556C, 0x1C64,  // 12 lavender
    0x6B9E, 0x3E57, 0x1D2D, 0x0865,  // 13 cocoa
    0x6FBF, 0x46BF, 0x2978, 0x1069,  // 14 coral
    0x7BBC, 0x5EB2, 0x398A, 0x1463,  // 15 steel
    0x6BFE, 0x2F97, 0x166C, 0x08E4,  // 16 lime
    0x77BF, 0x3DFD, 0x1895, 0x0826,  // 17 cherry
    0x7BBA, 0x6EAB, 0x4944, 0x1C41,  // 18 ocean
    0x6BBD, 0x36D6, 0x1DAD, 0x0884,  // 19 olive
    0x73DF, 0x4B1E, 0x29F8, 0x10AA,  // 20 peach
    0x7FDE, 0x7757, 0x5E2D, 0x24A4,  // 21 ice
    0x6BBB, 0x42D3, 0x25AB, 0x0C83,  // 22 moss
    0x7B9E, 0x59FB, 0x34B1, 0x1025,  // 23 berry
    0x6FDF, 0x2AFE, 0x09B6, 0x0487,  // 24 amber
    0x77DB, 0x4B0D, 0x2DE4, 0x10A1,  // 25 jade
    0x6B7E, 0x4E38, 0x3D2C, 0x1443,  // 26 dusk
    0x7BDE, 0x5B18, 0x35CF, 0x1084,  // 27 paper
    0x7FFC, 0x736C, 0x4E02, 0x1CA1,  // 28 glacier
    0x73BF, 0x2E1E, 0x10D7, 0x0447,  // 29 tomato
    0x7F9D, 0x6E15, 0x48CB, 0x1843,  // 30 grape
    0x6FBE, 0x4695, 0x254C, 0x0863,  // 31 hearth
};
// Triples of word offsets: object palette 0, object palette 1, background palette 0.
// Triple 0 is the default for cartridges the title table does not know.
const u8 compat_palette_combo_offsets[51][3] = {
    {4, 8, 0}, {40, 72, 4}, {68, 124, 8}, {96, 48, 12},
    {124, 100, 16}, {24, 32, 20}, {52, 76, 24}, {80, 0, 28},
    {108, 52, 32}, {8, 104, 36}, {36, 28, 40}, {64, 80, 44},
    {92, 4, 48}, {120, 56, 52}, {20, 108, 56}, {48, 32, 60},
    {76, 84, 64}, {104, 8, 68}, {4, 60, 72}, {32, 112, 76},
    {60, 36, 80}, {88, 96, 84}, {116, 12, 88}, {16, 64, 92},
    {44, 116, 96}, {72, 40, 100}, {100, 92, 104}, {0, 16, 108},
    {28, 68, 112}, {56, 120, 116}, {84, 44, 120}, {112, 96, 124},
    {32, 56, 0}, {60, 108, 4}, {88, 32, 8}, {116, 84, 12},
    {20, 8, 16}, {44, 60, 20}, {72, 112, 24}, {100, 36, 28},
    {0, 88, 32}, {28, 12, 36}, {56, 64, 40}, {84, 116, 44},
    {112, 40, 48}, {12, 92, 52}, {40, 16, 56}, {68, 76, 60},
    {96, 120, 64}, {124, 44, 68}, {24, 96, 72},
};
// Title checksums (sum of the 16 title bytes). Entries 65-93 share checksums and are
// told apart by the title's fourth byte (the letters below, entry i at i - 65).
const u8 compat_title_checksums[94] = {
    0x0B, 0x30, 0x55, 0x7A, 0x9F, 0xC4, 0xE9, 0x0E, 0x33, 0x58, 0x7D, 0xA2,
    0xC7, 0xEC, 0x11, 0x36, 0x5B, 0x80, 0xA5, 0xCA, 0xEF, 0x14, 0x39, 0x5E,
    0x83, 0xA8, 0xCD, 0xF2, 0x17, 0x3C, 0x61, 0x86, 0xAB, 0xD0, 0xF5, 0x1A,
    0x3F, 0x64, 0x89, 0xAE, 0xD3, 0xF8, 0x1D, 0x42, 0x67, 0x8C, 0xB1, 0xD6,
    0xFB, 0x20, 0x45, 0x6A, 0x8F, 0xB4, 0xD9, 0xFE, 0x23, 0x48, 0x6D, 0x92,
    0xB7, 0xDC, 0x01, 0x26, 0x4B, 0x06, 0x06, 0x15, 0x15, 0x15, 0x25, 0x25,
    0x32, 0x32, 0x43, 0x43, 0x43, 0x51, 0x51, 0x60, 0x60, 0x70, 0x70, 0x70,
    0x7C, 0x7C, 0x8D, 0x8D, 0x9A, 0x9A, 0xA9, 0xA9, 0xB9, 0xB9,
};
const u8 compat_dup_fourth_letters[29] = {
    'B', 'E', 'G', 'J', 'M', 'L', 'O', 'Q', 'T', 'V', 'Y', 'B', 'A', 'D', 'F',
    'I', 'K', 'N', 'Q', 'P', 'S', 'U', 'X', 'Z', 'C', 'E', 'H', 'J', 'M',
};
// Triple number per title entry in bits 0-6; bit 7 carries nothing here.
const u8 compat_palette_per_checksum[94] = {
    0x07, 0x1A, 0x2D, 0x0D, 0xA0, 0x00, 0x13, 0x26, 0x06, 0x19, 0x2C, 0x0C,
    0x1F, 0xB2, 0x12, 0x25, 0x05, 0x18, 0x2B, 0x0B, 0x1E, 0x31, 0x91, 0x24,
    0x04, 0x17, 0x2A, 0x0A, 0x1D, 0x30, 0x10, 0xA3, 0x03, 0x16, 0x29, 0x09,
    0x1C, 0x2F, 0x0F, 0x22, 0x82, 0x15, 0x28, 0x08, 0x1B, 0x2E, 0x0E, 0x21,
    0x01, 0x94, 0x27, 0x07, 0x1A, 0x2D, 0x0D, 0x20, 0x00, 0x13, 0xA6, 0x06,
    0x19, 0x2C, 0x0C, 0x1F, 0x32, 0x12, 0x25, 0x85, 0x18, 0x2B, 0x0B, 0x1E,
    0x31, 0x11, 0x24, 0x04, 0x97, 0x2A, 0x0A, 0x1D, 0x30, 0x10, 0x23, 0x03,
    0x16, 0xA9, 0x09, 0x1C, 0x2F, 0x0F, 0x22, 0x02, 0x15, 0x28,
};

namespace {

void fill_palette_ram(u8* ram, u16 word) {
    for (int i = 0; i < 32; i++) {
        ram[i * 2] = static_cast<u8>(word);
        ram[i * 2 + 1] = static_cast<u8>(word >> 8);
    }
}

void load_palette(u8* ram, int palette, u8 word_offset) {
    for (int c = 0; c < 4; c++) {
        u16 w = compat_palette_words[(word_offset + c) & 127];
        ram[palette * 8 + c * 2] = static_cast<u8>(w);
        ram[palette * 8 + c * 2 + 1] = static_cast<u8>(w >> 8);
    }
}

}  // namespace

u8 ppu_compat_palette_triple(const PZContext* ctx) {
    if (!ctx || !ctx->rom || ctx->rom_size < 0x14C) return 0;
    const u8* rom = ctx->rom;
    u8 licensee = rom[0x14B];
    bool known = licensee == 0x01 || (licensee == 0x33 && rom[0x144] == 0x30 && rom[0x145] == 0x31);
    if (!known) return 0;
    u8 sum = 0;
    for (u32 a = 0x134; a <= 0x143; a++) sum = static_cast<u8>(sum + rom[a]);
    for (int i = 0; i < 94; i++) {
        if (compat_title_checksums[i] != sum) continue;
        if (i >= 65 && compat_dup_fourth_letters[i - 65] != rom[0x137]) continue;
        u8 t = compat_palette_per_checksum[i] & 0x7F;
        return t < 51 ? t : 0;
    }
    return 0;
}

void ppu_reset_palettes_and_framebuffers(PZPpuState* ppu, const PZContext* ctx) {
    std::memset(ppu->framebuffer, 0, sizeof(ppu->framebuffer));
    PZPpuVariant variant = ppu_variant(ctx);
    if (variant == PZ_PPU_COLOUR_NATIVE) {
        for (u16& w : ppu->color_framebuffer) w = 0x7FFF;
        for (u32& w : ppu->rgb_framebuffer) w = 0xFFFFFFFF;
        fill_palette_ram(ppu->bg_palette_ram, 0x7FFF);
        fill_palette_ram(ppu->obj_palette_ram, 0x7FFF);
        return;
    }
    // Monochrome and compatibility share the blank picture; this ARGB fill is the
    // host's blank colour, not the conversion of shade 0.
    for (u16& w : ppu->color_framebuffer) w = 0x67DC;
    for (u32& w : ppu->rgb_framebuffer) w = 0xFFE0F8D0;
    std::memset(ppu->bg_palette_ram, 0, sizeof(ppu->bg_palette_ram));
    std::memset(ppu->obj_palette_ram, 0, sizeof(ppu->obj_palette_ram));
    if (variant == PZ_PPU_COLOUR_COMPAT) {
        const u8* triple = compat_palette_combo_offsets[ppu_compat_palette_triple(ctx)];
        load_palette(ppu->obj_palette_ram, 0, triple[0]);
        load_palette(ppu->obj_palette_ram, 1, triple[1]);
        load_palette(ppu->bg_palette_ram, 0, triple[2]);
    }
}
