// Cartridge persistence: save id and ROM title, battery RAM and the clock record.
#pragma once

#include "core/context.h"

void pz_context_set_save_id(PZContext* ctx, const char* text);
void pz_context_get_save_id(const PZContext* ctx, char out[64]);
void pz_context_get_rom_title(const PZContext* ctx, char out[17]);
bool pz_save_id_differs_from_legacy_title(const PZContext* ctx, const char* id);
void pz_context_try_load_battery_ram(PZContext* ctx);
void pz_context_try_load_rtc(PZContext* ctx);
void pz_rtc_advance_seconds(PZContext* ctx, u64 seconds);
bool pz_context_save_ram(PZContext* ctx);
bool pz_context_save_battery_snapshot(PZContext* ctx, const u8* data, size_t size);
