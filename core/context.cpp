// Lifecycle of the machine context: creation, post-boot reset, ROM load, platform
// callbacks, sample forwarding, framebuffer query and destruction.
#include "core/context.h"

#include <cstdlib>

#include "audio/apu.h"
#include "core/flags.h"
#include "exec/port.h"
#include "state/data_mod.h"
#include "state/persistence.h"
#include "video/ppu.h"

namespace {

constexpr size_t kWramSize = 0x8000;
constexpr size_t kVramSize = 0x4000;
constexpr size_t kOamSize = 160;
constexpr size_t kHramSize = 127;
// Holds 0x80 register bytes for FF00-FF7F plus one more byte for IE at index 0x80, which
// set_post_boot_io writes last.
constexpr size_t kIoSize = 129;

// Header bytes up to and including the old licensee byte (0x14B), which the
// compatibility title checksum reads.
constexpr size_t kLicenseeHeaderEnd = 0x14C;
// Shorter images carry no usable header: type and RAM size are not read.
constexpr size_t kMinHeaderSize = 0x14A;

// Decimal unsigned 64-bit number spanning [begin, end); anything else gives 0.
u64 parse_frame_number(const char* begin, const char* end) {
    // Empty text, any non-digit and any value above UINT64_MAX all give 0, so "" and "abc" read
    // the same as "0".
    if (begin == end) return 0;
    u64 value = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9') return 0;
        u64 digit = static_cast<u64>(*p - '0');
        // Makes sure value * 10 + digit fits in 64 bits before computing it. For example, value
        // 1844674407370955161 with digit 6 fails because (UINT64_MAX - 6) / 10 is
        // 1844674407370955160, so the whole number reads as 0.
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// The copy of "TEVO_PPU_TRACE" this file made, so that a re-read can release it.
char* g_env_trace_copy = nullptr;

void load_trace_environment() {
    // Runs once per process: each later pz_context_create reuses the globals that the first call
    // set.
    if (tevo_ppu_trace_config_loaded) return;
    tevo_ppu_trace_config_loaded = 1;
    // When this runs again, the filename is cleared first if it still points at the old copy, so
    // that freeing the copy leaves no dangling pointer.
    if (tevo_ppu_trace_filename == g_env_trace_copy) tevo_ppu_trace_filename = nullptr;
    std::free(g_env_trace_copy);
    g_env_trace_copy = nullptr;
    tevo_ppu_trace_start_frame = 0;
    tevo_ppu_trace_end_frame = 0;

    const char* name = std::getenv("TEVO_PPU_TRACE");
    if (name && *name) {
        size_t len = std::strlen(name);
        g_env_trace_copy = static_cast<char*>(std::malloc(len + 1));
        if (g_env_trace_copy) {
            std::memcpy(g_env_trace_copy, name, len + 1);
            tevo_ppu_trace_filename = g_env_trace_copy;  // kept for the life of the process
        }
    }
    const char* frames = std::getenv("TEVO_PPU_TRACE_FRAMES");
    if (frames && *frames) {
        const char* end = frames + std::strlen(frames);
        // Only the first dash splits the range. "10-20" gives 10 and 20, "-5" gives 0 and 5, "7-"
        // gives 7 and 0, and "7" sets both to 7. A second dash falls in the end part and makes
        // that part 0.
        const char* dash = std::strchr(frames, '-');
        if (dash) {
            tevo_ppu_trace_start_frame = parse_frame_number(frames, dash);
            tevo_ppu_trace_end_frame = parse_frame_number(dash + 1, end);
        } else {
            tevo_ppu_trace_start_frame = tevo_ppu_trace_end_frame = parse_frame_number(frames, end);
        }
    }
}

void default_config(PZConfig* config) {
    // Zeroing selects model 0 (monochrome) with compatibility mode 0. Audio and serial are then
    // switched on.
    std::memset(config, 0, sizeof(*config));
    config->audio_enabled = 1;
    config->serial_enabled = 1;
    config->reserved_u32 = 100;
}

// Each pointer is nulled after it is freed, so a second call is harmless. It also works on the
// half-built context from pz_context_create, where calloc left every pointer null.
void free_memories(PZContext* ctx) {
    std::free(ctx->wram);
    std::free(ctx->vram);
    std::free(ctx->oam);
    std::free(ctx->hram);
    std::free(ctx->io);
    std::free(ctx->eram);
    std::free(ctx->ppu);
    ctx->wram = ctx->vram = ctx->oam = ctx->hram = ctx->io = ctx->eram = nullptr;
    ctx->eram_size = 0;
    ctx->ppu = nullptr;
    if (ctx->apu) pz_audio_destroy(ctx->apu);
    ctx->apu = nullptr;
    std::free(ctx->rom);
    ctx->rom = nullptr;
    ctx->rom_size = 0;
}

// These types get their cartridge RAM and clock loaded through the platform callbacks when a ROM
// is loaded.
bool is_battery_type(u8 type) {
    switch (type) {
        case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
        case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFF:
            return true;
        default:
            return false;
    }
}

u64 cartridge_ram_size(u8 type, u8 ram_code) {
    // Types 0x05 and 0x06 always get 512 bytes, whatever the RAM-size byte says. For other types
    // an unknown code gives 0, which means no cartridge RAM.
    if (type == 0x05 || type == 0x06) return 512;
    switch (ram_code) {
        case 1: return 2 * 1024;
        case 2: return 8 * 1024;
        case 3: return 32 * 1024;
        case 4: return 128 * 1024;
        case 5: return 64 * 1024;
        default: return 0;
    }
}

// Title checksum the colour model's boot code uses to pick a palette for
// monochrome cartridges from the first-party licensee; 0 for everyone else.
u8 compatibility_title_checksum(const PZContext* ctx) {
    // The size check keeps rom[0x14B] in range. A null ROM returns 0, and so does any ROM before
    // load, which is the case during pz_context_create.
    if (!ctx->rom || ctx->rom_size < kLicenseeHeaderEnd) return 0;
    const u8* rom = ctx->rom;
    // Licensee 0x33 defers to the two-character code at 0x144-0x145.
    bool first_party = rom[0x14B] == 0x01 || (rom[0x14B] == 0x33 && rom[0x144] == '0' && rom[0x145] == '1');
    if (!first_party) return 0;
    u8 sum = 0;
    // Adds the 16 title bytes 0x134-0x143 modulo 256; sixteen bytes of 0x01 sum to 0x10.
    for (size_t i = 0x134; i <= 0x143; ++i) sum = static_cast<u8>(sum + rom[i]);
    return sum;
}

void set_post_boot_registers(PZContext* ctx) {
    ctx->sp = 0xFFFE;
    ctx->pc = 0x0100;
    const bool colour = ctx->config.model == PZ_MODEL_RYX;
    const u8 compat = ctx->config.ryx_compatibility_mode;
    // There are three post-boot states: native colour, colour in compatibility mode, and
    // monochrome.
    if (colour && compat == 0) {
        ctx->f = 0x80; ctx->a = 0x11;
        ctx->c = 0x00; ctx->b = 0x00;
        ctx->e = 0x56; ctx->d = 0xFF;
        ctx->l = 0x0D; ctx->h = 0x00;
        ctx->div_counter = 0x0000;
    } else if (colour && compat == 1) {
        // When this runs from pz_context_create there is no ROM yet, so t is 0 and HL becomes
        // 0x007C.
        u8 t = compatibility_title_checksum(ctx);
        ctx->f = 0x80; ctx->a = 0x11;
        ctx->c = t; ctx->b = 0x00;
        ctx->e = 0x08; ctx->d = 0x00;
        pz_set_hl(ctx, (t == 0x43 || t == 0x58) ? 0x991A : 0x007C);
        ctx->div_counter = 0x0000;
    } else {
        ctx->f = 0xB0; ctx->a = 0x01;
        ctx->c = 0x13; ctx->b = 0x00;
        ctx->e = 0xD8; ctx->d = 0x00;
        ctx->l = 0x4D; ctx->h = 0x01;
        ctx->div_counter = 0xABCC;
    }
    // Z is set in all three branches (F is 0x80 or 0xB0), so f_z is forced on. H and C are copied
    // from F, giving 1 and 1 for 0xB0 and 0 and 0 for 0x80.
    ctx->f_z = 1;
    ctx->f_n = 0;
    ctx->f_h = (ctx->f >> 5) & 1;
    ctx->f_c = (ctx->f >> 4) & 1;
}

void set_post_boot_io(PZContext* ctx) {
    u8* io = ctx->io;
    const bool colour = ctx->config.model == PZ_MODEL_RYX;
    io[0x00] = 0xCF;
    io[0x01] = 0x00;
    io[0x02] = colour ? 0x7F : 0x7E;
    // DIV is the high byte of div_counter, so set_post_boot_registers must run first. With 0xABCC
    // this gives 0xAB; with 0x0000 it gives 0.
    io[0x04] = static_cast<u8>(ctx->div_counter >> 8);
    io[0x05] = 0x00;
    io[0x06] = 0x00;
    io[0x07] = 0xF8;
    io[0x0F] = 0xE1;
    static const u8 sound[0x17] = {
        0x80, 0xBF, 0xF3, 0xFF, 0xBF,        // FF10-FF14
        0x00, 0x3F, 0x00, 0xFF, 0xBF,        // FF15 (unused), FF16-FF19
        0x7F, 0xFF, 0x9F, 0xFF, 0xBF,        // FF1A-FF1E
        0x00, 0xFF, 0x00, 0x00, 0xBF,        // FF1F (unused), FF20-FF23
        0x77, 0xF3, 0xF1,                    // FF24-FF26
    };
    // Copies 0x17 bytes into io[0x10..0x26], which is FF10-FF26.
    std::memcpy(io + 0x10, sound, sizeof(sound));
    io[0x46] = colour ? 0x00 : 0xFF;
    if (colour) {
        io[0x4D] = 0x7E;
        io[0x4F] = 0xFE;
        for (int r = 0x51; r <= 0x55; ++r) io[r] = 0xFF;
        io[0x56] = 0x3E;
        io[0x68] = 0xC0;
        io[0x6A] = 0xC0;
        io[0x70] = 0xF8;
    }
    io[0x80] = 0x00;
}

// A trace path is written by one context at a time: a second context living beside
// it (the differential tester runs two) would truncate and interleave the same file.
const PZContext* g_entry_trace_owner = nullptr;
const PZContext* g_ppu_trace_owner = nullptr;

FILE* open_trace_file(const PZContext* ctx, const PZContext** owner, const char* path) {
    // Returns null when another context already owns the path. The owner is recorded only after
    // fopen succeeds.
    if (!path || !*path || *owner) return nullptr;
    FILE* f = std::fopen(path, "w");
    if (f) *owner = ctx;
    return f;
}

void close_trace_file(const PZContext* ctx, const PZContext** owner, FILE** file) {
    if (*file) std::fclose(*file);
    *file = nullptr;
    // The owner slot is released only by the context that holds it, so a later context can trace
    // again.
    if (*owner == ctx) *owner = nullptr;
}

}  // namespace

PZContext* pz_context_create(const PZConfig* config) {
    // Must come before the trace files below are opened, because it sets the PPU trace filename
    // and frame range.
    load_trace_environment();

    // calloc zero-fills the context, so every pointer starts null and every counter starts at 0.
    PZContext* ctx = static_cast<PZContext*>(std::calloc(1, sizeof(PZContext)));
    if (!ctx) return nullptr;

    if (config) {
        std::memcpy(&ctx->config, config, sizeof(PZConfig));
        // Compatibility mode only means something on the colour model, so it is cleared for any
        // other model.
        if (ctx->config.model != PZ_MODEL_RYX) ctx->config.ryx_compatibility_mode = 0;
    } else {
        default_config(&ctx->config);
    }

    ctx->wram = static_cast<u8*>(std::calloc(1, kWramSize));
    ctx->vram = static_cast<u8*>(std::calloc(1, kVramSize));
    ctx->oam = static_cast<u8*>(std::calloc(1, kOamSize));
    ctx->hram = static_cast<u8*>(std::calloc(1, kHramSize));
    ctx->io = static_cast<u8*>(std::calloc(1, kIoSize));
    if (!ctx->wram || !ctx->vram || !ctx->oam || !ctx->hram || !ctx->io) {
        pz_context_destroy(ctx);
        return nullptr;
    }

    PZPpuState* ppu = static_cast<PZPpuState*>(std::calloc(1, sizeof(PZPpuState)));
    // A failed PPU allocation is not fatal. ctx->ppu stays null, pz_get_framebuffer then returns
    // null and reset skips ppu_reset.
    if (ppu) {
        ppu_init(ppu);
        ctx->ppu = ppu;
    }

    // Audio is created only when audio_enabled is exactly 1; otherwise ctx->apu stays null and
    // pz_audio_reset is skipped.
    if (ctx->config.audio_enabled == 1) {
        ctx->apu = pz_audio_create();
        audio_stats_init();
    }

    std::memset(&ctx->rtc, 0, sizeof(ctx->rtc));
    ctx->rtc.active = 1;

    // Does a hard reset before any ROM is loaded, so the post-boot registers and I/O are in place
    // from the start.
    pz_context_reset(ctx, true);

    if (tevo_trace_filename) {
        // A second context opened while the first still owns the path gets no file, and its
        // entry_trace_enabled stays 0.
        ctx->entry_trace_file = open_trace_file(ctx, &g_entry_trace_owner, tevo_trace_filename);
        if (ctx->entry_trace_file) {
            ctx->entry_trace_enabled = 1;
            std::fprintf(stderr, "[TEVO] Tracing entry points to %s\n", tevo_trace_filename);
        }
    }
    if (tevo_ppu_trace_filename) {
        ctx->ppu_trace_file = open_trace_file(ctx, &g_ppu_trace_owner, tevo_ppu_trace_filename);
        if (ctx->ppu_trace_file) {
            std::fprintf(stderr, "[TEVO] Tracing PPU state to %s (frames %llu-%llu)\n", tevo_ppu_trace_filename,
                         static_cast<unsigned long long>(tevo_ppu_trace_start_frame),
                         static_cast<unsigned long long>(tevo_ppu_trace_end_frame));
        }
    }
    return ctx;
}

void pz_context_destroy(PZContext* ctx) {
    if (!ctx) return;
    // Detaching the port and unloading the data mod happen before the save, and the save happens
    // before free_memories, because saving needs cartridge RAM and the callbacks still in place.
    tevo_port_detach(ctx);
    tevo_data_mod_unload(ctx);

    pz_context_save_at_end(ctx);

    close_trace_file(ctx, &g_entry_trace_owner, &ctx->entry_trace_file);
    close_trace_file(ctx, &g_ppu_trace_owner, &ctx->ppu_trace_file);
    ctx->entry_trace_enabled = 0;

    free_memories(ctx);
    std::free(ctx);
}

// A soft reset clears run state, mapper registers and I/O but keeps the CPU registers, the ROM,
// the cartridge RAM, the clock, the config and the callbacks. A hard reset also writes the
// post-boot registers and I/O.
void pz_context_reset(PZContext* ctx, bool hard) {
    if (!ctx) return;

    if (ctx->apu) pz_audio_reset(ctx->apu);
    if (ctx->config.model != PZ_MODEL_RYX) ctx->config.ryx_compatibility_mode = 0;

    // Run state.
    std::memset(&ctx->dma, 0, sizeof(ctx->dma));
    std::memset(&ctx->hdma, 0, sizeof(ctx->hdma));
    ctx->pending_cycles = 0;
    ctx->flushing_pending = 0;
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->halted = 0;
    ctx->stopped = 0;
    ctx->stop_mode_active = 0;
    ctx->halt_bug = 0;
    ctx->debug_step = 0;
    ctx->ryx_double_speed = 0;
    ctx->ryx_system_cycle_remainder = 0;
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
    ctx->audio_pending_div = 0;
    ctx->audio_pending_remainder = 0;
    ctx->audio_pending_double_speed = 0;
    std::memset(&ctx->serial, 0, sizeof(ctx->serial));
    ctx->in_fallback = 0;
    ctx->fallback_bank = 0;
    ctx->fallback_address = 0;
    ctx->frame_fallbacks = 0;
    ctx->lcd_off = 0;
    ctx->rtc_mode = 0;
    ctx->rtc_reg = 0;

    ctx->lcd_off_since_cycles = 0;
    ctx->lcd_off_since_frame_cycles = 0;
    ctx->lcd_off_cycles = 0;
    ctx->lcd_transitions = 0;
    ctx->lcd_spans = 0;
    ctx->last_lcd_off_span = 0;
    ctx->total_lcd_off_cycles = 0;
    ctx->total_lcd_transitions = 0;
    ctx->total_lcd_spans = 0;

    ctx->dispatch_fallbacks = 0;
    ctx->first_fallback_bank = 0;
    ctx->first_fallback_address = 0;
    ctx->last_fallback_bank = 0;
    ctx->last_fallback_address = 0;
    ctx->interpreter_entries = 0;
    ctx->interpreter_instructions = 0;
    ctx->interpreter_cycles = 0;
    ctx->interp_instr = 0;
    ctx->interp_cycles = 0;
    std::memset(&ctx->coverage_gap, 0, sizeof(ctx->coverage_gap));
    std::memset(ctx->hotspots, 0, sizeof(ctx->hotspots));
    std::memset(ctx->fallback_inventory, 0, sizeof(ctx->fallback_inventory));
    ctx->fallback_inventory_sites = 0;
    ctx->fallback_inventory_dropped = 0;
    ctx->completed_frames = 0;
    std::memset(ctx->perf_counters, 0, sizeof(ctx->perf_counters));
    ctx->last_joypad = 0xFF;

    // Banks and mapper.
    ctx->ram_enabled = 0;
    ctx->mbc_mode = 0;
    // The switchable window starts at bank 1.
    ctx->rom_bank_low = 1;
    ctx->rom_bank_upper = 0;
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;

    if (ctx->io) {
        // On a soft reset every I/O register, IE included, is left at 0.
        std::memset(ctx->io, 0, kIoSize);
        if (hard) {
            set_post_boot_registers(ctx);
            set_post_boot_io(ctx);
        }
    } else if (hard) {
        set_post_boot_registers(ctx);
    }

    // ppu_reset runs only when both the PPU and the I/O array exist.
    if (ctx->ppu && ctx->io) ppu_reset(ctx->ppu, ctx);
}

PZCartridgeRamAllocator tevo_cartridge_ram_allocator = nullptr;

bool pz_context_load_rom(PZContext* ctx, const u8* data, size_t size) {
    if (!ctx) return false;

    // The old ROM is released before the copy is made. If the copy fails, the context is left with
    // no ROM and false is returned.
    tevo_data_mod_unload(ctx);
    std::free(ctx->rom);
    ctx->rom = nullptr;
    ctx->rom_size = 0;

    if (size > 0) {
        if (!data) return false;
        u8* copy = static_cast<u8*>(std::malloc(size));
        if (!copy) return false;
        std::memcpy(copy, data, size);
        ctx->rom = copy;
        ctx->rom_size = size;
    }

    // The cartridge clock starts again from zero for every ROM, including an empty one.
    std::memset(&ctx->rtc, 0, sizeof(ctx->rtc));
    ctx->rtc.active = 1;

    // 0x14A bytes are the least that keep rom[0x147] and rom[0x149] in range. Smaller images and a
    // size of 0 succeed without reading the header.
    if (size < kMinHeaderSize) return true;

    const u8* rom = ctx->rom;
    ctx->mbc_type = rom[0x147];
    // A multi-game cartridge carries a second game header at the start of the
    // 256 KiB block; its logo matches the one in the cartridge's own header.
    ctx->multicart = 0;
    // size > 0x40133 keeps the 48-byte compare inside the image, since its last byte is at 0x40104
    // + 47 = 0x40133. Only types 0x01-0x03 are checked.
    if ((ctx->mbc_type >= 0x01 && ctx->mbc_type <= 0x03) && size > 0x40133 &&
        std::memcmp(rom + 0x40104, rom + 0x104, 48) == 0) {
        ctx->multicart = 1;
    }

    u64 ram_size = cartridge_ram_size(ctx->mbc_type, rom[0x149]);
    std::free(ctx->eram);
    ctx->eram = nullptr;
    ctx->eram_size = 0;
    // The previous ROM's cartridge RAM has already been released, so a ROM without RAM leaves eram
    // null and eram_size 0.
    if (ram_size == 0) return true;

    void* memory = tevo_cartridge_ram_allocator ? tevo_cartridge_ram_allocator(static_cast<size_t>(ram_size))
                                                : std::calloc(1, static_cast<size_t>(ram_size));
    // Without cartridge RAM the game still runs; it only cannot keep saves, so the
    // battery and clock files are neither loaded nor (at destruction) written.
    if (!memory) return true;
    u8* eram = static_cast<u8*>(memory);
    ctx->eram = eram;
    ctx->eram_size = ram_size;
    std::printf("[TEVO] Allocated %zu bytes for External RAM\n", static_cast<size_t>(ram_size));

    // Only battery types try to load saved RAM and clock data, and only after eram exists to
    // receive it.
    if (is_battery_type(ctx->mbc_type)) {
        pz_context_try_load_battery_ram(ctx);
        pz_context_try_load_rtc(ctx);
    }
    return true;
}

void pz_set_platform_callbacks(PZContext* ctx, const PZPlatformCallbacks* callbacks) {
    if (!ctx || !callbacks) return;
    // Saves are loaded only when a RAM loader first appears. This covers a ROM that was loaded
    // before the callbacks were set. Swapping one loader for another does not load again.
    const bool had_loader = ctx->callbacks.load_battery_ram != nullptr;
    // The whole table is replaced, so any slot left null in the new table stops that callback.
    ctx->callbacks = *callbacks;
    if (!had_loader && ctx->callbacks.load_battery_ram) {
        pz_context_try_load_battery_ram(ctx);
        pz_context_try_load_rtc(ctx);
    }
}

void pz_audio_callback(PZContext* ctx, i16 left, i16 right) {
    // Samples are dropped when no audio callback is set.
    if (ctx && ctx->callbacks.audio_sample) ctx->callbacks.audio_sample(ctx, left, right);
}

u32* pz_get_framebuffer(PZContext* ctx) {
    // Returns null for a null context or when the PPU allocation failed.
    if (!ctx || !ctx->ppu) return nullptr;
    return ppu_get_framebuffer(ctx->ppu);
}
