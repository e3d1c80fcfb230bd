// Data mods: ROM patch files bound to one ROM image by size and SHA-256.
#pragma once

#include "core/context.h"

u32 tevo_data_mod_load_file(PZContext* ctx, const char* path);
void tevo_data_mod_unload(PZContext* ctx);
u64 tevo_data_mod_entry_count(const PZContext* ctx);
u8 tevo_data_mod_read_rom(const PZContext* ctx, u64 offset, bool raw);
const char* tevo_data_mod_status_string(u32 status);
void tevo_sha256(const u8* data, size_t length, u8 digest_out[32]);
