// Trace files, log records and end-of-run reports. Every record function tests its
// own guards (callers may call unconditionally); a null context writes nothing.
#pragma once

#include "core/context.h"

// Stores a copy of the entry-point trace file name (null clears it); contexts created
// afterwards open that file.
void tevo_set_trace_file(const char* path);
// "%d:%04x\n" (bank in decimal, address in lower-case hex) to the entry-trace file.
void tevo_log_trace(PZContext* ctx, u16 bank, u16 address);

// The frame-range filter of the picture-unit trace: with both bounds 0 every frame is
// traced, otherwise frames start..end inclusive (frame = completed_frames + 1).
bool tevo_ppu_trace_frame_selected(u64 start_frame, u64 end_frame, u64 frame);
// True when a picture-unit record would be written for the context now.
bool tevo_ppu_trace_active(const PZContext* ctx);

void tevo_log_ppu_scanline(PZContext* ctx, u8 ly, u8 mode, u8 lcdc, u8 stat, u8 scx, u8 scy, u8 wx, u8 wy,
                           u8 bgp, u8 obp0, u8 obp1, u8 window_line, u8 window_triggered);
void tevo_log_ppu_register_write(PZContext* ctx, u16 address, u8 old_value, u8 new_value, u8 ly, u8 mode);
void tevo_log_oam_snapshot(PZContext* ctx, const char* reason);
void tevo_log_stat_irq_check(PZContext* ctx, const char* reason, u8 ly, u8 mode, u8 stat, u8 state, u8 enable,
                             u8 active, u8 prev, u8 line);
void tevo_log_stat_irq_request(PZContext* ctx, const char* reason, u8 ly, u8 mode, u8 stat, u8 active,
                               u8 if_before, u8 if_after);
void tevo_log_interrupt_service(PZContext* ctx, const char* name, u16 vector, u8 if_before, u8 ie, u8 bit, u16 pc,
                                u16 sp);
void tevo_log_vram_write(PZContext* ctx, u16 address, u8 value, u8 accepted, const char* reason);
void tevo_log_oam_write(PZContext* ctx, u16 address, u8 value, u8 accepted, const char* reason);
void tevo_log_dma_start(PZContext* ctx, u8 source);

// Picture-unit mode name for "[LCD] " lines: HBLANK, VBLANK, OAM, DRAW, else UNKNOWN.
const char* tevo_ppu_mode_name(u8 mode);
// LCD on/off bookkeeping, called by the picture unit at every LCD switch.
void tevo_note_lcd_transition(PZContext* ctx, u8 on, u8 old_lcdc, u8 new_lcdc, u8 ly, u8 mode);
// "[PERF-COUNTERS] " line on stderr, after syncing the sound unit.
void tevo_report_performance_counters(PZContext* ctx);
