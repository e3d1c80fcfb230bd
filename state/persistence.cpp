// Stand-in persistence: nothing is loaded or saved. Replaced by the persistence work.
#include "state/persistence.h"

void pz_context_set_save_id(PZContext* ctx, const char* text) {
    if (!ctx) return;
    std::memset(ctx->save_id, 0, sizeof(ctx->save_id));
    if (text && *text) std::strncpy(ctx->save_id, text, sizeof(ctx->save_id) - 1);
}
void pz_context_get_save_id(const PZContext* ctx, char out[64]) {
    std::memset(out, 0, 64);
    if (ctx) std::memcpy(out, ctx->save_id, 63);
}
void pz_context_get_rom_title(const PZContext*, char out[17]) { std::memset(out, 0, 17); }
bool pz_save_id_differs_from_legacy_title(const PZContext*, const char*) { return false; }
void pz_context_try_load_battery_ram(PZContext*) {}
void pz_context_try_load_rtc(PZContext*) {}
void pz_rtc_advance_seconds(PZContext*, u64) {}
bool pz_context_save_ram(PZContext*) { return true; }
bool pz_context_save_battery_snapshot(PZContext*, const u8*, size_t) { return true; }
