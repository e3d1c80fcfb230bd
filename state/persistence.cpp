// Cartridge persistence: which name battery RAM and clock data are stored under, when
// they are loaded and saved, the clock record, and the clock's catch-up after a load.
#include "state/persistence.h"

#include <cinttypes>
#include <ctime>

namespace {

// The title is the 16 header bytes from 0x134 through 0x143, so 0x144 (kMinRomForTitle) is the
// smallest ROM that holds all of them; in the same way 0x148 (kMinRomForType) is the first size
// that covers the type byte at 0x147.
constexpr size_t kTitleStart = 0x134;
constexpr size_t kTitleLength = 16;
constexpr size_t kTypeOffset = 0x147;
constexpr u64 kMinRomForTitle = 0x144;
constexpr u64 kMinRomForLoad = 0x14A;
constexpr u64 kMinRomForType = 0x148;

// The loop starts at the last byte and shifts each earlier byte in below it, so p[0] ends up as
// the lowest byte; p must have 8 readable bytes.
u64 read_u64_le(const u8* p) {
    u64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

u32 read_u32_le(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

void write_u64_le(u8* p, u64 v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

void write_u32_le(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// Both the pointer and the length are checked, so a null ROM with a nonzero size still fails.
bool has_header(const PZContext* ctx, u64 min_size) {
    return ctx->rom && ctx->rom_size >= min_size;
}

// Wall-clock seconds for the clock record: the configured override when set, else the
// system time; anything at or below zero counts as 0 ("unknown").
u64 wall_clock_now(const PZContext* ctx) {
    i64 now;
    // Only the exact value 1 selects the override; any other flag value falls back to the system
    // time.
    if (ctx->config.has_rtc_unix_time == 1) {
        now = static_cast<i64>(ctx->config.rtc_unix_time);
    } else {
        now = static_cast<i64>(std::time(nullptr));
    }
    // A time before the epoch and a failed std::time (which returns -1) both become 0, the value
    // the loader treats as "no saved time".
    return now > 0 ? static_cast<u64>(now) : 0;
}

}  // namespace

// Battery RAM loading is skipped for every type not listed here; pz_context_save_ram does not
// consult this list.
bool pz_cartridge_type_has_battery(u8 type) {
    switch (type) {
        case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
        case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFF:
            return true;
        default:
            return false;
    }
}

// Both clock types are also in the battery list, so a clock cartridge loads its battery RAM as
// well as its clock record.
bool pz_cartridge_type_has_rtc(u8 type) { return type == 0x0F || type == 0x10; }

void pz_context_set_save_id(PZContext* ctx, const char* text) {
    if (!ctx) return;
    // Clearing first means a null or empty text leaves the id all zeros, which
    // pz_context_get_save_id reads as "no id" and replaces with the ROM title.
    std::memset(ctx->save_id, 0, sizeof(ctx->save_id));
    if (text && *text) {
        // Longer text is cut at 63 bytes, so the last byte of save_id always stays a terminator.
        size_t n = strnlen(text, sizeof(ctx->save_id) - 1);
        std::memcpy(ctx->save_id, text, n);
    }
}

void pz_context_get_rom_title(const PZContext* ctx, char out[17]) {
    if (!out) return;
    std::memset(out, 0, 17);
    if (ctx && has_header(ctx, kMinRomForTitle)) {
        for (size_t i = 0; i < kTitleLength; ++i) {
            u8 b = ctx->rom[kTitleStart + i];
            // Any byte outside printable ASCII becomes NUL, so the title read as a string ends at
            // the first such byte; out[16] is never written and stays the terminator.
            out[i] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '\0';
        }
    }
    // A null context, a ROM too short for the title, or a title whose first byte is not printable
    // all give "UNKNOWN_GAME" (12 characters, the rest zero).
    if (out[0] == '\0') {
        std::memset(out, 0, 17);
        std::memcpy(out, "UNKNOWN_GAME", 12);
    }
}

void pz_context_get_save_id(const PZContext* ctx, char out[64]) {
    if (!out) return;
    std::memset(out, 0, 64);
    // A null context gives an empty string, not the fallback title.
    if (!ctx) return;
    if (ctx->save_id[0] != '\0') {
        // save_id may come from a savestate; never read past its 64 bytes.
        std::memcpy(out, ctx->save_id, strnlen(ctx->save_id, 63));
        return;
    }
    char title[17];
    pz_context_get_rom_title(ctx, title);
    // All 17 bytes, terminator included, go into the already zeroed 64-byte buffer.
    std::memcpy(out, title, sizeof(title));
}

bool pz_save_id_differs_from_legacy_title(const PZContext* ctx, const char* id) {
    char title[17];
    pz_context_get_rom_title(ctx, title);
    // A null id is compared as the empty string, which never equals the title because the title is
    // never empty.
    return std::strcmp(id ? id : "", title) != 0;
}

// A second attempt under the ROM title applies only when an explicit save id is set
// and names something other than the title (files written by older builds).
static bool title_retry_applies(const PZContext* ctx) {
    // Without an explicit id the first attempt already used the title, so a second attempt would
    // only repeat it.
    if (ctx->save_id[0] == '\0') return false;
    char id[64];
    pz_context_get_save_id(ctx, id);
    return pz_save_id_differs_from_legacy_title(ctx, id);
}

void pz_context_try_load_battery_ram(PZContext* ctx) {
    // Every precondition fails without a message: no header, no cartridge RAM, no load callback,
    // or a cartridge type without a battery.
    if (!ctx || !has_header(ctx, kMinRomForLoad)) return;
    if (!ctx->eram || ctx->eram_size == 0 || !ctx->callbacks.load_battery_ram) return;
    if (!pz_cartridge_type_has_battery(ctx->rom[kTypeOffset])) return;

    char id[64];
    pz_context_get_save_id(ctx, id);
    // The callback writes straight into eram, using the full eram_size.
    if (ctx->callbacks.load_battery_ram(ctx, id, ctx->eram, static_cast<size_t>(ctx->eram_size))) {
        std::printf("[TEVO] Loaded battery RAM for '%s'\n", id);
        return;
    }
    // A failed second attempt is not reported; the context keeps running with whatever eram holds.
    if (!title_retry_applies(ctx)) return;
    char title[17];
    pz_context_get_rom_title(ctx, title);
    if (ctx->callbacks.load_battery_ram(ctx, title, ctx->eram, static_cast<size_t>(ctx->eram_size))) {
        std::printf("[TEVO] Loaded battery RAM for '%s' via legacy title fallback\n", title);
    }
}

bool tevo_decode_rtc_persistence(const u8* record, PZRtcPersistence* out, u32* version_out) {
    if (!record) return false;
    const u32 magic = read_u32_le(record);
    const u32 version = read_u32_le(record + 4);
    // Both words are read before out is touched, so a rejected record changes nothing.
    if (magic != PZ_RTC_PERSISTENCE_MAGIC || (version != 1 && version != 2)) return false;
    if (out) {
        // Zeroing first leaves the reserved bytes and any padding of *out at zero.
        std::memset(out, 0, sizeof(*out));
        out->magic = magic;
        out->version = version;
        out->saved_unix_time = read_u64_le(record + 8);
        out->last_time = read_u64_le(record + 16);
        out->s = record[24];
        out->m = record[25];
        out->h = record[26];
        out->dl = record[27];
        out->dh = record[28];
        out->latched_s = record[29];
        out->latched_m = record[30];
        out->latched_h = record[31];
        out->latched_dl = record[32];
        out->latched_dh = record[33];
        out->latch_state = record[34];
    }
    if (version_out) *version_out = version;
    return true;
}

void tevo_encode_rtc_persistence(const PZContext* ctx, u8 record[40]) {
    // Clearing first leaves the five bytes after the latch state (35 to 39) at zero.
    std::memset(record, 0, PZ_RTC_PERSISTENCE_SIZE);
    write_u32_le(record, PZ_RTC_PERSISTENCE_MAGIC);
    write_u32_le(record + 4, PZ_RTC_PERSISTENCE_VERSION);
    // An unknown wall clock is written as 0, which makes the next load skip the catch-up.
    write_u64_le(record + 8, wall_clock_now(ctx));
    write_u64_le(record + 16, ctx->rtc.last_time);
    const PZRtcState& r = ctx->rtc;
    // The 11 registers fill bytes 24 to 34 in the same order the decoder reads them back.
    const u8 regs[11] = {r.s, r.m, r.h, r.dl, r.dh, r.latched_s, r.latched_m,
                         r.latched_h, r.latched_dl, r.latched_dh, r.latch_state};
    std::memcpy(record + 24, regs, sizeof(regs));
}

void pz_context_try_load_rtc(PZContext* ctx) {
    if (!ctx || !has_header(ctx, kMinRomForLoad) || !ctx->callbacks.load_rtc_data) return;
    if (!pz_cartridge_type_has_rtc(ctx->rom[kTypeOffset])) return;
    if (ctx->config.ignore_rtc_persistence == 1) {
        std::printf("[TEVO] RTC persistence load explicitly ignored\n");
        return;
    }

    char id[64];
    pz_context_get_save_id(ctx, id);
    char title[17];
    pz_context_get_rom_title(ctx, title);

    // Zero-initialised so a callback that fills fewer bytes leaves the rest at zero.
    u8 record[PZ_RTC_PERSISTENCE_SIZE] = {};
    const char* loaded_under = id;
    bool via_title = false;
    if (!ctx->callbacks.load_rtc_data(ctx, id, record, sizeof(record))) {
        if (!title_retry_applies(ctx)) return;
        // Cleared again so no bytes from the failed first read mix into the retry.
        std::memset(record, 0, sizeof(record));
        if (!ctx->callbacks.load_rtc_data(ctx, title, record, sizeof(record))) return;
        loaded_under = title;
        via_title = true;
    }

    PZRtcPersistence rec;
    u32 version = 0;
    if (!tevo_decode_rtc_persistence(record, &rec, &version)) {
        // The mark makes pz_context_save_at_end skip its save, so the rejected file is not
        // overwritten by a fresh record.
        ctx->persistence_rejected = 1;
        std::fprintf(stderr,
                     "[TEVO] Rejected RTC data for '%s': unsupported magic or version; automatic "
                     "persistence overwrite suppressed\n",
                     loaded_under);
        return;
    }

    PZRtcState& r = ctx->rtc;
    r.s = rec.s;
    r.m = rec.m;
    r.h = rec.h;
    r.dl = rec.dl;
    r.dh = rec.dh;
    r.latched_s = rec.latched_s;
    r.latched_m = rec.latched_m;
    r.latched_h = rec.latched_h;
    r.latched_dl = rec.latched_dl;
    r.latched_dh = rec.latched_dh;
    r.latch_state = rec.latch_state;
    // Bit 0x40 of dh is the halt bit, as pz_rtc_advance_seconds also treats it; a halted clock is
    // inactive and gets no catch-up.
    r.active = (rec.dh & 0x40) == 0;
    // The clock counts toward its next second in fewer than 2^22 system cycles.
    r.last_time = rec.last_time & 0x3FFFFFu;

    const u64 now = wall_clock_now(ctx);
    // Catch-up needs both times known, a running clock, and time that moved forward; a wall clock
    // set back leaves the registers as stored. Example: saved 1000, now 1090, so 90 seconds are
    // added.
    if (rec.saved_unix_time != 0 && now != 0 && r.active && now > rec.saved_unix_time) {
        pz_rtc_advance_seconds(ctx, now - rec.saved_unix_time);
    }

    if (via_title) {
        std::printf("[TEVO] Loaded RTC data for '%s' via legacy title fallback\n", title);
    } else {
        std::printf("[TEVO] Loaded RTC data for '%s' (serialization v%u)\n", id, version);
    }
}

void pz_rtc_advance_seconds(PZContext* ctx, u64 seconds) {
    if (!ctx || seconds == 0) return;
    PZRtcState& r = ctx->rtc;
    // Split every sum so that no step can wrap, whatever the stored register values:
    // (x + n) / 60 == n / 60 + (x + n % 60) / 60 for x < 2^8.
    u64 low = r.s + seconds % 60;
    // Example: s = 58 and seconds = 3 give low = 61 and carry = 0 + 1 = 1, so s becomes 1 and the
    // minutes go up by one.
    u64 carry = seconds / 60 + low / 60;
    r.s = static_cast<u8>(low % 60);

    u64 total = r.m + carry;  // carry < 2^59: no wrap
    r.m = static_cast<u8>(total % 60);
    total = r.h + total / 60;
    r.h = static_cast<u8>(total % 24);

    // The day counter is 9 bits, with bit 0 of dh above dl. Example: 511 days plus 1 gives 512,
    // which is stored as 0 with the carry bit 0x80 set. Once set, the carry bit stays set here.
    const u64 days = ((static_cast<u64>(r.dh & 1) << 8) | r.dl) + total / 24;
    // The registers advance even when the halt bit is set; only active follows it, and the bit
    // itself is kept.
    const bool halted = (r.dh & 0x40) != 0;
    const bool carry_set = (r.dh & 0x80) != 0 || days >= 512;
    r.dl = static_cast<u8>(days & 0xFF);
    r.dh = static_cast<u8>(((days >> 8) & 1) | (halted ? 0x40 : 0) | (carry_set ? 0x80 : 0));
    r.active = halted ? 0 : 1;

    // After every advance the latched copies are overwritten to equal the live registers.
    r.latched_s = r.s;
    r.latched_m = r.m;
    r.latched_h = r.h;
    r.latched_dl = r.dl;
    r.latched_dh = r.dh;
}

bool pz_context_save_battery_snapshot(PZContext* ctx, const u8* data, size_t size) {
    // The snapshot must be exactly eram_size bytes long; any other size is refused before the
    // callback runs.
    if (!ctx || !data || size != ctx->eram_size || !ctx->callbacks.save_battery_ram) return false;
    char id[64];
    pz_context_get_save_id(ctx, id);
    if (ctx->callbacks.save_battery_ram(ctx, id, data, size)) {
        std::printf("[TEVO] Saved battery RAM for '%s'\n", id);
        return true;
    }
    std::printf("[TEVO] Failed to save battery RAM for '%s'\n", id);
    return false;
}

bool pz_context_save_ram(PZContext* ctx) {
    if (!ctx || !ctx->eram || ctx->eram_size == 0) return false;
    // Battery RAM is saved for every cartridge type here. The clock is still attempted when this
    // save fails.
    const bool battery_ok =
        pz_context_save_battery_snapshot(ctx, ctx->eram, static_cast<size_t>(ctx->eram_size));

    bool clock_ok = true;
    if (has_header(ctx, kMinRomForType) && pz_cartridge_type_has_rtc(ctx->rom[kTypeOffset])) {
        // A clock cartridge whose ROM is too short for loading, or a context with no clock
        // callback, counts as a failed save; cartridges without a clock leave clock_ok true.
        if (ctx->rom_size < kMinRomForLoad || !ctx->callbacks.save_rtc_data) {
            clock_ok = false;
        } else {
            char id[64];
            pz_context_get_save_id(ctx, id);
            u8 record[PZ_RTC_PERSISTENCE_SIZE];
            tevo_encode_rtc_persistence(ctx, record);
            clock_ok = ctx->callbacks.save_rtc_data(ctx, id, record, sizeof(record));
            if (clock_ok) {
                std::printf("[TEVO] Saved RTC data for '%s' (serialization v%u)\n", id,
                            PZ_RTC_PERSISTENCE_VERSION);
            } else {
                std::printf("[TEVO] Failed to save RTC data for '%s'\n", id);
            }
        }
    }
    return battery_ok && clock_ok;
}

bool pz_context_save_at_end(PZContext* ctx) {
    // A null context counts as success.
    if (!ctx) return true;
    bool ok = true;
    // Without cartridge RAM or a battery callback nothing is saved and true is returned; the clock
    // is not saved on its own either.
    if (ctx->eram && ctx->eram_size && ctx->callbacks.save_battery_ram && !ctx->persistence_rejected) {
        ok = pz_context_save_ram(ctx);
    } else if (ctx->persistence_rejected) {
        std::fprintf(stderr,
                     "[TEVO] Automatic persistence save suppressed because persisted data was rejected during load\n");
    }
    // These are cleared on every path, so a later call finds no callbacks and saves nothing.
    ctx->callbacks.save_battery_ram = nullptr;
    ctx->callbacks.save_rtc_data = nullptr;
    ctx->persistence_rejected = 0;
    return ok;
}
