// The guest's 16-bit address space: ROM through the mapper, VRAM, cartridge RAM and
// clock, work RAM and echo, OAM, I/O registers, HRAM and IE.
#pragma once

#include "core/context.h"

enum PZMapperKind : u8 {
    PZ_MAPPER_ROM_ONLY,
    PZ_MAPPER_MODE_SELECT,
    PZ_MAPPER_NIBBLE_RAM,
    PZ_MAPPER_CLOCK_BANKED,
    PZ_MAPPER_WIDE_BANK,
    PZ_MAPPER_PLAIN,
};

PZMapperKind pz_mapper_kind(u8 mbc_type);

u8 tevo_read8_impl(PZContext* ctx, u16 addr, bool oam_bug);
void tevo_write8_impl(PZContext* ctx, u16 addr, u8 value, bool oam_bug);
u8 pz_read8(PZContext* ctx, u16 addr);
void pz_write8(PZContext* ctx, u16 addr, u8 value);
u16 pz_read16(PZContext* ctx, u16 addr);
void pz_write16(PZContext* ctx, u16 addr, u16 value);
u16 pz_resolve_rom_bank(const PZContext* ctx, u16 addr);
bool pz_resolve_rom_offset(const PZContext* ctx, u16 addr, u64* offset_out);
bool pz_ppu_blocks_cpu_oam_write(const PZContext* ctx);
