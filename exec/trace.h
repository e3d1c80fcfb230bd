// Trace files, log records and end-of-run reports.
#pragma once

#include "core/context.h"

void tevo_set_trace_file(const char* path);
void tevo_log_trace(PZContext* ctx, u16 bank, u16 address);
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
void tevo_note_lcd_transition(PZContext* ctx, u8 on, u8 old_lcdc, u8 new_lcdc, u8 ly, u8 mode);
void tevo_report_performance_counters(PZContext* ctx);
