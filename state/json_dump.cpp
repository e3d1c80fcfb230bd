// The JSON state dump, printed with a fixed layout and key order so that dumps of two
// runs compare line by line.
#include "state/json_dump.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdarg>

#include "video/ppu.h"

namespace {

// Stops at the first failed print; everything after it is skipped.
struct Writer {
    // Not owned; the caller opens and closes it.
    FILE* f;
    bool ok = true;

    // A negative vfprintf result, or zero characters written, clears ok, and every later call then
    // prints nothing.
    void print(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok) return;
        va_list args;
        va_start(args, fmt);
        int n = std::vfprintf(f, fmt, args);
        va_end(args);
        if (n <= 0) ok = false;
    }

    // Prints the key and a comma-separated list of decimal byte values; a zero count gives an
    // empty array. last drops the trailing comma for a final member.
    void bytes(const char* key, const u8* data, size_t count, bool last = false) {
        print("  \"%s\": [", key);
        for (size_t i = 0; i < count && ok; ++i) print(i ? ", %u" : "%u", static_cast<unsigned>(data[i]));
        print(last ? "]\n" : "],\n");
    }

    // A JSON string from a fixed-size field that need not hold a NUL.
    void string(const char* text, size_t capacity) {
        print("\"");
        // strnlen stops at capacity when the field holds no NUL, so reads stay inside the field.
        const size_t n = strnlen(text, capacity);
        for (size_t i = 0; i < n && ok; ++i) {
            const u8 c = static_cast<u8>(text[i]);
            if (c == '"' || c == '\\') {
                // Quote and backslash get a backslash in front of them.
                print("\\%c", c);
            } else if (c < 0x20 || c >= 0x7F) {
                // Control bytes must be escaped; bytes above ASCII become their code
                // point so the document stays valid UTF-8.
                print("\\u%04x", static_cast<unsigned>(c));
            } else {
                print("%c", c);
            }
        }
        print("\"");
    }
};

// Unknown outcome values, 0 included, print as "none".
const char* outcome_name(u32 outcome) {
    switch (outcome) {
        case 1: return "committed";
        case 2: return "aborted";
        case 3: return "validation_failed";
        case 4: return "commit_failed";
        default: return "none";
    }
}

const char* boolean(u8 v) { return v ? "true" : "false"; }

// Keys are printed in a fixed order, and every member but the last ends with a comma, so a key
// added at the end must move that comma.
void write_document(Writer& w, const PZContext* ctx) {
    w.print("{\n");
    w.print("  \"a\": %u,\n", static_cast<unsigned>(ctx->a));
    // The four flags pack into the upper nibble: Z and C set with N and H clear give 0x90, printed
    // as 144.
    w.print("  \"f\": %u,\n", static_cast<unsigned>((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) |
                                                     (ctx->f_h ? 0x20 : 0) | (ctx->f_c ? 0x10 : 0)));
    w.print("  \"b\": %u,\n", static_cast<unsigned>(ctx->b));
    w.print("  \"c\": %u,\n", static_cast<unsigned>(ctx->c));
    w.print("  \"d\": %u,\n", static_cast<unsigned>(ctx->d));
    w.print("  \"e\": %u,\n", static_cast<unsigned>(ctx->e));
    w.print("  \"h\": %u,\n", static_cast<unsigned>(ctx->h));
    w.print("  \"l\": %u,\n", static_cast<unsigned>(ctx->l));
    w.print("  \"sp\": %u,\n", static_cast<unsigned>(ctx->sp));
    w.print("  \"pc\": %u,\n", static_cast<unsigned>(ctx->pc));
    w.print("  \"cycles\": %" PRIu32 ",\n", ctx->cycles);
    w.print("  \"total_cycles\": %" PRIu64 ",\n", ctx->total_cycles);
    w.print("  \"completed_frames\": %" PRIu64 ",\n", ctx->completed_frames);
    // Without a PPU, ly and ppu_mode print as 0 instead of being left out, so the set of keys
    // stays the same.
    w.print("  \"ly\": %u,\n", ctx->ppu ? static_cast<unsigned>(ctx->ppu->ly) : 0u);
    w.print("  \"ppu_mode\": %" PRIu32 ",\n", ctx->ppu ? ctx->ppu->mode : 0u);

    const PZRtcState& r = ctx->rtc;
    w.print("  \"rtc\": {\"seconds\": %u, \"minutes\": %u, \"hours\": %u, \"day_low\": %u, \"day_high\": %u, "
            "\"cycle_remainder\": %" PRIu64 ", \"active\": %s},\n",
            static_cast<unsigned>(r.s), static_cast<unsigned>(r.m), static_cast<unsigned>(r.h),
            static_cast<unsigned>(r.dl), static_cast<unsigned>(r.dh), r.last_time, boolean(r.active));

    // 17 bytes cover 0xFF80 through 0xFF90 inclusive, and 127 cover 0xFF80 through 0xFFFE; a
    // missing buffer prints an empty array.
    w.bytes("hram_ff80_ff90", ctx->hram, ctx->hram ? 17 : 0);
    w.bytes("hram_ff80_fffe", ctx->hram, ctx->hram ? 127 : 0);
    w.bytes("wram_bank_0_c000_cfff", ctx->wram, ctx->wram ? 0x1000 : 0);
    // The second 0x1000 bytes of wram are printed as bank 1.
    w.bytes("wram_bank_1_d000_dfff", ctx->wram ? ctx->wram + 0x1000 : nullptr, ctx->wram ? 0x1000 : 0);
    // Prints at most the first 256 bytes: an 8 KiB eram prints 256, a 64-byte one prints 64, and
    // no eram prints an empty array.
    const size_t eram_count = ctx->eram ? static_cast<size_t>(ctx->eram_size < 256 ? ctx->eram_size : 256) : 0;
    w.bytes("eram_a000_a0ff", ctx->eram, eram_count);

    const PZConfig& cfg = ctx->config;
    const bool present = cfg.host_configuration.present != 0;
    w.print("  \"host_configuration\": {\"present\": %s, \"applied\": %s, \"enabled\": %s, \"policy_id\": ",
            boolean(cfg.host_configuration.present), boolean(cfg.host_configuration.applied),
            boolean(cfg.host_configuration.enabled));
    // Without a host configuration, both strings print empty, whatever the fields hold.
    w.string(present ? cfg.host_configuration.policy_id : "", sizeof(cfg.host_configuration.policy_id));
    w.print(", \"sha256\": ");
    w.string(present ? cfg.host_configuration.sha256 : "", sizeof(cfg.host_configuration.sha256));
    w.print("},\n");

    const PZSemanticTransaction& t = ctx->semantic_transaction;
    w.print("  \"semantic_transaction\": {\"sequence\": %" PRIu64 ", \"outcome\": \"%s\", \"dirty_ranges\": [",
            t.sequence, outcome_name(t.outcome));
    const size_t capacity = sizeof(t.dirty_ranges) / sizeof(t.dirty_ranges[0]);
    // The count is clamped to the array's capacity, so a larger count never reads past the array.
    const size_t ranges = t.dirty_range_count < capacity ? t.dirty_range_count : capacity;
    for (size_t i = 0; i < ranges; ++i) {
        const PZDirtyRange& d = t.dirty_ranges[i];
        // A comma goes before every range but the first.
        w.print("%s{\"space\": %u, \"bank\": %u, \"address\": %u, \"width\": %" PRIu32 "}", i ? ", " : "",
                static_cast<unsigned>(d.space), static_cast<unsigned>(d.bank), static_cast<unsigned>(d.address),
                d.width);
    }
    w.print("]},\n");
    w.print("  \"dispatch_fallbacks\": %" PRIu64 "\n", ctx->dispatch_fallbacks);
    w.print("}\n");
}

}  // namespace

// Returns true only when every print, the flush and the close succeeded.
bool pz_context_write_state_json(const PZContext* ctx, const char* path) {
    if (!ctx || !path || !*path) return false;
    // "wb" truncates an existing file before anything is written.
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    // Only a regular file is ever removed: a device or pipe the user named stays.
    struct stat st;
    // Checked on the open handle before writing, so the removal decision refers to the very file
    // being written.
    const bool regular = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    Writer w{f};
    write_document(w, ctx);
    // fflush brings errors of buffered output to light before the close.
    bool written = w.ok && std::fflush(f) == 0 && !std::ferror(f);
    const bool closed = std::fclose(f) == 0;
    // A dump on disk is always complete: a failed one is removed.
    if (!written && closed && regular) std::remove(path);
    return written && closed;
}
