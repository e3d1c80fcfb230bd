// Stand-in data mods: the raw ROM byte. Replaced by the data-mod work.
#include "state/data_mod.h"

u32 tevo_data_mod_load_file(PZContext*, const char*) { return 1; }
void tevo_data_mod_unload(PZContext* ctx) {
    if (ctx) ctx->data_mod = nullptr;
}
u64 tevo_data_mod_entry_count(const PZContext*) { return 0; }
u8 tevo_data_mod_read_rom(const PZContext* ctx, u64 offset, bool) {
    if (!ctx || !ctx->rom || offset >= ctx->rom_size) return 0xFF;
    return ctx->rom[offset];
}
const char* tevo_data_mod_status_string(u32) { return "unknown"; }
void tevo_sha256(const u8*, size_t, u8 digest_out[32]) {
    if (digest_out) std::memset(digest_out, 0, 32);
}
