// The guest's 16-bit address space: ROM through the mapper, VRAM, cartridge RAM and
// clock, work RAM and echo, OAM, I/O registers, HRAM and IE.
// No access fails: anything that maps to nothing reads 0xFF and ignores writes.
#pragma once

#include "core/context.h"

// Cartridge mapper families, chosen by the cartridge-type byte (header 0x147).
enum PZMapperKind : u8 {
    PZ_MAPPER_ROM_ONLY,      // 0x00, 0x08, 0x09: fixed banks
    PZ_MAPPER_MODE_SELECT,   // 0x01-0x03: 5+2 bank bits, banking mode, multi-game variant
    PZ_MAPPER_NIBBLE_RAM,    // 0x05-0x06: 4-bit bank, 512 four-bit RAM cells
    PZ_MAPPER_CLOCK_BANKED,  // 0x0F-0x13: 7-bit bank, clock registers and latch
    PZ_MAPPER_WIDE_BANK,     // 0x19-0x1E: 9-bit bank (bank 0 allowed), 4-bit RAM bank
    PZ_MAPPER_PLAIN,         // every other type: 5-bit bank at 2000-3FFF
};

PZMapperKind pz_mapper_kind(u8 mbc_type);

// With oam_bug an access to FE00-FEFF also raises the OAM-corruption hook; the timed
// operations pass false because they raise it themselves.
u8 tevo_read8_impl(PZContext* ctx, u16 addr, bool oam_bug);
void tevo_write8_impl(PZContext* ctx, u16 addr, u8 value, bool oam_bug);
u8 pz_read8(PZContext* ctx, u16 addr);
void pz_write8(PZContext* ctx, u16 addr, u8 value);
// Low byte first; FFFF + 1 wraps to 0000.
u16 pz_read16(PZContext* ctx, u16 addr);
void pz_write16(PZContext* ctx, u16 addr, u16 value);
// The ROM bank the mapper shows at addr (modulo the ROM's bank count); 0 for a null
// context, for addr >= 8000 and for a ROM without a whole bank.
u16 pz_resolve_rom_bank(const PZContext* ctx, u16 addr);
// (addr & 0x3FFF) | bank << 14, when that lies inside the ROM image.
bool pz_resolve_rom_offset(const PZContext* ctx, u16 addr, u64* offset_out);
// What a read of A000-BFFF gives as the mapper shows cartridge RAM now (disabled, a
// clock register or RAM), without side effects.
u8 pz_cartridge_ram_read(const PZContext* ctx, u16 addr);
// The picture unit refuses CPU writes to OAM in its current mode.
bool pz_ppu_blocks_cpu_oam_write(const PZContext* ctx);
