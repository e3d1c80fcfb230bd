// The memory bus: address decoding, cartridge mappers, cartridge RAM and clock
// registers, work RAM banks and echo, OAM, the I/O register file, HRAM and IE.
#include "core/bus.h"

#include "audio/apu.h"
#include "core/dma.h"
#include "core/flags.h"
#include "core/oam_bug.h"
#include "core/scheduler.h"
#include "core/timer.h"
#include "exec/trace.h"
#include "state/data_mod.h"
#include "video/ppu.h"

namespace {

// Returned for unmapped, disabled or blocked reads.
constexpr u8 kOpenBus = 0xFF;

// These cartridge types keep only a 4-bit value per RAM byte and mirror a 512-byte RAM window.
inline bool is_nibble_type(u8 type) { return type == 0x05 || type == 0x06; }

// Counts 16 KiB banks: a 0x80000-byte image has 32; an image under 16 KiB gives 0, and
// pz_resolve_rom_bank then returns 0.
inline u64 rom_bank_count(const PZContext* ctx) { return static_cast<u32>(ctx->rom_size / 0x4000); }

// Work-RAM bank at D000-DFFF: SVBK holds three bits and never selects bank 0 there.
inline u32 wram_bank_index(const PZContext* ctx) {
    // Examples: 0 and 1 both select 1, 5 selects 5, and 8 masks to 0 and so selects 1.
    u32 bank = ctx->wram_bank & 7u;
    return bank == 0 ? 1u : bank;
}

// Bit 0 of vram_bank adds 0x2000: 0x9000 in bank 1 maps to 0x3000.
inline u32 vram_offset(const PZContext* ctx, u16 addr) {
    return static_cast<u32>(addr - 0x8000) + (ctx->vram_bank & 1u) * 0x2000u;
}

inline bool ppu_allows_vram_read(const PZContext* ctx) {
    // Both the internal and the visible mode must differ from 3; without a picture unit, bits 0-1
    // of io[0x41] stand in for the mode.
    if (ctx->ppu) return ctx->ppu->mode != 3 && ctx->ppu->visible_mode != 3;
    return (ctx->io[0x41] & 3) != 3;
}

inline bool ppu_blocks_oam_read(const PZContext* ctx) {
    // Reads are blocked in internal mode 2 or visible mode 2 or 3; the fallback bit 1 test covers
    // values 2 and 3.
    if (ctx->ppu) return ctx->ppu->mode == 2 || ctx->ppu->visible_mode == 2 || ctx->ppu->visible_mode == 3;
    return (ctx->io[0x41] & 0x02) != 0;
}

// --- Mappers ------------------------------------------------------------------

void update_rom_bank(PZContext* ctx) { ctx->rom_bank = pz_resolve_rom_bank(ctx, 0x4000); }

// Only a low nibble of 0xA enables: 0x3A enables, 0x0B disables.
void ram_enable_write(PZContext* ctx, u8 value) { ctx->ram_enabled = (value & 0x0F) == 0x0A ? 1 : 0; }

// Latching needs a 0 followed directly by a 1. Any other value, including a second 0, clears the
// sequence, so 0, 0, 1 does not latch.
void clock_latch_write(PZContext* ctx, u8 value) {
    PZRtcState& rtc = ctx->rtc;
    if (value == 0 && rtc.latch_state == 0) {
        rtc.latch_state = 1;
        return;
    }
    const u8 previous = rtc.latch_state;
    rtc.latch_state = 0;
    if (value == 1 && previous == 1) {
        rtc.latched_s = rtc.s;
        rtc.latched_m = rtc.m;
        rtc.latched_h = rtc.h;
        rtc.latched_dl = rtc.dl;
        rtc.latched_dh = rtc.dh;
    }
}

// Writes to 0000-7FFF never reach ROM; they set banking registers according to the mapper kind,
// decoded in 0x2000-byte ranges.
void mapper_write(PZContext* ctx, u16 addr, u8 value) {
    switch (pz_mapper_kind(ctx->mbc_type)) {
        case PZ_MAPPER_MODE_SELECT:
            if (addr < 0x2000) {
                ram_enable_write(ctx, value);
            } else if (addr < 0x4000) {
                // A zero here is not replaced by 1 at this point; pz_resolve_rom_bank does that
                // when it maps the bank.
                ctx->rom_bank_low = value & 0x1F;
            } else if (addr < 0x6000) {
                ctx->rom_bank_upper = value & 3;
                // In mode 1 the two upper bits also pick the RAM bank.
                if (ctx->mbc_mode == 1) ctx->ram_bank = value & 3;
            } else {
                ctx->mbc_mode = value & 1;
                // Changing the mode re-derives the RAM bank: mode 0 always uses RAM bank 0.
                ctx->ram_bank = ctx->mbc_mode == 1 ? ctx->rom_bank_upper : 0;
            }
            update_rom_bank(ctx);
            break;
        case PZ_MAPPER_NIBBLE_RAM:
            if (addr < 0x4000) {
                // Address bit 8 chooses the register: 0x2100 sets the bank, 0x0000 the RAM enable.
                // Writes at 4000-7FFF are ignored.
                if (addr & 0x0100) {
                    ctx->rom_bank_low = value & 0x0F;
                    update_rom_bank(ctx);
                } else {
                    ram_enable_write(ctx, value);
                }
            }
            break;
        case PZ_MAPPER_CLOCK_BANKED:
            if (addr < 0x2000) {
                ram_enable_write(ctx, value);
            } else if (addr < 0x4000) {
                ctx->rom_bank_low = value & 0x7F;
                update_rom_bank(ctx);
            } else if (addr < 0x6000) {
                // Values 0-3 select a RAM bank and leave clock mode; 8-0x0C select a clock
                // register; any other value changes neither.
                if (value <= 0x03) {
                    ctx->rtc_mode = 0;
                    ctx->ram_bank = value;
                } else if (value >= 0x08 && value <= 0x0C) {
                    ctx->rtc_mode = 1;
                    ctx->rtc_reg = value;
                }
            } else {
                clock_latch_write(ctx, value);
            }
            break;
        case PZ_MAPPER_WIDE_BANK:
            if (addr < 0x2000) {
                ram_enable_write(ctx, value);
            } else if (addr < 0x3000) {
                // 2000-2FFF sets the low 8 bank bits and 3000-3FFF the ninth; unlike other kinds,
                // bank 0 can be mapped at 4000.
                ctx->rom_bank_low = value;
                update_rom_bank(ctx);
            } else if (addr < 0x4000) {
                ctx->rom_bank_upper = value & 1;
                update_rom_bank(ctx);
            } else if (addr < 0x6000) {
                ctx->ram_bank = value & 0x0F;
            }
            break;
        case PZ_MAPPER_ROM_ONLY:
        case PZ_MAPPER_PLAIN:
            if (addr >= 0x2000 && addr < 0x4000) {
                ctx->rom_bank_low = value & 0x1F;
                // Both 0 and 1 store bank 1; only the plain kind later reads rom_bank back in
                // pz_resolve_rom_bank.
                ctx->rom_bank = ctx->rom_bank_low <= 1 ? 1 : ctx->rom_bank_low;
            }
            break;
    }
}

// --- Cartridge RAM and clock ---------------------------------------------------

u8 cartridge_ram_read(const PZContext* ctx, u16 addr) {
    if (!ctx->ram_enabled) return kOpenBus;
    // Clock reads return the latched copies, not the running counters.
    if (ctx->rtc_mode) {
        switch (ctx->rtc_reg) {
            case 0x08: return ctx->rtc.latched_s;
            case 0x09: return ctx->rtc.latched_m;
            case 0x0A: return ctx->rtc.latched_h;
            case 0x0B: return ctx->rtc.latched_dl;
            case 0x0C: return ctx->rtc.latched_dh;
            default: return kOpenBus;
        }
    }
    if (!ctx->eram) return kOpenBus;
    // Nibble carts mirror a 512-byte window, so A200 reads the same byte as A000. Others add
    // 0x2000 per bank: bank 2 at 0xA010 gives 0x4010.
    u64 index = is_nibble_type(ctx->mbc_type)
                    ? static_cast<u64>(addr & 0x1FF)
                    : static_cast<u64>(addr - 0xA000) + static_cast<u64>(ctx->ram_bank) * 0x2000u;
    // Addresses past the RAM size (e.g. bank 1 with 8 KiB) read as open bus.
    if (index >= ctx->eram_size) return kOpenBus;
    // The upper nibble reads as ones: a stored 0x05 reads 0xF5.
    return is_nibble_type(ctx->mbc_type) ? static_cast<u8>(ctx->eram[index] | 0xF0) : ctx->eram[index];
}

void cartridge_ram_write(PZContext* ctx, u16 addr, u8 value) {
    if (!ctx->ram_enabled) return;
    if (ctx->rtc_mode) {
        PZRtcState& rtc = ctx->rtc;
        switch (ctx->rtc_reg) {
            // Values are reduced on write: 75 written to seconds stores 15.
            case 0x08: rtc.s = value % 60; break;
            case 0x09: rtc.m = value % 60; break;
            case 0x0A: rtc.h = value % 24; break;
            case 0x0B: rtc.dl = value; break;
            case 0x0C:
                rtc.dh = value;
                // Bit 6 set clears active; clear sets it.
                rtc.active = (value & 0x40) ? 0 : 1;
                break;
            default: break;
        }
        return;
    }
    if (!ctx->eram) return;
    if (is_nibble_type(ctx->mbc_type)) {
        u64 index = addr & 0x1FF;
        // Only the low nibble is stored, so a later read ORs in 0xF0.
        if (index < ctx->eram_size) ctx->eram[index] = value & 0x0F;
        return;
    }
    u64 index = static_cast<u64>(addr - 0xA000) + static_cast<u64>(ctx->ram_bank) * 0x2000u;
    if (index < ctx->eram_size) ctx->eram[index] = value;
}

// --- I/O registers ---------------------------------------------------------------

inline bool is_ppu_register(u16 addr) {
    // Registers owned by the picture unit; io_write still routes FF46 to the DMA handler.
    return (addr >= 0xFF40 && addr <= 0xFF4B) || (addr >= 0xFF68 && addr <= 0xFF6B);
}

// A clear bit 4 or 5 in the stored select byte ANDs in the d-pad or button byte. Example: select
// 0x20 with d-pad 0xFE gives 0xEF & 0xFE = 0xEE; with neither selected the low nibble reads 0xF.
u8 joypad_read(const PZContext* ctx) {
    const u8 p1 = ctx->io[0x00];
    // A context-supplied joypad_source takes precedence over the process-wide globals.
    const u8 dpad = ctx->joypad_source ? ctx->joypad_source[0] : g_joypad_dpad;
    const u8 buttons = ctx->joypad_source ? ctx->joypad_source[1] : g_joypad_buttons;
    u8 value = static_cast<u8>(p1 | 0xCF);
    if (!(p1 & 0x10)) value &= dpad;
    if (!(p1 & 0x20)) value &= buttons;
    return value;
}

u8 io_read(PZContext* ctx, u16 addr) {
    const u8 reg = static_cast<u8>(addr & 0xFF);
    const bool colour = pz_is_colour(ctx);
    const bool native = pz_is_colour_native(ctx);
    if (reg >= 0x10 && reg <= 0x3F) {
        if (!ctx->apu) return kOpenBus;
        // Audio is brought up to the current cycle first, so the read sees current channel state.
        tevo_audio_sync(ctx);
        return pz_audio_read(ctx, addr);
    }
    if (is_ppu_register(addr)) {
        // Synced so picture-unit registers reflect the current cycle.
        pz_sync(ctx);
        // Without a picture unit the register file keeps what was written.
        return ctx->ppu ? ppu_read_register(ctx->ppu, addr) : ctx->io[reg];
    }
    switch (reg) {
        case 0x00: return joypad_read(ctx);
        // Only the upper byte of the divider counter is visible: 0x1234 reads 0x12.
        case 0x04: return static_cast<u8>(ctx->div_counter >> 8);
        case 0x0F: return static_cast<u8>(ctx->io[0x0F] | 0xE0);
        case 0x4D:
            if (!native) return kOpenBus;
            // Bit 7 shows the current speed and bit 0 the armed switch: double speed with a
            // request reads 0xFF, normal speed without one reads 0x7E.
            return static_cast<u8>((ctx->ryx_double_speed ? 0xFE : 0x7E) | (ctx->io[0x4D] & 1));
        case 0x4F: return native ? static_cast<u8>(ctx->vram_bank | 0xFE) : kOpenBus;
        case 0x51: case 0x52: case 0x53: case 0x54: return native ? ctx->io[reg] : kOpenBus;
        case 0x55: return pz_hdma_status_read(ctx);
        case 0x56: return native ? 0x3E : kOpenBus;
        case 0x6C:
            if (!native) return kOpenBus;
            return static_cast<u8>((ctx->ppu ? ctx->ppu->opri : ctx->io[0x6C]) | 0xFE);
        case 0x70: return native ? ctx->io[0x70] : kOpenBus;
        case 0x72: case 0x73: return colour ? ctx->io[reg] : kOpenBus;
        case 0x74: return native ? ctx->io[0x74] : kOpenBus;
        case 0x75: return colour ? static_cast<u8>(ctx->io[0x75] | 0x8F) : kOpenBus;
        case 0x76: case 0x77:
            if (!colour) return kOpenBus;
            // Without an audio unit these read 0, not open bus.
            if (!ctx->apu) return 0;
            tevo_audio_sync(ctx);
            return reg == 0x76 ? pz_audio_read_pcm12(ctx->apu) : pz_audio_read_pcm34(ctx->apu);
        default: return ctx->io[reg];
    }
}

void serial_control_write(PZContext* ctx, u8 value) {
    // Unused bits are forced to 1; colour models leave bit 1 writable. Every write first cancels a
    // transfer in progress.
    const u8 stored = static_cast<u8>(value | (pz_is_colour(ctx) ? 0x7C : 0x7E));
    ctx->io[0x02] = stored;
    ctx->serial.active = 0;
    ctx->serial.fast = 0;
    ctx->serial.cycles_remaining = 0;
    // A transfer starts only with bits 7 and 0 both set and serial enabled; the fast bit, on
    // native colour only, gives 128 cycles instead of 4096.
    if ((stored & 0x81) == 0x81 && ctx->config.serial_enabled == 1) {
        ctx->serial.active = 1;
        ctx->serial.fast = pz_is_colour_native(ctx) ? ((value >> 1) & 1) : 0;
        ctx->serial.cycles_remaining = ctx->serial.fast ? 128 : 4096;
    }
}

void oam_dma_write(PZContext* ctx, u8 value) {
    pz_sync(ctx);
    if (ctx->ppu) ctx->ppu->dma = value;
    ctx->io[0x46] = value;
    tevo_log_dma_start(ctx, value);
    ctx->dma.source_high = value;
    // A running transfer keeps its source and progress; only the new source and the pending start
    // below are recorded.
    if (!ctx->dma.active) {
        ctx->dma.active_source_high = value;
        ctx->dma.progress = 0;
        ctx->dma.cycles_remaining = 640;
    }
    ctx->dma.start_delay = 8;
    ctx->dma.pending = 1;
}

void io_write(PZContext* ctx, u16 addr, u8 value) {
    const u8 reg = static_cast<u8>(addr & 0xFF);
    const bool colour = pz_is_colour(ctx);
    const bool native = pz_is_colour_native(ctx);
    u8* io = ctx->io;
    if (reg >= 0x10 && reg <= 0x3F) {
        if (!ctx->apu) return;
        tevo_audio_sync(ctx);
        pz_audio_write(ctx, addr, value);
        return;
    }
    // FF46 lies inside the picture-unit range but must reach oam_dma_write, so it skips this
    // branch.
    if (is_ppu_register(addr) && reg != 0x46) {
        if (ctx->ppu) {
            ppu_write_register(ctx->ppu, ctx, addr, value);
        } else {
            io[reg] = value;
        }
        return;
    }
    switch (reg) {
        case 0x02: serial_control_write(ctx, value); return;
        case 0x04: pz_timer_write_div(ctx); return;
        case 0x05:
            // While bit 7 of the reload state is set, TIMA writes are dropped; otherwise a write
            // cancels the pending reload.
            if (ctx->tima_reload_state & 0x80) return;
            io[0x05] = value;
            ctx->tima_reload_state = 0;
            return;
        case 0x06:
            io[0x06] = value;
            // During that same state, a TMA write also lands in TIMA.
            if (ctx->tima_reload_state & 0x80) io[0x05] = value;
            return;
        case 0x07: pz_timer_write_tac(ctx, value); return;
        case 0x0F: io[0x0F] = value & 0x1F; return;
        case 0x46: oam_dma_write(ctx, value); return;
        case 0x4D:
            if (native) io[0x4D] = value & 1;
            return;
        case 0x4F:
            if (!native) return;
            ctx->vram_bank = value & 1;
            io[0x4F] = static_cast<u8>(value | 0xFE);
            return;
        case 0x51:
            if (!native) return;
            io[0x51] = value;
            ctx->hdma.source = static_cast<u16>((value << 8) | (ctx->hdma.source & 0xF0));
            return;
        case 0x52:
            if (!native) return;
            io[0x52] = value & 0xF0;
            ctx->hdma.source = static_cast<u16>((ctx->hdma.source & 0xFF00) | (value & 0xF0));
            return;
        case 0x53:
            if (!native) return;
            io[0x53] = value & 0x1F;
            // The destination is forced into VRAM: 0x1F then 0xF5 to the two destination registers
            // give 0x8000 + 0x1F00 + 0xF0 = 0x9FF0.
            ctx->hdma.dest = static_cast<u16>(0x8000 + ((value & 0x1F) << 8) + (ctx->hdma.dest & 0xF0));
            return;
        case 0x54:
            if (!native) return;
            io[0x54] = value & 0xF0;
            // Masking with 0x1F00 drops the 0x8000 base before it is added back.
            ctx->hdma.dest = static_cast<u16>(0x8000 + (ctx->hdma.dest & 0x1F00) + (value & 0xF0));
            return;
        case 0x55:
            // Synced so the transfer starts at the current cycle.
            pz_sync(ctx);
            pz_hdma_start(ctx, value);
            return;
        case 0x56:
            if (native) io[0x56] = static_cast<u8>(value | 0x3E);
            return;
        case 0x6C:
            if (!native || !ctx->ppu) return;
            ctx->ppu->opri = value & 1;
            io[0x6C] = static_cast<u8>(value | 0xFE);
            return;
        case 0x70: {
            if (!native) return;
            u8 bank = value & 7;
            // Writing 0 or 1 both select bank 1, so a written 0 reads back as 0xF9.
            ctx->wram_bank = bank <= 1 ? 1 : bank;
            io[0x70] = static_cast<u8>(ctx->wram_bank | 0xF8);
            return;
        }
        case 0x72: case 0x73:
            if (colour) io[reg] = value;
            return;
        case 0x74:
            if (native) io[0x74] = value;
            return;
        case 0x75:
            if (colour) io[0x75] = value & 0x70;
            return;
        // The PCM readbacks are read-only; writes are dropped.
        case 0x76: case 0x77: return;
        default: io[reg] = value; return;
    }
}

// Read blocked by a running or starting OAM DMA.
u8 dma_conflict_read(PZContext* ctx, u16 addr) {
    // Colour models, and a DMA that has fetched nothing yet, give open bus. Otherwise the read
    // returns the byte the DMA last fetched: source high 0xC1 with progress 5 gives 0xC104, and
    // 0xE104 folds to 0xC104.
    if (pz_is_colour(ctx) || !ctx->dma.active) return kOpenBus;
    if (addr >= 0xFE00 || ctx->dma.progress == 0) return kOpenBus;
    u16 source = static_cast<u16>((ctx->dma.active_source_high << 8) | static_cast<u8>(ctx->dma.progress - 1));
    if (source >= 0xE000) source = static_cast<u16>(source - 0x2000);
    return pz_direct_read_dma_source(ctx, source);
}

}  // namespace

u8 pz_cartridge_ram_read(const PZContext* ctx, u16 addr) { return cartridge_ram_read(ctx, addr); }

// Any type not listed here falls back to the plain kind.
PZMapperKind pz_mapper_kind(u8 mbc_type) {
    if (mbc_type >= 0x01 && mbc_type <= 0x03) return PZ_MAPPER_MODE_SELECT;
    if (mbc_type == 0x05 || mbc_type == 0x06) return PZ_MAPPER_NIBBLE_RAM;
    if (mbc_type >= 0x0F && mbc_type <= 0x13) return PZ_MAPPER_CLOCK_BANKED;
    if (mbc_type >= 0x19 && mbc_type <= 0x1E) return PZ_MAPPER_WIDE_BANK;
    if (mbc_type == 0x00 || mbc_type == 0x08 || mbc_type == 0x09) return PZ_MAPPER_ROM_ONLY;
    return PZ_MAPPER_PLAIN;
}

// Returns the bank visible at addr (0000-7FFF) for the current mapper registers, or 0 without a
// context or ROM banks.
u16 pz_resolve_rom_bank(const PZContext* ctx, u16 addr) {
    if (!ctx || addr >= 0x8000) return 0;
    const u64 count = rom_bank_count(ctx);
    if (count == 0) return 0;
    const bool low_half = addr < 0x4000;
    u64 bank = 0;
    switch (pz_mapper_kind(ctx->mbc_type)) {
        case PZ_MAPPER_MODE_SELECT: {
            // Multicart mode shifts the upper bits by 4 and keeps 4 low bits. Non-multicart, upper
            // 1 with low 0 gives 0x21; multicart, upper 1 with low 0x12 gives 0x12.
            const unsigned shift = ctx->multicart ? 4 : 5;
            const u64 upper = static_cast<u64>(ctx->rom_bank_upper & 3) << shift;
            if (low_half) {
                bank = ctx->mbc_mode == 1 ? upper : 0;
            } else {
                u64 low;
                // The zero test uses all 5 bits, so a multicart low value of 0x10 maps 0 rather
                // than 1.
                if ((ctx->rom_bank_low & 0x1F) == 0) {
                    low = 1;
                } else {
                    low = ctx->multicart ? (ctx->rom_bank_low & 0x0F) : (ctx->rom_bank_low & 0x1F);
                }
                bank = upper | low;
            }
            break;
        }
        case PZ_MAPPER_NIBBLE_RAM:
            if (!low_half) {
                bank = ctx->rom_bank_low & 0x0F;
                if (bank <= 1) bank = 1;
            }
            break;
        case PZ_MAPPER_CLOCK_BANKED:
            if (!low_half) {
                bank = ctx->rom_bank_low & 0x7F;
                if (bank <= 1) bank = 1;
            }
            break;
        case PZ_MAPPER_WIDE_BANK:
            // Bank 0 is not replaced by 1 for this kind.
            if (!low_half) bank = (static_cast<u64>(ctx->rom_bank_upper & 1) << 8) | ctx->rom_bank_low;
            break;
        case PZ_MAPPER_ROM_ONLY:
            // 4000-7FFF shows bank 1 if the image has at least two banks, else bank 0.
            if (!low_half) bank = count >= 2 ? 1 : 0;
            break;
        case PZ_MAPPER_PLAIN:
            if (!low_half) bank = ctx->rom_bank;
            break;
    }
    // Nearly always in range: the division only for a number past the image.
    return static_cast<u16>(bank < count ? bank : bank % count);
}

bool pz_resolve_rom_offset(const PZContext* ctx, u16 addr, u64* offset_out) {
    if (!ctx || addr >= 0x8000) return false;
    // The bank number becomes bits 14 and up: bank 3 at 0x4123 gives 0xC123; offsets past the
    // image fail.
    const u64 offset = static_cast<u64>(addr & 0x3FFF) | (static_cast<u64>(pz_resolve_rom_bank(ctx, addr)) << 14);
    if (offset >= ctx->rom_size) return false;
    if (offset_out) *offset_out = offset;
    return true;
}

bool pz_ppu_blocks_cpu_oam_write(const PZContext* ctx) {
    if (!ctx) return false;
    // Writes are blocked in visible mode 3, or in mode 2 only when the internal and visible modes
    // agree, which blocks fewer cases than the read test.
    if (ctx->ppu) return ctx->ppu->visible_mode == 3 || (ctx->ppu->visible_mode == 2 && ctx->ppu->mode == 2);
    return (ctx->io[0x41] & 0x02) != 0;
}

u8 tevo_read8_impl(PZContext* ctx, u16 addr, bool oam_bug) {
    // The common ROM read: no OAM DMA that could block it and no data mod over it.
    if (addr < 0x8000 && !ctx->dma.active && !ctx->dma.pending && ctx->rom && !ctx->data_mod) {
        // 0000-3FFF is bank 0 except under a mode-select mapper in mode 1.
        if (addr < 0x4000 && !(pz_mapper_kind(ctx->mbc_type) == PZ_MAPPER_MODE_SELECT && ctx->mbc_mode == 1))
            return addr < ctx->rom_size ? ctx->rom[addr] : kOpenBus;
        u64 offset;
        return pz_resolve_rom_offset(ctx, addr, &offset) ? ctx->rom[offset] : kOpenBus;
    }
    // The loop lets echo addresses re-enter decoding after folding.
    for (;;) {
        // Checked on every pass, so a folded echo address is tested again against the DMA.
        if (pz_oam_dma_blocks_cpu_addr(ctx, addr)) return dma_conflict_read(ctx, addr);

        if (addr < 0x8000) {
            u64 offset;
            if (!ctx->rom || !pz_resolve_rom_offset(ctx, addr, &offset)) return kOpenBus;
            // Goes through the data-mod layer, which the fast path bypasses when no mod is loaded.
            return tevo_data_mod_read_rom(ctx, offset, false);
        }
        if (addr < 0xA000) {
            pz_sync(ctx);
            return ppu_allows_vram_read(ctx) ? ctx->vram[vram_offset(ctx, addr)] : kOpenBus;
        }
        if (addr < 0xC000) return cartridge_ram_read(ctx, addr);
        if (addr < 0xD000) return ctx->wram[addr - 0xC000];
        if (addr < 0xE000) return ctx->wram[(addr - 0xD000) + wram_bank_index(ctx) * 0x1000u];
        if (addr < 0xFE00) {
            // Echo of C000-DDFF: decoded again from the start, DMA conflict included.
            addr = static_cast<u16>(addr - 0x2000);
            continue;
        }
        if (addr < 0xFF00) {
            pz_sync(ctx);
            // Triggered before the FEA0 range check, so FEA0-FEFF accesses also trigger it.
            if (oam_bug) tevo_trigger_oam_bug_read(ctx, addr);
            if (addr >= 0xFEA0) return kOpenBus;
            if (ppu_blocks_oam_read(ctx)) return kOpenBus;
            return ctx->oam[addr - 0xFE00];
        }
        if (addr < 0xFF80) return io_read(ctx, addr);
        if (addr < 0xFFFF) return ctx->hram[addr - 0xFF80];
        // FFFF is kept in io[0x80], apart from the 127 bytes of hram.
        return ctx->io[0x80];
    }
}

void tevo_write8_impl(PZContext* ctx, u16 addr, u8 value, bool oam_bug) {
    for (;;) {
        if (pz_oam_dma_blocks_cpu_addr(ctx, addr)) return;

        if (addr < 0x8000) {
            mapper_write(ctx, addr, value);
            return;
        }
        if (addr < 0xA000) {
            pz_sync(ctx);
            // VRAM writes are gated only by bits 0-1 of io[0x41], not by the picture unit's mode
            // fields used for reads.
            const bool accepted = (ctx->io[0x41] & 3) != 3;
            if (accepted) ctx->vram[vram_offset(ctx, addr)] = value;
            tevo_log_vram_write(ctx, addr, value, accepted ? 1 : 0, accepted ? "cpu" : "mode-blocked");
            return;
        }
        if (addr < 0xC000) {
            cartridge_ram_write(ctx, addr, value);
            return;
        }
        if (addr < 0xD000) {
            ctx->wram[addr - 0xC000] = value;
            return;
        }
        if (addr < 0xE000) {
            ctx->wram[(addr - 0xD000) + wram_bank_index(ctx) * 0x1000u] = value;
            return;
        }
        // Echo writes fold into C000-DDFF exactly as reads do.
        if (addr < 0xFE00) {
            addr = static_cast<u16>(addr - 0x2000);
            continue;
        }
        if (addr < 0xFF00) {
            pz_sync(ctx);
            if (oam_bug) tevo_trigger_oam_bug_write(ctx, addr);
            if (addr >= 0xFEA0) return;
            const bool accepted = !pz_ppu_blocks_cpu_oam_write(ctx);
            if (accepted) ctx->oam[addr - 0xFE00] = value;
            tevo_log_oam_write(ctx, addr, value, accepted ? 1 : 0, accepted ? "cpu" : "mode-blocked");
            return;
        }
        if (addr < 0xFF80) {
            io_write(ctx, addr, value);
            return;
        }
        if (addr < 0xFFFF) {
            ctx->hram[addr - 0xFF80] = value;
            return;
        }
        ctx->io[0x80] = value;
        return;
    }
}

// The public accessors always enable the OAM corruption hook.
u8 pz_read8(PZContext* ctx, u16 addr) { return tevo_read8_impl(ctx, addr, true); }

void pz_write8(PZContext* ctx, u16 addr, u8 value) { tevo_write8_impl(ctx, addr, value, true); }

// Little-endian, with two separate reads, each with its own side effects; at 0xFFFF the high byte
// comes from 0x0000.
u16 pz_read16(PZContext* ctx, u16 addr) {
    const u8 lo = pz_read8(ctx, addr);
    const u8 hi = pz_read8(ctx, static_cast<u16>(addr + 1));
    return static_cast<u16>(lo | (hi << 8));
}

// The low byte is written first, and at 0xFFFF the high byte wraps to 0x0000.
void pz_write16(PZContext* ctx, u16 addr, u16 value) {
    pz_write8(ctx, addr, static_cast<u8>(value & 0xFF));
    pz_write8(ctx, static_cast<u16>(addr + 1), static_cast<u8>(value >> 8));
}
