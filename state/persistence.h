// Cartridge persistence: save id and ROM title, battery RAM and the clock record.
// The bytes travel through the platform callbacks of the context; the platform maps
// a save id to files.
#pragma once

#include "core/context.h"

// The clock file: 40 bytes, little-endian.
struct PZRtcPersistence {
    u32 magic;    // PZ_RTC_PERSISTENCE_MAGIC
    u32 version;  // 2 when written; 1 and 2 are read alike
    u64 saved_unix_time;
    u64 last_time;
    u8 s, m, h, dl, dh;
    u8 latched_s, latched_m, latched_h, latched_dl, latched_dh;
    u8 latch_state;
    u8 reserved[5];
};
static_assert(sizeof(PZRtcPersistence) == 40);
static_assert(offsetof(PZRtcPersistence, version) == 4);
static_assert(offsetof(PZRtcPersistence, saved_unix_time) == 8);
static_assert(offsetof(PZRtcPersistence, last_time) == 16);
static_assert(offsetof(PZRtcPersistence, s) == 24);
static_assert(offsetof(PZRtcPersistence, latched_s) == 29);
static_assert(offsetof(PZRtcPersistence, latch_state) == 34);

// Read big-endian this spells "PRTC"; stored little-endian the file starts "CTRP".
constexpr u32 PZ_RTC_PERSISTENCE_MAGIC = 0x50525443u;
constexpr u32 PZ_RTC_PERSISTENCE_VERSION = 2;
constexpr size_t PZ_RTC_PERSISTENCE_SIZE = 40;

void pz_context_set_save_id(PZContext* ctx, const char* text);
void pz_context_get_save_id(const PZContext* ctx, char out[64]);
void pz_context_get_rom_title(const PZContext* ctx, char out[17]);
bool pz_save_id_differs_from_legacy_title(const PZContext* ctx, const char* id);
void pz_context_try_load_battery_ram(PZContext* ctx);
void pz_context_try_load_rtc(PZContext* ctx);
void pz_rtc_advance_seconds(PZContext* ctx, u64 seconds);
bool pz_context_save_ram(PZContext* ctx);
// The automatic save a context makes at its end: battery RAM and the clock, when there is
// cartridge RAM and a save callback, or one line saying the save is suppressed when loading
// rejected the stored data. Done once: the save callbacks and the rejection mark are cleared,
// so destroying the context afterwards saves and says nothing more. False when a save failed.
bool pz_context_save_at_end(PZContext* ctx);
bool pz_context_save_battery_snapshot(PZContext* ctx, const u8* data, size_t size);

// Checks and unpacks a 40-byte clock record. A rejected record (wrong magic, version
// other than 1 or 2, null input) leaves *out and *version_out untouched.
bool tevo_decode_rtc_persistence(const u8* record, PZRtcPersistence* out, u32* version_out);
// Packs the context's clock into a version-2 record (40 bytes).
void tevo_encode_rtc_persistence(const PZContext* ctx, u8 record[40]);

// Cartridge-type classes of the header byte 0x147.
bool pz_cartridge_type_has_battery(u8 type);
bool pz_cartridge_type_has_rtc(u8 type);
