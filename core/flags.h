// Process-wide flags and shared bytes, set by the program entry from the options
// (joypad bytes by the platform). A flag counts as on only when it equals 1.
#pragma once

#include "core/context.h"

extern u8 tevo_trace_enabled;
extern u64 tevo_instruction_limit;  // 0 = none
extern u64 tevo_instruction_count;
extern void (*tevo_instruction_limit_callback)(void);
extern u8 tevo_benchmark_fast_tick_enabled;
extern u8 tevo_test_breakpoint_enabled;
extern u8 tevo_dispatch_fallback_tracking_enabled;
extern u8 tevo_force_eager_audio;
extern u8 tevo_force_scalar_timer;
extern u8 tevo_log_lcd_transitions;
extern u8 tevo_rgb_framebuffer_enabled;

// Trace settings read once from the environment at the first context creation.
extern char* tevo_ppu_trace_filename;
extern u64 tevo_ppu_trace_start_frame;
extern u64 tevo_ppu_trace_end_frame;
extern u8 tevo_ppu_trace_config_loaded;
extern char* tevo_trace_filename;

// Active-low joypad nibbles: d-pad (R L U D in bits 0-3) and buttons (A B Select Start).
extern u8 g_joypad_dpad;
extern u8 g_joypad_buttons;
