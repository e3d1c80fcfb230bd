/*
 * Runs two emulator contexts in lockstep, one step at a time, and stops at the first step where
 * they differ in a compared field, PPU register, audio sample or memory region. An optional
 * comma-separated input script is parsed once into a heap PZDiffScript. Before every step and
 * after each shared frame end, the script is turned into active-low pad masks that both contexts
 * read through their redirected joypad_source. Each compare helper writes only the first
 * difference into one 256-byte message, which pz_run_differential prints along with both states
 * before filling PZDiffResult. The global instruction counter and limit and both joypad sources
 * are saved before the loop and restored after it.
 */
#include "app/differential.h"

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "audio/apu.h"
#include "core/bus.h"
#include "core/flags.h"
#include "core/scheduler.h"
#include "state/data_mod.h"
#include "video/ppu.h"

namespace {

// Casting to unsigned long long makes the argument match %llu whatever type u64 is.
unsigned long long ull(u64 v) { return static_cast<unsigned long long>(v); }

// The format attribute lets the compiler check each call's arguments against its printf-style
// format.
void set_message(char message[256], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void set_message(char message[256], const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf truncates to 255 characters plus the terminator, so a long label or token never
    // overruns the caller's 256-byte buffer.
    std::vsnprintf(message, 256, fmt, ap);
    va_end(ap);
}

// The loose number form: strtoull in base 10 (white space and a sign accepted, overflow
// saturating); digits are required and only white space may follow.
bool parse_loose_u64(const char* text, u64* out) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+' || *p == '-') ++p;
    // Requiring a digit right after the optional sign rejects empty, sign-only and letter-led
    // text, which strtoull would otherwise turn into 0 with end left at the start.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    // Trailing white space was skipped just above, so only other characters after the digits fail:
    // "12 " passes while "12x" does not.
    if (!end || *end != '\0') return false;
    *out = static_cast<u64>(v);
    return true;
}

// Parses one "when:buttons:duration" token in place, writing NULs over both colons. For "F10:AU:5"
// the F is dropped, start is 10, duration is 5 and kind is 0 (frame-timed). A clears bit 0 of
// button_mask and U clears bit 2 of dpad_mask, giving 0xFE and 0xFB. A leading C in either case
// makes kind 1 instead.
bool parse_token(char* token, PZDiffInputEntry* entry) {
    char* colon = std::strchr(token, ':');
    if (!colon) return false;
    *colon = '\0';
    char* when = pz_diff_trim_ascii(token);
    char* rest = colon + 1;
    char* colon2 = std::strchr(rest, ':');
    if (!colon2) return false;
    *colon2 = '\0';
    char* buttons = pz_diff_trim_ascii(rest);
    char* duration = pz_diff_trim_ascii(colon2 + 1);
    if (!*when) return false;
    u32 kind = 0;
    if (*when == 'C' || *when == 'c') {
        kind = 1;
        ++when;
    } else if (*when == 'F' || *when == 'f') {
        ++when;
    }
    // Trimming again allows space between the prefix and the number, as in "C 400"; a token that
    // is only the prefix fails the next check.
    when = pz_diff_trim_ascii(when);
    if (!*when) return false;
    u64 start = 0, length = 0;
    if (!parse_loose_u64(when, &start)) return false;
    // A zero duration is rejected because such an entry could never satisfy start <= clock < start
    // + duration.
    if (!*duration || !parse_loose_u64(duration, &length) || length == 0) return false;
    // Masks are active-low: 0xFF means nothing is held, and each recognised letter clears one bit
    // in the low nibble.
    u8 dpad = 0xFF, pad = 0xFF;
    // At most 31 characters are examined; unknown characters, spaces included, are ignored rather
    // than rejected.
    for (size_t i = 0; buttons[i] && i < 31; ++i) {
        switch (buttons[i]) {
            case 'R': dpad &= static_cast<u8>(~0x01); break;
            case 'L': dpad &= static_cast<u8>(~0x02); break;
            case 'U': dpad &= static_cast<u8>(~0x04); break;
            case 'D': dpad &= static_cast<u8>(~0x08); break;
            case 'A': pad &= static_cast<u8>(~0x01); break;
            case 'B': pad &= static_cast<u8>(~0x02); break;
            case 'T': pad &= static_cast<u8>(~0x04); break;
            case 'S': pad &= static_cast<u8>(~0x08); break;
            default: break;
        }
    }
    // The entry is written only after every part has parsed, so a rejected token leaves the slot
    // untouched.
    entry->kind = kind;
    entry->start = start;
    entry->duration = length;
    entry->dpad_mask = dpad;
    entry->button_mask = pad;
    return true;
}

// Holds one compared value from each context, widened to u64 so a single loop can handle fields of
// any integer width.
struct FieldValue {
    const char* label;
    u64 a;
    u64 b;
};

// Compares the listed fields in table order and reports only the first one that differs, so the
// order decides which mismatch a failing step names.
bool compare_fields(const PZContext* g, const PZContext* i, char message[256]) {
#define PZ_F(label, field) {label, static_cast<u64>(g->field), static_cast<u64>(i->field)}
    const FieldValue fields[] = {
        PZ_F("a", a), PZ_F("b", b), PZ_F("c", c), PZ_F("d", d), PZ_F("e", e), PZ_F("h", h), PZ_F("l", l),
        PZ_F("sp", sp), PZ_F("pc", pc), PZ_F("f_z", f_z), PZ_F("f_n", f_n), PZ_F("f_h", f_h), PZ_F("f_c", f_c),
        PZ_F("ime", ime), PZ_F("ime_pending", ime_pending), PZ_F("halted", halted), PZ_F("stopped", stopped),
        PZ_F("stop_mode_active", stop_mode_active), PZ_F("halt_bug", halt_bug),
        PZ_F("ryx_double_speed", ryx_double_speed), PZ_F("ryx_system_cycle_remainder", ryx_system_cycle_remainder),
        PZ_F("rom_bank", rom_bank), PZ_F("ram_bank", ram_bank), PZ_F("wram_bank", wram_bank),
        PZ_F("vram_bank", vram_bank), PZ_F("config.model", config.model),
        PZ_F("config.ryx_compatibility_mode", config.ryx_compatibility_mode), PZ_F("mbc_type", mbc_type),
        PZ_F("ram_enabled", ram_enabled), PZ_F("mbc_mode", mbc_mode), PZ_F("rom_bank_upper", rom_bank_upper),
        PZ_F("rtc_mode", rtc_mode), PZ_F("rtc_reg", rtc_reg), PZ_F("cycles", cycles),
        PZ_F("frame_cycles", frame_cycles), PZ_F("last_sync_cycles", last_sync_cycles),
        PZ_F("frame_done", frame_done), PZ_F("div_counter", div_counter), PZ_F("last_joypad", last_joypad),
        PZ_F("dma.active", dma.active), PZ_F("dma.source_high", dma.source_high),
        PZ_F("dma.active_source_high", dma.active_source_high), PZ_F("dma.progress", dma.progress),
        PZ_F("dma.cycles_remaining", dma.cycles_remaining), PZ_F("hdma.source", hdma.source),
        PZ_F("hdma.dest", hdma.dest), PZ_F("hdma.blocks_remaining", hdma.blocks_remaining),
        PZ_F("hdma.active", hdma.active), PZ_F("hdma.hblank_mode", hdma.hblank_mode), PZ_F("rtc.s", rtc.s),
        PZ_F("rtc.m", rtc.m), PZ_F("rtc.h", rtc.h), PZ_F("rtc.dl", rtc.dl), PZ_F("rtc.dh", rtc.dh),
        PZ_F("rtc.latched_s", rtc.latched_s), PZ_F("rtc.latched_m", rtc.latched_m),
        PZ_F("rtc.latched_h", rtc.latched_h), PZ_F("rtc.latched_dl", rtc.latched_dl),
        PZ_F("rtc.latched_dh", rtc.latched_dh), PZ_F("rtc.latch_state", rtc.latch_state),
        PZ_F("rtc.last_time", rtc.last_time), PZ_F("rtc.active", rtc.active),
    };
#undef PZ_F
    for (const FieldValue& f : fields) {
        if (f.a == f.b) continue;
        // rtc.last_time is printed at full 64-bit width; every other field is cast to unsigned for
        // %u.
        if (std::strcmp(f.label, "rtc.last_time") == 0) {
            set_message(message, "%s mismatch: %llu != %llu", f.label, ull(f.a), ull(f.b));
        } else {
            set_message(message, "%s mismatch: %u != %u", f.label, static_cast<unsigned>(f.a),
                        static_cast<unsigned>(f.b));
        }
        return false;
    }
    return true;
}

}  // namespace

// Trims in place: it returns a pointer past the leading white space and writes a NUL after the
// last non-space character, so "  A " becomes "A". An all-space string returns a pointer to its
// terminator without writing anything.
char* pz_diff_trim_ascii(char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    if (!*text) return text;
    char* end = text + std::strlen(text);
    while (end > text && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    *end = '\0';
    return text;
}

// Always resets count and frame first, so null or empty text yields a valid empty script. The text
// is split on commas and empty pieces are skipped, so "F0:A:1,,F5:B:2," gives two entries.
bool pz_diff_parse_script(const char* text, PZDiffScript* script, char message[256]) {
    script->count = 0;
    script->frame = 0;
    if (!text || !*text) return true;
    std::string copy(text);
    size_t pos = 0;
    // The <= lets the last piece, which has no comma after it, be read; after that piece pos
    // becomes size()+1, which ends the loop.
    while (pos <= copy.size()) {
        size_t comma = copy.find(',', pos);
        if (comma == std::string::npos) comma = copy.size();
        std::string piece = copy.substr(pos, comma - pos);
        pos = comma + 1;
        if (piece.empty()) continue;
        // The limit is checked before parsing, so the 2049th non-empty piece fails even if it is
        // malformed.
        if (script->count >= PZ_DIFF_MAX_INPUT_ENTRIES) {
            set_message(message, "input script exceeds %u entries", PZ_DIFF_MAX_INPUT_ENTRIES);
            return false;
        }
        char* trimmed = pz_diff_trim_ascii(piece.data());
        // The trimmed text is copied before parse_token cuts it at the colons, so the error
        // message shows the whole token.
        std::string shown(trimmed);
        if (!*trimmed || !parse_token(trimmed, &script->entries[script->count])) {
            set_message(message, "invalid input script token: %s", shown.c_str());
            return false;
        }
        script->count++;
    }
    return true;
}

// Recomputes the held masks from scratch on each call by ANDing every active entry, so overlapping
// entries combine their presses. Frame entries use script->frame and cycle entries use
// ctx->total_cycles. state holds the masks from the previous call and is overwritten with the new
// ones.
void pz_diff_apply_input_state(PZDiffScript* script, PZContext* ctx, u8 state[2]) {
    u8 dpad = 0xFF, buttons = 0xFF;
    for (u64 k = 0; k < script->count; ++k) {
        const PZDiffInputEntry& e = script->entries[k];
        u64 clock = e.kind == 1 ? ctx->total_cycles : script->frame;
        // start <= clock < start + duration, without overflowing the sum.
        if (clock >= e.start && clock - e.start < e.duration) {
            dpad &= e.dpad_mask;
            buttons &= e.button_mask;
        }
    }
    // A press is an edge: a bit that was 1 (released) in state and is 0 now. It counts only for a
    // group whose select bit in io[0x00] is 0, bit 4 for the dpad and bit 5 for the buttons. For
    // example, previous dpad 0xFF, new 0xFB and p1 0x20 give ~0xFB & 0xFF & 0x0F = 0x04, so it
    // fires.
    const u8 p1 = ctx->io[0x00];
    bool press = false;
    if (!(p1 & 0x10) && (static_cast<u8>(~dpad) & state[0] & 0x0F)) press = true;
    if (!(p1 & 0x20) && (static_cast<u8>(~buttons) & state[1] & 0x0F)) press = true;
    // Only a new press sets bit 0x10 of io[0x0F] and clears halted; bits that stay held or are
    // released never do.
    if (press) {
        ctx->io[0x0F] |= 0x10;
        ctx->halted = 0;
    }
    state[0] = dpad;
    state[1] = buttons;
    // last_joypad gets both groups ANDed, so a cleared bit means that bit is held in either group.
    ctx->last_joypad = dpad & buttons;
}

// Decodes the address directly: ROM goes through the mapper and data mod, VRAM and WRAM use their
// banks, then echo RAM, OAM, IO and HRAM follow, and 0xFFFF reads the last io byte. A missing ROM
// or an unresolved offset reads as 0xFF.
u8 pz_diff_peek8(const PZContext* ctx, u16 addr) {
    if (addr < 0x8000) {
        u64 offset = 0;
        // Through the active data mod, as the bus reads ROM.
        if (ctx->rom && pz_resolve_rom_offset(ctx, addr, &offset)) return tevo_data_mod_read_rom(ctx, offset, false);
        return 0xFF;
    }
    // Bit 0 of vram_bank selects one of two 0x2000 halves, which matches the 0x4000 VRAM size
    // compared later.
    if (addr < 0xA000) return ctx->vram[(addr - 0x8000) + (ctx->vram_bank & 1) * 0x2000];
    if (addr < 0xC000) return pz_cartridge_ram_read(ctx, addr);  // as the mapper shows it
    // Echo addresses fold down by 0x2000, so 0xE123 reads as 0xC123, then fall into the WRAM cases
    // below.
    if (addr >= 0xE000 && addr < 0xFE00) addr = static_cast<u16>(addr - 0x2000);
    if (addr < 0xD000) return ctx->wram[addr - 0xC000];
    // 0xD000–0xDFFF is offset by (wram_bank & 7) * 0x1000, which stays within the 0x8000 WRAM
    // bytes compared later.
    if (addr < 0xE000) return ctx->wram[(addr - 0xD000) + (ctx->wram_bank & 7) * 0x1000];
    if (addr < 0xFEA0) return ctx->oam[addr - 0xFE00];
    // 0xFEA0–0xFEFF has no backing array here and reads 0xFF.
    if (addr < 0xFF00) return 0xFF;
    if (addr < 0xFF80) return ctx->io[addr - 0xFF00];
    if (addr < 0xFFFF) return ctx->hram[addr - 0xFF80];
    // Only 0xFFFF reaches this line; it is stored at io[0x80], which is why 129 io bytes are
    // compared.
    return ctx->io[0x80];
}

// Prints one line per context. F is rebuilt from the four flag fields as bits 7 to 4, so all four
// set gives F=F0.
void pz_diff_print_state(FILE* stream, const char* label, PZContext* ctx) {
    std::fprintf(stream,
                 "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X F=%02X "
                 "IME=%u IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u DS=%u DS_REM=%u ROM=%03X "
                 "RAM=%02X WRAM=%u VRAM=%u DMA=%u/%u HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X\n",
                 label, pz_resolve_rom_bank(ctx, ctx->pc), ctx->pc, ctx->sp, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e,
                 ctx->h, ctx->l,
                 (ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) | (ctx->f_c ? 0x10 : 0),
                 ctx->ime, ctx->ime_pending, ctx->halted, ctx->stopped, ctx->stop_mode_active, ctx->halt_bug,
                 ctx->ryx_double_speed, ctx->ryx_system_cycle_remainder, ctx->rom_bank, ctx->ram_bank, ctx->wram_bank,
                 ctx->vram_bank, ctx->dma.progress, ctx->dma.cycles_remaining, ctx->hdma.source, ctx->hdma.dest,
                 ctx->hdma.blocks_remaining, ctx->cycles, ctx->frame_cycles, ctx->div_counter);
}

// Peeks eight bytes from address with u16 wraparound, so 0xFFFC reads 0xFFFC–0xFFFF and then
// 0x0000–0x0003.
void pz_diff_print_code_bytes(FILE* stream, const char* label, PZContext* ctx, u16 address) {
    std::fprintf(stream, "[DIFF] %s bytes at %03X:%04X:", label, pz_resolve_rom_bank(ctx, ctx->pc), address);
    for (u16 k = 0; k < 8; ++k) std::fprintf(stream, " %02X", pz_diff_peek8(ctx, static_cast<u16>(address + k)));
    std::fprintf(stream, "\n");
}

// Two null pointers count as equal, and a single null is a presence mismatch. memcmp handles the
// common equal case; only when it finds a difference is the first differing offset located and
// reported, e.g. "VRAM mismatch at offset 0x1A0: 3C != 00".
bool pz_diff_compare_region(const char* name, const u8* a, const u8* b, size_t size, char message[256]) {
    if (!a || !b) {
        if (a == b) return true;
        set_message(message, "%s presence mismatch", name);
        return false;
    }
    if (std::memcmp(a, b, size) == 0) return true;
    for (size_t k = 0; k < size; ++k) {
        if (a[k] != b[k]) {
            set_message(message, "%s mismatch at offset 0x%zX: %02X != %02X", name, k, a[k], b[k]);
            return false;
        }
    }
    return true;
}

// Checks PPU presence, then the register fields in table order, then the frame and palette
// buffers, but the buffers only with compare_memory. The && chain stops at the first failing
// region, so message names only that region.
bool pz_diff_compare_ppu(PZContext* g, PZContext* i, bool compare_memory, char message[256]) {
    const PZPpuState* p = g->ppu;
    const PZPpuState* q = i->ppu;
    if (!p || !q) {
        if (p == q) return true;
        set_message(message, "PPU presence mismatch");
        return false;
    }
// #name gives each label the field's own spelling.
#define PZ_P(name) {#name, static_cast<u64>(p->name), static_cast<u64>(q->name)}
    const FieldValue fields[] = {PZ_P(lcdc), PZ_P(stat), PZ_P(scy), PZ_P(scx), PZ_P(ly), PZ_P(lyc), PZ_P(dma),
                                 PZ_P(bgp), PZ_P(obp0), PZ_P(obp1), PZ_P(wy), PZ_P(wx), PZ_P(bgpi), PZ_P(obpi),
                                 PZ_P(opri), PZ_P(stat_irq_state), PZ_P(mode), PZ_P(mode_cycles),
                                 PZ_P(window_line), PZ_P(window_triggered), PZ_P(frame_ready)};
#undef PZ_P
    for (const FieldValue& f : fields) {
        if (f.a != f.b) {
            set_message(message, "PPU field %s mismatch: %u != %u", f.label, static_cast<unsigned>(f.a),
                        static_cast<unsigned>(f.b));
            return false;
        }
    }
    if (!compare_memory) return true;
    // Some buffers are passed through bytes() so compare_region can view them as u8 arrays; their
    // sizeof still counts bytes.
    auto bytes = [](const void* v) { return static_cast<const u8*>(v); };
    return pz_diff_compare_region("PPU framebuffer", p->framebuffer, q->framebuffer, sizeof p->framebuffer, message) &&
           pz_diff_compare_region("PPU color framebuffer", bytes(p->color_framebuffer), bytes(q->color_framebuffer),
                                  sizeof p->color_framebuffer, message) &&
           pz_diff_compare_region("PPU BG palette RAM", p->bg_palette_ram, q->bg_palette_ram,
                                  sizeof p->bg_palette_ram, message) &&
           pz_diff_compare_region("PPU OBJ palette RAM", p->obj_palette_ram, q->obj_palette_ram,
                                  sizeof p->obj_palette_ram, message) &&
           pz_diff_compare_region("PPU RGB framebuffer", bytes(p->rgb_framebuffer), bytes(q->rgb_framebuffer),
                                  sizeof p->rgb_framebuffer, message);
}

// Steps both contexts until a mismatch, a fallback with fail_on_fallback, the step bound or the
// frame limit ends the run, and returns whether every compared step matched. result is filled on
// every path, including script failures, where only message is set.
bool pz_run_differential(PZContext* g, PZContext* in, const PZDiffOptions* options, PZDiffResult* result) {
    PZDiffOptions opt{};
    // A null options pointer means 10000 steps, progress every 1000 steps and memory comparison
    // on; every other option stays zero.
    if (options) {
        opt = *options;
    } else {
        opt.max_steps = 10000;
        opt.progress_interval = 1000;
        opt.compare_memory = 1;
    }
    PZDiffResult local{};
    // Falling back to a local when result is null lets every path write through res without
    // checks.
    PZDiffResult* res = result ? result : &local;
    std::memset(res, 0, sizeof(*res));

    // max_steps wins when set; otherwise the step count is unbounded only when max_frames is set.
    // For example, max_steps 0 with max_frames 60 gives step_bound 0, so only the frame count ends
    // the run, while both zero gives 10000.
    const u64 step_bound = opt.max_steps ? opt.max_steps : (opt.max_frames == 0 ? 10000 : 0);

    // Used only before the globals and joypad sources are swapped, so these early returns need no
    // restore.
    auto fail_early = [&](const char* text) {
        std::snprintf(res->message, sizeof res->message, "%s", text);
        std::fprintf(stderr, "[DIFF] %s\n", res->message);
        return false;
    };

    const bool use_script = opt.input_script && *opt.input_script;
    std::unique_ptr<PZDiffScript> script;
    if (use_script) {
        // The script holds 2048 entries of 32 bytes, about 64 KiB, so it lives on the heap;
        // nothrow turns an allocation failure into a reported error.
        script.reset(new (std::nothrow) PZDiffScript());
        if (!script) return fail_early("failed to allocate input script copy");
        char message[256] = {};
        if (!pz_diff_parse_script(opt.input_script, script.get(), message)) return fail_early(message);
    }

    // The global counter and limit are zeroed for the run and restored after the loop.
    const u64 saved_count = tevo_instruction_count;
    const u64 saved_limit = tevo_instruction_limit;
    u8* saved_g_source = g->joypad_source;
    u8* saved_i_source = in->joypad_source;
    tevo_instruction_count = 0;
    tevo_instruction_limit = 0;
    // Each context gets its own state array, so press edges are detected per context against that
    // context's previous masks.
    u8 g_state[2] = {0xFF, 0xFF};
    u8 i_state[2] = {0xFF, 0xFF};
    if (use_script) {
        g->joypad_source = g_state;
        in->joypad_source = i_state;
        // This first apply happens before any step, so presses are already set up for frame 0 and
        // the starting cycle count.
        pz_diff_apply_input_state(script.get(), g, g_state);
        pz_diff_apply_input_state(script.get(), in, i_state);
    }

    char message[256] = {};
    u64 frames = 0;
    u16 last_fallback_bank = 0, last_fallback_address = 0;
    bool fallback_reported = false;
    bool matched = true;

    for (u64 step = 1;; ++step) {
        if (use_script) {
            // Input is applied before every step because cycle-timed entries start and stop on
            // total_cycles, which moves on each step.
            pz_diff_apply_input_state(script.get(), g, g_state);
            pz_diff_apply_input_state(script.get(), in, i_state);
        }
        // PC, bank and three opcode bytes are read from the first context before it steps, so a
        // report can show the instruction that produced the difference.
        const u16 before_pc = g->pc;
        const u16 before_bank = pz_resolve_rom_bank(g, before_pc);
        const u8 op0 = pz_diff_peek8(g, before_pc);
        const u8 op1 = pz_diff_peek8(g, static_cast<u16>(before_pc + 1));
        const u8 op2 = pz_diff_peek8(g, static_cast<u16>(before_pc + 2));

        // Both contexts advance one step before anything is compared.
        pz_debug_step(g, 0);
        pz_debug_step(in, 1);

        // Flipping bit 0 of the second context's a after its step forces compare_fields to fail on
        // this step; step counts from 1, so a value of 0 never injects.
        if (step == opt.inject_mismatch_step) {
            in->a ^= 1;
            std::fprintf(stderr, "[DIFF] Injected mismatch at step %llu\n", ull(step));
        }

        // A fallback is logged when it is first seen or when its bank or address changes, so a run
        // that stays at one location prints it once.
        if (g->in_fallback) {
            if (opt.log_fallbacks &&
                (!fallback_reported || g->fallback_bank != last_fallback_bank ||
                 g->fallback_address != last_fallback_address)) {
                std::fprintf(stderr, "[DIFF] Generated fallback to interpreter at %03X:%04X\n", g->fallback_bank,
                             g->fallback_address);
                // Code bytes are dumped only for addresses at or above 0x8000.
                if (g->fallback_address >= 0x8000)
                    pz_diff_print_code_bytes(stderr, "Generated fallback", g, g->fallback_address);
                last_fallback_bank = g->fallback_bank;
                last_fallback_address = g->fallback_address;
                fallback_reported = true;
            }
            if (opt.fail_on_fallback) {
                set_message(message, "generated fallback to interpreter at %03X:%04X", g->fallback_bank,
                            g->fallback_address);
                std::fprintf(stderr, "[DIFF] %s\n", message);
                res->matched = 0;
                // steps counts fully matched steps, so it is one less than the failing step.
                res->steps = step - 1;
                res->frames = frames;
                res->failing_step = step;
                res->pc = g->fallback_address;
                res->bank = g->fallback_bank;
                std::snprintf(res->message, sizeof res->message, "%s", message);
                matched = false;
                break;
            }
        }

        // Checks run in order: fields, PPU, audio, then memory. Each check writes message only at
        // its first difference, and a later check runs only while same holds.
        bool same = compare_fields(g, in, message) && pz_diff_compare_ppu(g, in, opt.compare_memory != 0, message);
        if (same) {
            if ((g->apu == nullptr) != (in->apu == nullptr)) {
                set_message(message, "APU presence mismatch");
                same = false;
            } else if (g->apu) {
                i16 gl = 0, gr = 0, il = 0, ir = 0;
                // Only the left and right samples pz_audio_get_samples returns at this step are
                // compared.
                pz_audio_get_samples(g->apu, &gl, &gr);
                pz_audio_get_samples(in->apu, &il, &ir);
                if (gl != il || gr != ir) {
                    set_message(message, "audio sample mismatch: (%d,%d) != (%d,%d)", gl, gr, il, ir);
                    same = false;
                }
            }
        }
        if (same && opt.compare_memory) {
            // eram_size is checked first because ERAM is then compared using the first context's
            // size.
            if (g->eram_size != in->eram_size) {
                set_message(message, "eram_size mismatch: %zu != %zu", static_cast<size_t>(g->eram_size),
                            static_cast<size_t>(in->eram_size));
                same = false;
            } else {
                // Sizes are fixed at 0x8000 bytes of WRAM, 0x4000 of VRAM, 160 of OAM, 127 of HRAM
                // and 129 of IO; ERAM is skipped when its size is 0.
                same = pz_diff_compare_region("WRAM", g->wram, in->wram, 0x8000, message) &&
                       pz_diff_compare_region("VRAM", g->vram, in->vram, 0x4000, message) &&
                       pz_diff_compare_region("OAM", g->oam, in->oam, 160, message) &&
                       pz_diff_compare_region("HRAM", g->hram, in->hram, 127, message) &&
                       pz_diff_compare_region("IO", g->io, in->io, 129, message) &&
                       (g->eram_size == 0 ||
                        pz_diff_compare_region("ERAM", g->eram, in->eram, static_cast<size_t>(g->eram_size), message));
            }
        }
        if (!same) {
            std::fprintf(stderr, "[DIFF] Mismatch at step %llu before %03X:%04X opcode=%02X %02X %02X\n", ull(step),
                         before_bank, before_pc, op0, op1, op2);
            std::fprintf(stderr, "[DIFF] %s\n", message);
            pz_diff_print_state(stderr, "Generated", g);
            pz_diff_print_state(stderr, "Interpreter", in);
            // Code bytes are printed from both contexts for addresses at or above 0x8000.
            if (before_pc >= 0x8000) {
                pz_diff_print_code_bytes(stderr, "Generated", g, before_pc);
                pz_diff_print_code_bytes(stderr, "Interpreter", in, before_pc);
            }
            res->matched = 0;
            res->steps = step - 1;
            res->frames = frames;
            res->failing_step = step;
            res->pc = before_pc;
            res->bank = before_bank;
            std::snprintf(res->message, sizeof res->message, "%s", message);
            matched = false;
            break;
        }

        bool done = false;
        // frame_done is one of the compared fields, so both contexts arrive here with the same
        // value and their frames advance together.
        if (g->frame_done && in->frame_done) {
            pz_reset_frame(g);
            pz_reset_frame(in);
            if (use_script) {
                // The frame clock moves before inputs are re-applied, so a frame entry that starts
                // at the new frame takes effect before the next step.
                script->frame++;
                pz_diff_apply_input_state(script.get(), g, g_state);
                pz_diff_apply_input_state(script.get(), in, i_state);
            }
            frames++;
            if (opt.max_frames && frames >= opt.max_frames) done = true;
        }
        // Progress is printed every progress_interval steps, but not on a step that ends the run
        // through the frame limit.
        if (!done && opt.progress_interval && step % opt.progress_interval == 0) {
            if (step_bound) {
                std::fprintf(stderr, "[DIFF] Matched %llu/%llu steps at %03X:%04X (frames=%llu)\n", ull(step),
                             ull(step_bound), pz_resolve_rom_bank(g, g->pc), g->pc, ull(frames));
            } else {
                std::fprintf(stderr, "[DIFF] Matched %llu steps at %03X:%04X (frames=%llu)\n", ull(step),
                             pz_resolve_rom_bank(g, g->pc), g->pc, ull(frames));
            }
        }
        // With step_bound 10000, the loop ends once step 10000 has matched, and res->steps is
        // 10000.
        if (step_bound && step == step_bound) done = true;
        if (done) {
            std::fprintf(stderr, "[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                         ull(step), ull(frames));
            res->matched = 1;
            res->steps = step;
            res->frames = frames;
            res->failing_step = 0;
            res->pc = g->pc;
            res->bank = pz_resolve_rom_bank(g, g->pc);
            std::snprintf(res->message, sizeof res->message, "matched");
            break;
        }
    }

    // Both breaks lead here, so the globals and joypad sources are restored after a mismatch, a
    // fallback failure and a success alike.
    tevo_instruction_count = saved_count;
    tevo_instruction_limit = saved_limit;
    g->joypad_source = saved_g_source;
    in->joypad_source = saved_i_source;
    return matched;
}
