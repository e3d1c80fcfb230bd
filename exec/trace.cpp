// Stand-in tracing: every record is dropped. Replaced by the tracing work.
#include "exec/trace.h"

void tevo_set_trace_file(const char*) {}
void tevo_log_trace(PZContext*, u16, u16) {}
void tevo_log_ppu_scanline(PZContext*, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8) {}
void tevo_log_ppu_register_write(PZContext*, u16, u8, u8, u8, u8) {}
void tevo_log_oam_snapshot(PZContext*, const char*) {}
void tevo_log_stat_irq_check(PZContext*, const char*, u8, u8, u8, u8, u8, u8, u8, u8) {}
void tevo_log_stat_irq_request(PZContext*, const char*, u8, u8, u8, u8, u8, u8) {}
void tevo_log_interrupt_service(PZContext*, const char*, u16, u8, u8, u8, u16, u16) {}
void tevo_log_vram_write(PZContext*, u16, u8, u8, const char*) {}
void tevo_log_oam_write(PZContext*, u16, u8, u8, const char*) {}
void tevo_log_dma_start(PZContext*, u8) {}
void tevo_note_lcd_transition(PZContext*, u8, u8, u8, u8, u8) {}
void tevo_report_performance_counters(PZContext*) {}
