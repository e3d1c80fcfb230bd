// Data mods: loading with every check before anything is installed, and the patched
// ROM read that sits on the bus's hottest path.
#include "state/data_mod.h"

#include <sys/stat.h>

#include <cstdlib>

#include "state/sha256.h"

namespace {

// Reads four bytes as a little-endian value, so bytes 78 56 34 12 give 0x12345678.
u32 le32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

// Builds the value from the last byte down, so p[7] lands in the top byte and p[0] in the bottom
// one; a 01 followed by seven zero bytes gives 1.
u64 le64(const u8* p) {
    u64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The first eight header bytes, trailing zero included, must equal this.
constexpr u8 kMagic[8] = {'P', 'Z', 'D', 'M', 'O', 'D', '1', 0};

// Builds a mod and frees it on every early return unless released.
struct ModBuilder {
    // Owned until it is moved into the context; destroy_state frees only the first count entries,
    // which is why count grows with each stored entry.
    PZDataMod* mod = nullptr;
    FILE* file = nullptr;
    // Runs on every return of the loader; the success path nulls both members first, so the
    // installed mod and the already closed file are left alone.
    ~ModBuilder() {
        destroy_state(mod);
        if (file) std::fclose(file);
    }
};

// A short read at end of file and a read error both count as failure.
bool read_exact(FILE* f, void* out, size_t n) { return std::fread(out, 1, n, f) == n; }

}  // namespace

// Null is accepted. Each of the first count replacement buffers is freed, then the entry array,
// then the mod itself.
void destroy_state(PZDataMod* mod) {
    if (!mod) return;
    if (mod->entries) {
        for (u64 i = 0; i < mod->count; ++i) std::free(mod->entries[i].replacement);
        std::free(mod->entries);
    }
    std::free(mod);
}

void tevo_data_mod_unload(PZContext* ctx) {
    if (!ctx) return;
    destroy_state(ctx->data_mod);
    ctx->data_mod = nullptr;
}

u64 tevo_data_mod_entry_count(const PZContext* ctx) {
    return (ctx && ctx->data_mod) ? ctx->data_mod->count : 0;
}

// Writes nothing when the output is null, or when data is null with a nonzero length; null data
// with length zero hashes empty input.
void tevo_sha256(const u8* data, size_t length, u8 digest_out[32]) {
    if (!digest_out || (!data && length != 0)) return;
    PZSha256 s;
    pz_sha256_init(&s);
    pz_sha256_update(&s, data, length);
    pz_sha256_final(&s, digest_out);
}

const char* tevo_data_mod_status_string(u32 status) {
    switch (status) {
        case PZ_DATA_MOD_OK: return "ok";
        case PZ_DATA_MOD_INVALID_ARGUMENT: return "invalid argument";
        case PZ_DATA_MOD_IO_ERROR: return "I/O error";
        case PZ_DATA_MOD_INVALID_ARTIFACT: return "invalid artifact";
        case PZ_DATA_MOD_ABI_MISMATCH: return "ABI mismatch";
        case PZ_DATA_MOD_ROM_MISMATCH: return "ROM mismatch";
        case PZ_DATA_MOD_SOURCE_MISMATCH: return "source byte mismatch";
        case PZ_DATA_MOD_OUT_OF_MEMORY: return "out of memory";
        default: return "unknown";
    }
}

// Checks run in file order and the first failure returns its status; nothing reaches ctx->data_mod
// until the whole file, its end included, has passed.
u32 tevo_data_mod_load_file(PZContext* ctx, const char* path) {
    // A null context is refused without touching any mod; the other bad arguments drop the active
    // mod first.
    if (!ctx) return PZ_DATA_MOD_INVALID_ARGUMENT;
    if (!path || !*path || !ctx->rom || ctx->rom_size == 0) {
        tevo_data_mod_unload(ctx);
        return PZ_DATA_MOD_INVALID_ARGUMENT;
    }
    // Any load attempt drops the active mod, whatever its outcome.
    tevo_data_mod_unload(ctx);

    ModBuilder b;
    b.file = std::fopen(path, "rb");
    if (!b.file) return PZ_DATA_MOD_IO_ERROR;
    struct stat st;
    // A directory opens here but is not a file to read.
    if (::fstat(::fileno(b.file), &st) == 0 && S_ISDIR(st.st_mode)) return PZ_DATA_MOD_IO_ERROR;

    // Header layout by offset: magic at 0x00, ABI version at 0x08, header size at 0x0C, 8-byte ROM
    // size at 0x10, ROM SHA-256 from 0x18 to 0x37, 32 opaque bytes from 0x38 to 0x57, and the
    // entry count at 0x58, ending at 92.
    u8 header[PZ_DATA_MOD_HEADER_SIZE];
    if (!read_exact(b.file, header, sizeof(header))) return PZ_DATA_MOD_INVALID_ARTIFACT;
    if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0) return PZ_DATA_MOD_INVALID_ARTIFACT;
    if (le32(header + 0x08) != PZ_DATA_MOD_ABI_VERSION) return PZ_DATA_MOD_ABI_MISMATCH;
    if (le32(header + 0x0C) != PZ_DATA_MOD_HEADER_SIZE) return PZ_DATA_MOD_INVALID_ARTIFACT;
    if (le64(header + 0x10) != ctx->rom_size) return PZ_DATA_MOD_ROM_MISMATCH;
    u8 digest[32];
    // The whole ROM is hashed only once its size has matched.
    tevo_sha256(ctx->rom, static_cast<size_t>(ctx->rom_size), digest);
    if (std::memcmp(digest, header + 0x18, sizeof(digest)) != 0) return PZ_DATA_MOD_ROM_MISMATCH;
    const u32 entry_count = le32(header + 0x58);
    if (entry_count < 1 || entry_count > PZ_DATA_MOD_MAX_ENTRIES) return PZ_DATA_MOD_INVALID_ARTIFACT;

    b.mod = static_cast<PZDataMod*>(std::calloc(1, sizeof(PZDataMod)));
    if (!b.mod) return PZ_DATA_MOD_OUT_OF_MEMORY;
    std::memcpy(b.mod->opaque, header + 0x38, sizeof(b.mod->opaque));
    b.mod->entries = static_cast<PZDataModEntry*>(std::calloc(entry_count, sizeof(PZDataModEntry)));
    if (!b.mod->entries) return PZ_DATA_MOD_OUT_OF_MEMORY;

    u64 previous_end = 0;
    u64 total = 0;
    for (u32 i = 0; i < entry_count; ++i) {
        u8 entry_head[8];
        if (!read_exact(b.file, entry_head, sizeof(entry_head))) return PZ_DATA_MOD_INVALID_ARTIFACT;
        // Each entry is an 8-byte head (32-bit offset, then 32-bit length), followed by length
        // source bytes and length replacement bytes; widening to u64 keeps offset + length from
        // overflowing.
        const u64 offset = le32(entry_head);
        const u64 length = le32(entry_head + 4);
        if (length == 0) return PZ_DATA_MOD_INVALID_ARTIFACT;
        // Testing offset first keeps the subtraction from wrapping: with a 0x8000-byte ROM, offset
        // 0x7FFF and length 2 fail because 2 > 1.
        if (offset > ctx->rom_size || length > ctx->rom_size - offset) return PZ_DATA_MOD_INVALID_ARTIFACT;
        // Entries must ascend, and one may start exactly where the previous one ends: 0x100 with
        // length 4 followed by 0x104 passes, but followed by 0x103 fails.
        if (i > 0 && offset < previous_end) return PZ_DATA_MOD_INVALID_ARTIFACT;
        // Written as a subtraction so the running total cannot overflow; after each step the total
        // stays within the cap.
        if (length > PZ_DATA_MOD_MAX_TOTAL_BYTES - total) return PZ_DATA_MOD_INVALID_ARTIFACT;
        total += length;

        // The source copy only checks that the ROM holds the expected bytes and is freed at once;
        // only the replacement is kept.
        u8* source = static_cast<u8*>(std::malloc(static_cast<size_t>(length)));
        u8* replacement = static_cast<u8*>(std::malloc(static_cast<size_t>(length)));
        if (!source || !replacement) {
            std::free(source);
            std::free(replacement);
            return PZ_DATA_MOD_OUT_OF_MEMORY;
        }
        const bool complete = read_exact(b.file, source, static_cast<size_t>(length)) &&
                              read_exact(b.file, replacement, static_cast<size_t>(length));
        const bool matches = complete && std::memcmp(source, ctx->rom + offset, static_cast<size_t>(length)) == 0;
        std::free(source);
        if (!complete || !matches) {
            std::free(replacement);
            return complete ? PZ_DATA_MOD_SOURCE_MISMATCH : PZ_DATA_MOD_INVALID_ARTIFACT;
        }
        b.mod->entries[i] = PZDataModEntry{offset, length, replacement};
        // Raising count with each stored entry lets the builder free exactly the buffers stored so
        // far when a later entry fails.
        b.mod->count = i + 1;
        previous_end = offset + length;
    }

    // The file ends right after the last entry.
    if (std::fgetc(b.file) != EOF || std::ferror(b.file) || !std::feof(b.file)) {
        return PZ_DATA_MOD_INVALID_ARTIFACT;
    }
    std::fclose(b.file);
    b.file = nullptr;
    ctx->data_mod = b.mod;
    b.mod = nullptr;
    return PZ_DATA_MOD_OK;
}

// Offsets at or past the end of the ROM read as 0xFF; raw reads skip the mod and return the
// unpatched byte.
u8 tevo_data_mod_read_rom(const PZContext* ctx, u64 offset, bool raw) {
    if (!ctx || !ctx->rom || offset >= ctx->rom_size) return 0xFF;
    const PZDataMod* mod = ctx->data_mod;
    if (!raw && mod && mod->count > 0) {
        // The last entry starting at or before the offset is the only candidate:
        // entries are sorted and do not overlap.
        u64 lo = 0, hi = mod->count;  // first entry with start > offset lies in [lo, hi]
        // Counts the entries that start at or before offset. With entries at 0x100 (length 4) and
        // 0x200 (length 2), offset 0x201 ends with lo 2 and reads replacement[1] of the second
        // entry; 0x150 ends with lo 1 but lies past 0x103, so it reads the ROM byte; 0x50 ends
        // with lo 0.
        while (lo < hi) {
            const u64 mid = lo + (hi - lo) / 2;
            if (mod->entries[mid].offset <= offset) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo > 0) {
            const PZDataModEntry& e = mod->entries[lo - 1];
            // The unsigned difference cannot wrap, since e.offset <= offset here.
            if (offset - e.offset < e.length) return e.replacement[offset - e.offset];
        }
    }
    return ctx->rom[offset];
}
