/*
 * Holds the start-up values: every flag off except the RGB framebuffer, no instruction limit or
 * callback, no trace files, and both joypad bytes 0xFF, which as active-low bits means no key is
 * pressed.
 */
#include "core/flags.h"

u8 tevo_trace_enabled = 0;
u64 tevo_instruction_limit = 0;
u64 tevo_instruction_count = 0;
void (*tevo_instruction_limit_callback)(void) = nullptr;
u8 tevo_benchmark_fast_tick_enabled = 0;
u8 tevo_test_breakpoint_enabled = 0;
u8 tevo_dispatch_fallback_tracking_enabled = 0;
u8 tevo_force_eager_audio = 0;
u8 tevo_force_scalar_timer = 0;
u8 tevo_log_lcd_transitions = 0;
u8 tevo_rgb_framebuffer_enabled = 1;

char* tevo_ppu_trace_filename = nullptr;
u64 tevo_ppu_trace_start_frame = 0;
u64 tevo_ppu_trace_end_frame = 0;
u8 tevo_ppu_trace_config_loaded = 0;
char* tevo_trace_filename = nullptr;

u8 g_joypad_dpad = 0xFF;
u8 g_joypad_buttons = 0xFF;
