// Data mods: ROM patch files bound to one ROM image by size and SHA-256. The ROM copy
// is never changed; ROM reads of the bus and of DMA go through tevo_data_mod_read_rom.
#pragma once

#include "core/context.h"

enum PZDataModStatus : u32 {
    PZ_DATA_MOD_OK = 0,
    PZ_DATA_MOD_INVALID_ARGUMENT = 1,
    PZ_DATA_MOD_IO_ERROR = 2,
    PZ_DATA_MOD_INVALID_ARTIFACT = 3,
    PZ_DATA_MOD_ABI_MISMATCH = 4,
    PZ_DATA_MOD_ROM_MISMATCH = 5,
    PZ_DATA_MOD_SOURCE_MISMATCH = 6,
    PZ_DATA_MOD_OUT_OF_MEMORY = 7,
};

struct PZDataModEntry {
    u64 offset;
    u64 length;
    u8* replacement;  // owned, `length` bytes
};

struct PZDataMod {
    u8 opaque[32];
    u64 count;
    PZDataModEntry* entries;  // owned, ascending offsets, no overlap
};

// File layout facts.
constexpr size_t PZ_DATA_MOD_HEADER_SIZE = 92;
constexpr u32 PZ_DATA_MOD_ABI_VERSION = 1;
constexpr u32 PZ_DATA_MOD_MAX_ENTRIES = 4096;
constexpr u64 PZ_DATA_MOD_MAX_TOTAL_BYTES = 0x100000;

u32 tevo_data_mod_load_file(PZContext* ctx, const char* path);
void tevo_data_mod_unload(PZContext* ctx);
void destroy_state(PZDataMod* mod);
u64 tevo_data_mod_entry_count(const PZContext* ctx);
u8 tevo_data_mod_read_rom(const PZContext* ctx, u64 offset, bool raw);
const char* tevo_data_mod_status_string(u32 status);
void tevo_sha256(const u8* data, size_t length, u8 digest_out[32]);
