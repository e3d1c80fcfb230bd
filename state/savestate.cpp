// Savestates: written as a transaction (stage file beside the target, synced, then
// renamed over it) and read with every section in memory and every indexing field
// checked before anything in the context changes.
#include "state/savestate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "audio/apu.h"
#include "core/scheduler.h"
#include "video/ppu.h"

namespace {

constexpr char kMagic[4] = {'P', 'Z', 'S', 'V'};
constexpr u64 kRtcSecondCycles = 0x400000;
constexpr u32 kFrameCycles = 70224;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<u8, FreeDeleter>;

bool context_can_hold_state(const PZContext* ctx, const char* path) {
    return ctx && path && *path && ctx->rom && ctx->rom_size && ctx->wram && ctx->vram && ctx->oam &&
           ctx->hram && ctx->io;
}

u32 context_apu_size(const PZContext* ctx) { return ctx->apu ? static_cast<u32>(pz_audio_state_size()) : 0; }
u32 context_ppu_size(const PZContext* ctx) { return ctx->ppu ? PZ_SAVESTATE_PPU_SIZE : 0; }

bool has_nul(const char* text, size_t capacity) { return std::memchr(text, '\0', capacity) != nullptr; }

void build_header(const PZContext* ctx, PZSavestateHeader* h) {
    std::memset(h, 0, sizeof(*h));
    std::memcpy(h->magic, kMagic, sizeof(kMagic));
    h->version = PZ_SAVESTATE_VERSION;
    h->rom_hash = tevo_savestate_rom_hash(ctx->rom, ctx->rom_size);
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
    auto put = [f](const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; };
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
    struct stat st;
    mode_t mode;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    (void)::fchmod(fd, mode);
}

void sync_parent_directory(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

u64 tevo_savestate_rom_hash(const u8* data, u64 size) {
    u64 hash = 0xcbf29ce484222325ull;
    for (u64 i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

void tevo_capture_core_state(const PZContext* ctx, PZCoreState* b) {
    std::memset(b, 0, sizeof(*b));
    b->f = ctx->f;
    b->a = ctx->a;
    b->c = ctx->c;
    b->b = ctx->b;
    b->e = ctx->e;
    b->d = ctx->d;
    b->l = ctx->l;
    b->h = ctx->h;
    b->sp = ctx->sp;
    b->pc = ctx->pc;
    b->f_z = ctx->f_z;
    b->f_n = ctx->f_n;
    b->f_h = ctx->f_h;
    b->f_c = ctx->f_c;
    b->ime = ctx->ime;
    b->ime_pending = ctx->ime_pending;
    b->halted = ctx->halted;
    b->stopped = ctx->stopped;
    b->stop_mode_active = ctx->stop_mode_active;
    b->halt_bug = ctx->halt_bug;
    b->debug_step = ctx->debug_step;
    b->ryx_double_speed = ctx->ryx_double_speed;
    b->ryx_system_cycle_remainder = ctx->ryx_system_cycle_remainder;
    std::memcpy(&b->config, &ctx->config, sizeof(PZConfig));
    std::memcpy(b->save_id, ctx->save_id, sizeof(b->save_id));
    b->rom_bank = ctx->rom_bank;
    b->ram_bank = ctx->ram_bank;
    b->wram_bank = ctx->wram_bank;
    b->vram_bank = ctx->vram_bank;
    b->mbc_type = ctx->mbc_type;
    b->ram_enabled = ctx->ram_enabled;
    b->mbc_mode = ctx->mbc_mode;
    b->rom_bank_low = ctx->rom_bank_low;
    b->rom_bank_upper = ctx->rom_bank_upper;
    b->multicart = ctx->multicart;
    b->rtc_mode = ctx->rtc_mode;
    b->rtc_reg = ctx->rtc_reg;
    b->last_joypad = ctx->last_joypad;
    b->in_fallback = ctx->in_fallback;
    b->fallback_bank = ctx->fallback_bank;
    b->coverage_gap_recorded = ctx->coverage_gap.recorded;
    b->coverage_gap_opcode = ctx->coverage_gap.opcode;
    b->coverage_gap_bank = ctx->coverage_gap.bank;
    b->first_fallback_bank = ctx->first_fallback_bank;
    b->last_fallback_bank = ctx->last_fallback_bank;
    b->fallback_address = ctx->fallback_address;
    b->first_fallback_address = ctx->first_fallback_address;
    b->last_fallback_address = ctx->last_fallback_address;
    b->div_counter = ctx->div_counter;
    b->tima_reload_state = static_cast<i8>(ctx->tima_reload_state);
    b->dma_active = ctx->dma.active;
    b->dma_pending = ctx->dma.pending;
    b->dma_source_high = ctx->dma.source_high;
    b->dma_active_source_high = ctx->dma.active_source_high;
    b->dma_progress = ctx->dma.progress;
    b->dma_cycles_remaining = ctx->dma.cycles_remaining;
    b->dma_start_delay = ctx->dma.start_delay;
    b->hdma_source = ctx->hdma.source;
    b->hdma_dest = ctx->hdma.dest;
    b->hdma_blocks_remaining = ctx->hdma.blocks_remaining;
    b->hdma_active = ctx->hdma.active;
    b->hdma_hblank_mode = ctx->hdma.hblank_mode;
    b->pending_cycles = ctx->pending_cycles;
    b->flushing_pending = ctx->flushing_pending;
    b->serial_active = ctx->serial.active;
    b->serial_fast = ctx->serial.fast;
    b->serial_cycles_remaining = ctx->serial.cycles_remaining;
    const PZRtcState& r = ctx->rtc;
    b->rtc_s = r.s;
    b->rtc_m = r.m;
    b->rtc_h = r.h;
    b->rtc_dl = r.dl;
    b->rtc_dh = r.dh;
    b->rtc_latched_s = r.latched_s;
    b->rtc_latched_m = r.latched_m;
    b->rtc_latched_h = r.latched_h;
    b->rtc_latched_dl = r.latched_dl;
    b->rtc_latched_dh = r.latched_dh;
    b->rtc_latch_state = r.latch_state;
    b->rtc_last_time = r.last_time;
    b->rtc_active = r.active;
    b->cycles = ctx->cycles;
    b->total_cycles = ctx->total_cycles;
    b->frame_cycles = ctx->frame_cycles;
    b->last_sync_cycles = ctx->last_sync_cycles;
    b->run_budget = ctx->run_budget;
    b->run_start_cycles = ctx->run_start_cycles;
    b->frame_done = ctx->frame_done;
    b->lcd_off = ctx->lcd_off;
    b->lcd_off_since_cycles = ctx->lcd_off_since_cycles;
    b->lcd_off_since_frame_cycles = ctx->lcd_off_since_frame_cycles;
    b->lcd_off_cycles = ctx->lcd_off_cycles;
    b->lcd_transitions = ctx->lcd_transitions;
    b->lcd_spans = ctx->lcd_spans;
    b->last_lcd_off_span = ctx->last_lcd_off_span;
    b->total_lcd_off_cycles = ctx->total_lcd_off_cycles;
    b->total_lcd_transitions = ctx->total_lcd_transitions;
    b->total_lcd_spans = ctx->total_lcd_spans;
    b->frame_fallbacks = ctx->frame_fallbacks;
    b->dispatch_fallbacks = ctx->dispatch_fallbacks;
    b->interpreter_entries = ctx->interpreter_entries;
    b->interpreter_instructions = ctx->interpreter_instructions;
    b->interpreter_cycles = ctx->interpreter_cycles;
    b->interp_instr = ctx->interp_instr;
    b->interp_cycles = ctx->interp_cycles;
    b->coverage_gap_address = ctx->coverage_gap.address;
    for (int i = 0; i < 16; ++i) {
        // Field by field, so the gaps of each entry are zero in the file.
        const PZInterpreterHotspot& src = ctx->hotspots[i];
        PZInterpreterHotspot& dst = b->hotspots[i];
        dst.used = src.used;
        dst.bank = src.bank;
        dst.address = src.address;
        dst.entries = src.entries;
        dst.instructions = src.instructions;
        dst.cycles = src.cycles;
        dst.last_frame = src.last_frame;
    }
    b->completed_frames = ctx->completed_frames;
}

void tevo_restore_core_state(PZContext* ctx, const PZCoreState* b) {
    ctx->f = b->f;
    ctx->a = b->a;
    ctx->c = b->c;
    ctx->b = b->b;
    ctx->e = b->e;
    ctx->d = b->d;
    ctx->l = b->l;
    ctx->h = b->h;
    ctx->sp = b->sp;
    ctx->pc = b->pc;
    ctx->f_z = b->f_z;
    ctx->f_n = b->f_n;
    ctx->f_h = b->f_h;
    ctx->f_c = b->f_c;
    ctx->ime = b->ime;
    ctx->ime_pending = b->ime_pending;
    ctx->halted = b->halted;
    ctx->stopped = b->stopped;
    ctx->stop_mode_active = b->stop_mode_active;
    ctx->halt_bug = b->halt_bug;
    ctx->debug_step = b->debug_step;
    ctx->ryx_double_speed = b->ryx_double_speed;
    ctx->ryx_system_cycle_remainder = b->ryx_system_cycle_remainder;
    std::memcpy(&ctx->config, &b->config, sizeof(PZConfig));
    std::memcpy(ctx->save_id, b->save_id, sizeof(ctx->save_id));
    ctx->rom_bank = b->rom_bank;
    ctx->ram_bank = b->ram_bank;
    ctx->wram_bank = b->wram_bank;
    ctx->vram_bank = b->vram_bank;
    ctx->mbc_type = b->mbc_type;
    ctx->ram_enabled = b->ram_enabled;
    ctx->mbc_mode = b->mbc_mode;
    ctx->rom_bank_low = b->rom_bank_low;
    ctx->rom_bank_upper = b->rom_bank_upper;
    ctx->multicart = b->multicart;
    ctx->rtc_mode = b->rtc_mode;
    ctx->rtc_reg = b->rtc_reg;
    ctx->last_joypad = b->last_joypad;
    ctx->in_fallback = b->in_fallback;
    ctx->fallback_bank = b->fallback_bank;
    ctx->coverage_gap.recorded = b->coverage_gap_recorded;
    ctx->coverage_gap.opcode = b->coverage_gap_opcode;
    ctx->coverage_gap.bank = b->coverage_gap_bank;
    ctx->first_fallback_bank = b->first_fallback_bank;
    ctx->last_fallback_bank = b->last_fallback_bank;
    ctx->fallback_address = b->fallback_address;
    ctx->first_fallback_address = b->first_fallback_address;
    ctx->last_fallback_address = b->last_fallback_address;
    ctx->div_counter = b->div_counter;
    ctx->tima_reload_state = static_cast<u8>(b->tima_reload_state);
    ctx->dma.active = b->dma_active;
    ctx->dma.pending = b->dma_pending;
    ctx->dma.source_high = b->dma_source_high;
    ctx->dma.active_source_high = b->dma_active_source_high;
    ctx->dma.progress = b->dma_progress;
    ctx->dma.cycles_remaining = b->dma_cycles_remaining;
    ctx->dma.start_delay = b->dma_start_delay;
    ctx->hdma.source = b->hdma_source;
    ctx->hdma.dest = b->hdma_dest;
    ctx->hdma.blocks_remaining = b->hdma_blocks_remaining;
    ctx->hdma.active = b->hdma_active;
    ctx->hdma.hblank_mode = b->hdma_hblank_mode;
    ctx->pending_cycles = b->pending_cycles;
    ctx->flushing_pending = b->flushing_pending;
    ctx->serial.active = b->serial_active;
    ctx->serial.fast = b->serial_fast;
    ctx->serial.cycles_remaining = b->serial_cycles_remaining;
    PZRtcState& r = ctx->rtc;
    r.s = b->rtc_s;
    r.m = b->rtc_m;
    r.h = b->rtc_h;
    r.dl = b->rtc_dl;
    r.dh = b->rtc_dh;
    r.latched_s = b->rtc_latched_s;
    r.latched_m = b->rtc_latched_m;
    r.latched_h = b->rtc_latched_h;
    r.latched_dl = b->rtc_latched_dl;
    r.latched_dh = b->rtc_latched_dh;
    r.latch_state = b->rtc_latch_state;
    r.last_time = b->rtc_last_time;
    r.active = b->rtc_active;
    ctx->cycles = b->cycles;
    ctx->total_cycles = b->total_cycles;
    ctx->frame_cycles = b->frame_cycles;
    ctx->last_sync_cycles = b->last_sync_cycles;
    ctx->run_budget = b->run_budget;
    ctx->run_start_cycles = b->run_start_cycles;
    ctx->frame_done = b->frame_done;
    ctx->lcd_off = b->lcd_off;
    ctx->lcd_off_since_cycles = b->lcd_off_since_cycles;
    ctx->lcd_off_since_frame_cycles = b->lcd_off_since_frame_cycles;
    ctx->lcd_off_cycles = b->lcd_off_cycles;
    ctx->lcd_transitions = b->lcd_transitions;
    ctx->lcd_spans = b->lcd_spans;
    ctx->last_lcd_off_span = b->last_lcd_off_span;
    ctx->total_lcd_off_cycles = b->total_lcd_off_cycles;
    ctx->total_lcd_transitions = b->total_lcd_transitions;
    ctx->total_lcd_spans = b->total_lcd_spans;
    ctx->frame_fallbacks = b->frame_fallbacks;
    ctx->dispatch_fallbacks = b->dispatch_fallbacks;
    ctx->interpreter_entries = b->interpreter_entries;
    ctx->interpreter_instructions = b->interpreter_instructions;
    ctx->interpreter_cycles = b->interpreter_cycles;
    ctx->interp_instr = b->interp_instr;
    ctx->interp_cycles = b->interp_cycles;
    ctx->coverage_gap.address = b->coverage_gap_address;
    for (int i = 0; i < 16; ++i) {
        const PZInterpreterHotspot& src = b->hotspots[i];
        PZInterpreterHotspot& dst = ctx->hotspots[i];
        std::memset(&dst, 0, sizeof(dst));
        dst.used = src.used;
        dst.bank = src.bank;
        dst.address = src.address;
        dst.entries = src.entries;
        dst.instructions = src.instructions;
        dst.cycles = src.cycles;
        dst.last_frame = src.last_frame;
    }
    ctx->completed_frames = b->completed_frames;
}

const char* tevo_core_state_problem(const PZCoreState* b) {
    if (b->wram_bank > 7) return "work-RAM bank out of range";
    if (b->vram_bank > 1) return "video-RAM bank out of range";
    if (b->ram_bank > 0x0F) return "cartridge-RAM bank out of range";
    // The clock counts whole seconds off this remainder one at a time, and the picture
    // unit catches up on the cycles it has not seen in one call: values a running
    // machine never leaves behind would stall the first tick after the load.
    if (b->rtc_last_time >= kRtcSecondCycles) return "clock remainder out of range";
    if (static_cast<u32>(b->cycles - b->last_sync_cycles) > kFrameCycles) return "picture-unit lag out of range";
    if (!has_nul(b->save_id, sizeof(b->save_id))) return "save id not terminated";
    if (!has_nul(b->config.host_configuration_policy_id, sizeof(b->config.host_configuration_policy_id)))
        return "configuration policy id not terminated";
    if (!has_nul(b->config.host_configuration_sha256, sizeof(b->config.host_configuration_sha256)))
        return "configuration digest not terminated";
    return nullptr;
}

const char* tevo_ppu_state_problem(const u8* record) {
    // Fields are read from the raw record; it is not copied whole.
    auto u8_at = [record](size_t offset) { return record[offset]; };
    auto u16_at = [record](size_t offset) {
        u16 v;
        std::memcpy(&v, record + offset, sizeof(v));
        return v;
    };
    u32 mode;
    std::memcpy(&mode, record + offsetof(PZPpuState, mode), sizeof(mode));
    if (mode > 3 || u8_at(offsetof(PZPpuState, visible_mode)) > 3 || u8_at(offsetof(PZPpuState, irq_mode)) > 3)
        return "picture-unit mode out of range";
    if (u8_at(offsetof(PZPpuState, ly)) > 153 || u8_at(offsetof(PZPpuState, line)) > 153)
        return "picture-unit line out of range";
    if (u16_at(offsetof(PZPpuState, draw_x)) > 160) return "picture-unit column out of range";
    if (u8_at(offsetof(PZPpuState, startup_phase)) > 3) return "picture-unit start-up phase out of range";
    if (u8_at(offsetof(PZPpuState, sprites)) > 10) return "picture-unit object count out of range";
    for (size_t i = 0; i < 10; ++i) {
        if (u8_at(offsetof(PZPpuState, sprite_oam_index) + i) >= 40) return "picture-unit object index out of range";
    }
    const u8 height = u8_at(offsetof(PZPpuState, sprite_height));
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
    tevo_audio_sync(ctx);

    PZSavestateHeader header;
    build_header(ctx, &header);
    PZCoreState core;
    tevo_capture_core_state(ctx, &core);

    Buffer apu_record;
    if (header.apu_size) {
        apu_record.reset(static_cast<u8*>(std::calloc(1, header.apu_size)));
        if (!apu_record || !pz_audio_save_state(ctx->apu, apu_record.get(), header.apu_size)) {
            std::fprintf(stderr, "[TEVO] Failed to serialize APU state for savestate: %s\n", path);
            std::fprintf(stderr, "[TEVO] Failed to write savestate: %s\n", path);
            return false;
        }
    }

    // Stage beside the target so the final rename stays on one file system.
    const std::string target(path);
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

    bool ok = write_sections(f, ctx, header, core, apu_record.get());
    ok = ok && std::fflush(f) == 0 && !std::ferror(f) && ::fsync(::fileno(f)) == 0;
    ok = (std::fclose(f) == 0) && ok;
    ok = ok && std::rename(stage.c_str(), target.c_str()) == 0;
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
    if (!f) {
        std::fprintf(stderr, "[TEVO] Failed to open savestate for reading: %s\n", path);
        return false;
    }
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
    if (h.rom_size != static_cast<u32>(ctx->rom_size) ||
        h.rom_hash != tevo_savestate_rom_hash(ctx->rom, ctx->rom_size)) {
        return fail("[TEVO] Savestate ROM mismatch for %s\n", path);
    }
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
        if (sizes[i] == 0) continue;
        sections[i].reset(static_cast<u8*>(std::malloc(sizes[i])));
        if (!sections[i] || std::fread(sections[i].get(), 1, sizes[i], f) != sizes[i]) {
            return fail("[TEVO] Failed to load savestate data: %s\n", path);
        }
    }
    std::fclose(f);

    PZCoreState core;
    std::memcpy(&core, sections[0].get(), sizeof(core));
    const u8* apu = sections[8].get();
    const char* problem = tevo_core_state_problem(&core);
    if (!problem && h.ppu_size) problem = tevo_ppu_state_problem(sections[7].get());
    if (!problem && h.apu_size) problem = pz_audio_state_problem(apu, h.apu_size);
    // The sound unit is the one step that can still refuse; it goes first so that a
    // refusal leaves everything else untouched.
    if (problem || (h.apu_size && !pz_audio_load_state(ctx->apu, apu, h.apu_size))) {
        std::fprintf(stderr, "[TEVO] Failed to load savestate data: %s\n", path);
        return false;
    }

    if (h.eram_size) std::memcpy(ctx->eram, sections[1].get(), h.eram_size);
    std::memcpy(ctx->wram, sections[2].get(), h.wram_size);
    std::memcpy(ctx->vram, sections[3].get(), h.vram_size);
    std::memcpy(ctx->oam, sections[4].get(), h.oam_size);
    std::memcpy(ctx->hram, sections[5].get(), h.hram_size);
    std::memcpy(ctx->io, sections[6].get(), h.io_size);
    if (h.ppu_size) std::memcpy(static_cast<void*>(ctx->ppu), sections[7].get(), h.ppu_size);
    tevo_restore_core_state(ctx, &core);

    // The deferred sound batch starts afresh: no cycle from before the load reaches
    // the sound unit.
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
    ctx->audio_pending_div = ctx->div_counter;
    ctx->audio_pending_remainder = ctx->ryx_system_cycle_remainder & 1;
    ctx->audio_pending_double_speed = ctx->ryx_double_speed ? 1 : 0;

    std::printf("[TEVO] Loaded state from %s\n", path);
    return true;
}
