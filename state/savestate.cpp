// Savestates: written as a transaction (stage file beside the target, synced, then
// renamed over it) and read with every section in memory and every indexing field
// checked before anything in the context changes.
#include "state/savestate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <memory>
#include <string>

#include "audio/apu.h"
#include "core/scheduler.h"
#include "video/ppu.h"

namespace {

// Compared with memcmp over exactly four bytes; the array has no terminator.
constexpr char kMagic[4] = {'P', 'Z', 'S', 'V'};
// 2^22 cycles, the same bound the persistence loader applies when it masks last_time.
constexpr u64 kRtcSecondCycles = 0x400000;
// Upper bound that tevo_core_state_problem allows for cycles minus last_sync_cycles.
constexpr u32 kFrameCycles = 70224;

// Section buffers come from malloc and calloc, so they are released with free.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<u8, FreeDeleter>;

// Cartridge RAM may be absent; every other memory block must exist, along with a ROM and a
// non-empty path.
bool context_can_hold_state(const PZContext* ctx, const char* path) {
    return ctx && path && *path && ctx->rom && ctx->rom_size && ctx->wram && ctx->vram && ctx->oam &&
           ctx->hram && ctx->io;
}

// A context without a sound or picture unit records size 0: that section is neither written nor
// read. Because loading requires the same sizes, a state loads only into a context with the same
// units present.
u32 context_apu_size(const PZContext* ctx) { return ctx->apu ? static_cast<u32>(pz_audio_state_size()) : 0; }
u32 context_ppu_size(const PZContext* ctx) { return ctx->ppu ? PZ_SAVESTATE_PPU_SIZE : 0; }

// memchr is used instead of strlen so the check never reads past capacity.
bool has_nul(const char* text, size_t capacity) { return std::memchr(text, '\0', capacity) != nullptr; }

void build_header(const PZContext* ctx, PZSavestateHeader* h) {
    // Zeroing the whole header first keeps padding bytes in the file at zero.
    std::memset(h, 0, sizeof(*h));
    std::memcpy(h->magic, kMagic, sizeof(kMagic));
    h->version = PZ_SAVESTATE_VERSION;
    // Hash and size together identify the ROM; loading recomputes both from the ROM that is
    // currently loaded.
    h->rom_hash = tevo_savestate_rom_hash(ctx->rom, ctx->rom_size);
    // Sizes are stored as u32; the loader compares against the same casts.
    h->rom_size = static_cast<u32>(ctx->rom_size);
    h->eram_size = static_cast<u32>(ctx->eram_size);
    h->wram_size = PZ_SAVESTATE_WRAM_SIZE;
    h->vram_size = PZ_SAVESTATE_VRAM_SIZE;
    h->oam_size = PZ_SAVESTATE_OAM_SIZE;
    h->hram_size = PZ_SAVESTATE_HRAM_SIZE;
    h->io_size = PZ_SAVESTATE_IO_SIZE;
    h->ppu_size = context_ppu_size(ctx);
    h->apu_size = context_apu_size(ctx);
}

// Sections 1-10 in order into one buffered stream.
bool write_sections(FILE* f, const PZContext* ctx, const PZSavestateHeader& h, const PZCoreState& core,
                    const u8* apu_record) {
    // A zero-length section counts as written, so optional sections need no special case in the
    // chain.
    auto put = [f](const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; };
    // This order (header, core, cartridge RAM, work RAM, video RAM, OAM, high RAM, I/O, picture
    // unit, sound) must match the sizes table in pz_context_load_state_file; changing one means
    // changing both.
    bool ok = put(&h, sizeof(h)) && put(&core, sizeof(core));
    if (ok && h.eram_size) ok = put(ctx->eram, h.eram_size);
    ok = ok && put(ctx->wram, h.wram_size) && put(ctx->vram, h.vram_size) && put(ctx->oam, h.oam_size) &&
         put(ctx->hram, h.hram_size) && put(ctx->io, h.io_size);
    if (ok && h.ppu_size) ok = put(ctx->ppu, h.ppu_size);
    if (ok && h.apu_size) ok = put(apu_record, h.apu_size);
    return ok;
}

// The stage file gets the target's permissions, or the usual ones for a new file.
void match_permissions(int fd, const std::string& target) {
    // mkstemp creates the stage file with mode 0600, so without this step the replaced target
    // would lose its permissions.
    struct stat st;
    mode_t mode;
    if (::stat(target.c_str(), &st) == 0) {
        // 07777 keeps the permission bits plus the setuid, setgid and sticky bits.
        mode = st.st_mode & 07777;
    } else {
        // umask has no read-only form: it is set to 0 to learn the current mask and then set back
        // at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // Example: a mask of 022 gives 0644.
        mode = 0666 & ~mask;
    }
    (void)::fchmod(fd, mode);
}

void sync_parent_directory(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    // Example: "saves/a.st" gives "saves", "/a.st" gives "/", and "a.st" gives ".".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    // Syncing the directory makes the rename itself durable; a failure to open or sync it is
    // ignored.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// The sections, flushed (and synced when asked) and closed: true when all went through.
bool write_and_close(FILE* f, const PZContext* ctx, const PZSavestateHeader& header, const PZCoreState& core,
                     const u8* apu_record, bool sync) {
    bool ok = write_sections(f, ctx, header, core, apu_record);
    // fflush hands stdio's buffer to the kernel before fsync, so the sync covers every byte;
    // ferror catches an earlier write that failed.
    ok = ok && std::fflush(f) == 0 && !std::ferror(f) && (!sync || ::fsync(::fileno(f)) == 0);
    // fclose runs in every case, so the stream is closed even after a failure, and an error from
    // fclose also counts as a failure.
    return (std::fclose(f) == 0) && ok;
}

// A target that is not a regular file: written through as it is, never synced,
// replaced or removed.
bool write_in_place(const PZContext* ctx, const char* path, const PZSavestateHeader& header,
                    const PZCoreState& core, const u8* apu_record) {
    // No stage file or rename is used: the target is opened and truncated directly.
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "[TEVO] Failed to open savestate for writing: %s\n", path);
        return false;
    }
    if (!write_and_close(f, ctx, header, core, apu_record, false)) {
        std::fprintf(stderr, "[TEVO] Failed to write savestate: %s\n", path);
        return false;
    }
    std::printf("[TEVO] Saved state to %s\n", path);
    return true;
}

}  // namespace

u64 tevo_savestate_rom_hash(const u8* data, u64 size) {
    // FNV-1a with its 64-bit parameters: each byte is XORed in, then multiplied by the prime. A
    // size of 0 returns the starting value without reading data.
    u64 hash = 0xcbf29ce484222325ull;
    for (u64 i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

namespace {

// Every core field once, as (context field, block field) pairs: capture and restore walk
// the same list in opposite directions, so they cannot drift apart.
template <typename Ctx, typename Block, typename Move>
void visit_core_fields(Ctx& ctx, Block& b, Move move) {
    // Every call passes the context field first and the block field second, for capture and
    // restore alike; a field added to only one side cannot happen, but a field left out of the
    // list is not saved at all.
    move(ctx.f, b.f);
    move(ctx.a, b.a);
    move(ctx.c, b.c);
    move(ctx.b, b.b);
    move(ctx.e, b.e);
    move(ctx.d, b.d);
    move(ctx.l, b.l);
    move(ctx.h, b.h);
    move(ctx.sp, b.sp);
    move(ctx.pc, b.pc);
    move(ctx.f_z, b.f_z);
    move(ctx.f_n, b.f_n);
    move(ctx.f_h, b.f_h);
    move(ctx.f_c, b.f_c);
    move(ctx.ime, b.ime);
    move(ctx.ime_pending, b.ime_pending);
    move(ctx.halted, b.halted);
    move(ctx.stopped, b.stopped);
    move(ctx.stop_mode_active, b.stop_mode_active);
    move(ctx.halt_bug, b.halt_bug);
    move(ctx.debug_step, b.debug_step);
    move(ctx.ryx_double_speed, b.ryx_double_speed);
    move(ctx.ryx_system_cycle_remainder, b.ryx_system_cycle_remainder);
    move(ctx.config, b.config);
    move(ctx.save_id, b.save_id);
    move(ctx.rom_bank, b.rom_bank);
    move(ctx.ram_bank, b.ram_bank);
    move(ctx.wram_bank, b.wram_bank);
    move(ctx.vram_bank, b.vram_bank);
    move(ctx.mbc_type, b.mbc_type);
    move(ctx.ram_enabled, b.ram_enabled);
    move(ctx.mbc_mode, b.mbc_mode);
    move(ctx.rom_bank_low, b.rom_bank_low);
    move(ctx.rom_bank_upper, b.rom_bank_upper);
    move(ctx.multicart, b.multicart);
    move(ctx.rtc_mode, b.rtc_mode);
    move(ctx.rtc_reg, b.rtc_reg);
    move(ctx.last_joypad, b.last_joypad);
    move(ctx.in_fallback, b.in_fallback);
    move(ctx.fallback_bank, b.fallback_bank);
    move(ctx.coverage_gap.recorded, b.coverage_gap_recorded);
    move(ctx.coverage_gap.opcode, b.coverage_gap_opcode);
    move(ctx.coverage_gap.bank, b.coverage_gap_bank);
    move(ctx.first_fallback_bank, b.first_fallback_bank);
    move(ctx.last_fallback_bank, b.last_fallback_bank);
    move(ctx.fallback_address, b.fallback_address);
    move(ctx.first_fallback_address, b.first_fallback_address);
    move(ctx.last_fallback_address, b.last_fallback_address);
    move(ctx.div_counter, b.div_counter);
    move(ctx.tima_reload_state, b.tima_reload_state);
    move(ctx.dma.active, b.dma_active);
    move(ctx.dma.pending, b.dma_pending);
    move(ctx.dma.source_high, b.dma_source_high);
    move(ctx.dma.active_source_high, b.dma_active_source_high);
    move(ctx.dma.progress, b.dma_progress);
    move(ctx.dma.cycles_remaining, b.dma_cycles_remaining);
    move(ctx.dma.start_delay, b.dma_start_delay);
    move(ctx.hdma.source, b.hdma_source);
    move(ctx.hdma.dest, b.hdma_dest);
    move(ctx.hdma.blocks_remaining, b.hdma_blocks_remaining);
    move(ctx.hdma.active, b.hdma_active);
    move(ctx.hdma.hblank_mode, b.hdma_hblank_mode);
    move(ctx.pending_cycles, b.pending_cycles);
    move(ctx.flushing_pending, b.flushing_pending);
    move(ctx.serial.active, b.serial_active);
    move(ctx.serial.fast, b.serial_fast);
    move(ctx.serial.cycles_remaining, b.serial_cycles_remaining);
    move(ctx.rtc.s, b.rtc_s);
    move(ctx.rtc.m, b.rtc_m);
    move(ctx.rtc.h, b.rtc_h);
    move(ctx.rtc.dl, b.rtc_dl);
    move(ctx.rtc.dh, b.rtc_dh);
    move(ctx.rtc.latched_s, b.rtc_latched_s);
    move(ctx.rtc.latched_m, b.rtc_latched_m);
    move(ctx.rtc.latched_h, b.rtc_latched_h);
    move(ctx.rtc.latched_dl, b.rtc_latched_dl);
    move(ctx.rtc.latched_dh, b.rtc_latched_dh);
    move(ctx.rtc.latch_state, b.rtc_latch_state);
    move(ctx.rtc.last_time, b.rtc_last_time);
    move(ctx.rtc.active, b.rtc_active);
    move(ctx.cycles, b.cycles);
    move(ctx.total_cycles, b.total_cycles);
    move(ctx.frame_cycles, b.frame_cycles);
    move(ctx.last_sync_cycles, b.last_sync_cycles);
    move(ctx.run_budget, b.run_budget);
    move(ctx.run_start_cycles, b.run_start_cycles);
    move(ctx.frame_done, b.frame_done);
    move(ctx.lcd_off, b.lcd_off);
    move(ctx.lcd_off_since_cycles, b.lcd_off_since_cycles);
    move(ctx.lcd_off_since_frame_cycles, b.lcd_off_since_frame_cycles);
    move(ctx.lcd_off_cycles, b.lcd_off_cycles);
    move(ctx.lcd_transitions, b.lcd_transitions);
    move(ctx.lcd_spans, b.lcd_spans);
    move(ctx.last_lcd_off_span, b.last_lcd_off_span);
    move(ctx.total_lcd_off_cycles, b.total_lcd_off_cycles);
    move(ctx.total_lcd_transitions, b.total_lcd_transitions);
    move(ctx.total_lcd_spans, b.total_lcd_spans);
    move(ctx.frame_fallbacks, b.frame_fallbacks);
    move(ctx.dispatch_fallbacks, b.dispatch_fallbacks);
    move(ctx.interpreter_entries, b.interpreter_entries);
    move(ctx.interpreter_instructions, b.interpreter_instructions);
    move(ctx.interpreter_cycles, b.interpreter_cycles);
    move(ctx.interp_instr, b.interp_instr);
    move(ctx.interp_cycles, b.interp_cycles);
    move(ctx.coverage_gap.address, b.coverage_gap_address);
    // The bound 16 is written out here, not taken from either array.
    for (int i = 0; i < 16; ++i) {
        // Field by field, so the gaps of each entry stay zero.
        move(ctx.hotspots[i].used, b.hotspots[i].used);
        move(ctx.hotspots[i].bank, b.hotspots[i].bank);
        move(ctx.hotspots[i].address, b.hotspots[i].address);
        move(ctx.hotspots[i].entries, b.hotspots[i].entries);
        move(ctx.hotspots[i].instructions, b.hotspots[i].instructions);
        move(ctx.hotspots[i].cycles, b.hotspots[i].cycles);
        move(ctx.hotspots[i].last_frame, b.hotspots[i].last_frame);
    }
    move(ctx.completed_frames, b.completed_frames);
}

// Assigns src to dst: arrays byte for byte, numbers converted to the destination's type.
template <typename Dst, typename Src>
void assign_field(Dst& dst, const Src& src) {
    if constexpr (std::is_array_v<Dst>) {
        // Arrays must match in size exactly; the check runs at compile time.
        static_assert(sizeof(Dst) == sizeof(Src));
        std::memcpy(dst, src, sizeof(Dst));
    } else {
        dst = static_cast<Dst>(src);
    }
}

}  // namespace

void tevo_capture_core_state(const PZContext* ctx, PZCoreState* b) {
    // Zeroing the block first means any padding and gaps in the saved core block are zero.
    std::memset(b, 0, sizeof(*b));
    visit_core_fields(*ctx, *b, [](const auto& c, auto& s) { assign_field(s, c); });
}

void tevo_restore_core_state(PZContext* ctx, const PZCoreState* b) {
    // The table is cleared first so each entry's padding, which the list never names, ends up zero
    // instead of keeping old bytes.
    std::memset(ctx->hotspots, 0, sizeof(ctx->hotspots));
    visit_core_fields(*ctx, *b, [](auto& c, const auto& s) { assign_field(c, s); });
}

// Returns the first problem found as a fixed message, or null when every check passes; the block
// is only read.
const char* tevo_core_state_problem(const PZCoreState* b) {
    if (b->wram_bank > 7) return "work-RAM bank out of range";
    if (b->vram_bank > 1) return "video-RAM bank out of range";
    if (b->ram_bank > 0x0F) return "cartridge-RAM bank out of range";
    // The clock counts whole seconds off this remainder one at a time, and the picture
    // unit catches up on the cycles it has not seen in one call: values a running
    // machine never leaves behind would stall the first tick after the load.
    if (b->rtc_last_time >= kRtcSecondCycles) return "clock remainder out of range";
    // The difference is taken in 32 bits: cycles 1000 with a sync mark of 900 gives 100 and
    // passes, while a mark of 1100 wraps to about 4.29e9 and is rejected.
    if (static_cast<u32>(b->cycles - b->last_sync_cycles) > kFrameCycles) return "picture-unit lag out of range";
    // These strings must end inside their arrays before anything reads them as C strings.
    if (!has_nul(b->save_id, sizeof(b->save_id))) return "save id not terminated";
    if (!has_nul(b->config.host_configuration.policy_id, sizeof(b->config.host_configuration.policy_id)))
        return "configuration policy id not terminated";
    if (!has_nul(b->config.host_configuration.sha256, sizeof(b->config.host_configuration.sha256)))
        return "configuration digest not terminated";
    return nullptr;
}

const char* tevo_ppu_state_problem(const u8* record) {
    // Fields are read from the raw record; it is not copied whole.
    auto u8_at = [record](size_t offset) { return record[offset]; };
    auto u16_at = [record](size_t offset) {
        u16 v;
        // memcpy is used because the record buffer gives no alignment for the 16- and 32-bit
        // fields.
        std::memcpy(&v, record + offset, sizeof(v));
        return v;
    };
    u32 mode;
    // mode is the one 4-byte field checked; draw_x is 2 bytes, and every other checked field is a
    // single byte.
    std::memcpy(&mode, record + offsetof(PZPpuState, mode), sizeof(mode));
    if (mode > 3 || u8_at(offsetof(PZPpuState, visible_mode)) > 3 || u8_at(offsetof(PZPpuState, irq_mode)) > 3)
        return "picture-unit mode out of range";
    if (u8_at(offsetof(PZPpuState, ly)) > 153 || u8_at(offsetof(PZPpuState, line)) > 153)
        return "picture-unit line out of range";
    if (u16_at(offsetof(PZPpuState, draw_x)) > 160) return "picture-unit column out of range";
    if (u8_at(offsetof(PZPpuState, startup_phase)) > 3) return "picture-unit start-up phase out of range";
    if (u8_at(offsetof(PZPpuState, sprites)) > 10) return "picture-unit object count out of range";
    // All 10 slots are checked, not just the first `sprites` of them.
    for (size_t i = 0; i < 10; ++i) {
        if (u8_at(offsetof(PZPpuState, sprite_oam_index) + i) >= 40) return "picture-unit object index out of range";
    }
    const u8 height = u8_at(offsetof(PZPpuState, sprite_height));
    // Only 8 and 16 are accepted.
    if (height != 8 && height != 16) return "picture-unit object height out of range";
    // At most one window line per visible line, and at most 7 columns ahead of the
    // drawing column.
    if (u8_at(offsetof(PZPpuState, window_line)) > 144 || u8_at(offsetof(PZPpuState, window_x)) > 167)
        return "picture-unit window position out of range";
    for (size_t offset : {offsetof(PZPpuState, window_triggered), offsetof(PZPpuState, window_y_reached),
                          offsetof(PZPpuState, window_active), offsetof(PZPpuState, window_drawn)}) {
        if (u8_at(offset) > 1) return "picture-unit window flag out of range";
    }
    return nullptr;
}

bool pz_context_save_state_file(PZContext* ctx, const char* path) {
    if (!context_can_hold_state(ctx, path)) return false;
    // The sound sync runs before anything is captured, so the header, core block and sound record
    // all describe the state after it.
    tevo_audio_sync(ctx);

    PZSavestateHeader header;
    build_header(ctx, &header);
    PZCoreState core;
    tevo_capture_core_state(ctx, &core);

    Buffer apu_record;
    if (header.apu_size) {
        // calloc zeroes the record, so any bytes pz_audio_save_state does not write are zero.
        apu_record.reset(static_cast<u8*>(std::calloc(1, header.apu_size)));
        if (!apu_record || !pz_audio_save_state(ctx->apu, apu_record.get(), header.apu_size)) {
            std::fprintf(stderr, "[TEVO] Failed to serialize APU state for savestate: %s\n", path);
            std::fprintf(stderr, "[TEVO] Failed to write savestate: %s\n", path);
            return false;
        }
    }

    // Stage beside the target so the final rename stays on one file system. A symbolic
    // link is followed, so the file it names is replaced and the link kept. A device or
    // pipe cannot be replaced by a rename: it is written in place.
    std::string target(path);
    struct stat existing;
    // When the path does not exist yet, the target stays as given and the stage file sits beside
    // it.
    if (::stat(path, &existing) == 0) {
        // A directory goes on to the staged write; renaming a file over a directory fails, and the
        // stage file is then removed.
        if (!S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
            return write_in_place(ctx, path, header, core, apu_record.get());
        }
        // When realpath fails, the path as given is used.
        if (char* resolved = ::realpath(path, nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    // mkstemp replaces the six X characters in place, so stage holds the real file name
    // afterwards.
    std::string stage = target + ".tmp-XXXXXX";
    const int fd = ::mkstemp(stage.data());
    if (fd < 0) {
        std::fprintf(stderr, "[TEVO] Failed to open savestate for writing: %s\n", path);
        return false;
    }
    match_permissions(fd, target);
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        ::unlink(stage.c_str());
        std::fprintf(stderr, "[TEVO] Failed to open savestate for writing: %s\n", path);
        return false;
    }

    // The rename runs only after a complete, synced write, so the target holds either the old
    // state or the new one.
    const bool ok = write_and_close(f, ctx, header, core, apu_record.get(), true) &&
                    std::rename(stage.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(stage.c_str());
        std::fprintf(stderr, "[TEVO] Failed to write savestate: %s\n", path);
        return false;
    }
    sync_parent_directory(target);
    std::printf("[TEVO] Saved state to %s\n", path);
    return true;
}

bool pz_context_load_state_file(PZContext* ctx, const char* path) {
    if (!context_can_hold_state(ctx, path)) return false;

    FILE* f = std::fopen(path, "rb");
    struct stat st;
    // When fstat fails, f stays open and reading goes ahead.
    if (f && ::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A directory opens here but is not a file to read.
        std::fclose(f);
        f = nullptr;
    }
    if (!f) {
        std::fprintf(stderr, "[TEVO] Failed to open savestate for reading: %s\n", path);
        return false;
    }
    // Closes the file and prints a message that takes a single path argument; the version check
    // below needs more arguments, so it closes the file itself.
    auto fail = [f](const char* fmt, const char* p) {
        std::fclose(f);
        std::fprintf(stderr, fmt, p);
        return false;
    };

    PZSavestateHeader h;
    if (std::fread(&h, 1, sizeof(h), f) != sizeof(h)) {
        return fail("[TEVO] Failed to read savestate header: %s\n", path);
    }
    if (std::memcmp(h.magic, kMagic, sizeof(kMagic)) != 0) {
        return fail("[TEVO] Savestate has invalid magic: %s\n", path);
    }
    if (h.version != PZ_SAVESTATE_VERSION) {
        std::fclose(f);
        std::fprintf(stderr, "[TEVO] Savestate version mismatch for %s (got %u, expected %u)\n", path, h.version,
                     PZ_SAVESTATE_VERSION);
        return false;
    }
    // Size and hash must both match the ROM that is loaded now.
    if (h.rom_size != static_cast<u32>(ctx->rom_size) ||
        h.rom_hash != tevo_savestate_rom_hash(ctx->rom, ctx->rom_size)) {
        return fail("[TEVO] Savestate ROM mismatch for %s\n", path);
    }
    // Cartridge RAM must match the context's size exactly, including 0; the other blocks must have
    // the fixed sizes.
    if (h.eram_size != ctx->eram_size || h.wram_size != PZ_SAVESTATE_WRAM_SIZE ||
        h.vram_size != PZ_SAVESTATE_VRAM_SIZE || h.oam_size != PZ_SAVESTATE_OAM_SIZE ||
        h.hram_size != PZ_SAVESTATE_HRAM_SIZE || h.io_size != PZ_SAVESTATE_IO_SIZE) {
        return fail("[TEVO] Savestate memory layout mismatch for %s\n", path);
    }
    if (h.ppu_size != context_ppu_size(ctx)) {
        return fail("[TEVO] Savestate PPU layout mismatch for %s\n", path);
    }
    if (h.apu_size != context_apu_size(ctx)) {
        return fail("[TEVO] Savestate APU layout mismatch for %s\n", path);
    }

    // Every section into a buffer of its own; nothing is committed before all are in.
    const u32 sizes[9] = {static_cast<u32>(sizeof(PZCoreState)), h.eram_size, h.wram_size, h.vram_size,
                          h.oam_size, h.hram_size, h.io_size, h.ppu_size, h.apu_size};
    Buffer sections[9];
    for (int i = 0; i < 9; ++i) {
        // A section of size 0 keeps a null buffer; the copies below skip cartridge RAM and the
        // picture unit in that case, and skip sound through the apu_size checks.
        if (sizes[i] == 0) continue;
        sections[i].reset(static_cast<u8*>(std::malloc(sizes[i])));
        // A short file fails here, before anything in the context has changed.
        if (!sections[i] || std::fread(sections[i].get(), 1, sizes[i], f) != sizes[i]) {
            return fail("[TEVO] Failed to load savestate data: %s\n", path);
        }
    }
    std::fclose(f);

    PZCoreState core;
    // The core block is copied into an aligned local before it is checked.
    std::memcpy(&core, sections[0].get(), sizeof(core));
    const u8* apu = sections[8].get();
    const char* problem = tevo_core_state_problem(&core);
    // The checks run in order (core, then picture unit, then sound), and the first problem stops
    // the rest.
    if (!problem && h.ppu_size) problem = tevo_ppu_state_problem(sections[7].get());
    if (!problem && h.apu_size) problem = pz_audio_state_problem(apu, h.apu_size);
    // The sound unit is the one step that can still refuse; it goes first so that a
    // refusal leaves everything else untouched.
    if (problem || (h.apu_size && !pz_audio_load_state(ctx->apu, apu, h.apu_size))) {
        std::fprintf(stderr, "[TEVO] Failed to load savestate data: %s\n", path);
        return false;
    }

    // From here on nothing can fail: the sound unit has already taken its state.
    if (h.eram_size) std::memcpy(ctx->eram, sections[1].get(), h.eram_size);
    std::memcpy(ctx->wram, sections[2].get(), h.wram_size);
    std::memcpy(ctx->vram, sections[3].get(), h.vram_size);
    std::memcpy(ctx->oam, sections[4].get(), h.oam_size);
    std::memcpy(ctx->hram, sections[5].get(), h.hram_size);
    std::memcpy(ctx->io, sections[6].get(), h.io_size);
    if (h.ppu_size) std::memcpy(static_cast<void*>(ctx->ppu), sections[7].get(), h.ppu_size);
    // The core is restored after the memory sections, and the sound batch below reads div_counter,
    // ryx_system_cycle_remainder and ryx_double_speed from it, so the batch reset must stay after
    // this call.
    tevo_restore_core_state(ctx, &core);

    // The deferred sound batch starts afresh: no cycle from before the load reaches
    // the sound unit.
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
    ctx->audio_pending_div = ctx->div_counter;
    // Only the low bit of the remainder is kept.
    ctx->audio_pending_remainder = ctx->ryx_system_cycle_remainder & 1;
    ctx->audio_pending_double_speed = ctx->ryx_double_speed ? 1 : 0;

    std::printf("[TEVO] Loaded state from %s\n", path);
    return true;
}
