// The host platform: window, renderer, menu, input, audio output and files.
// The program entry starts it, hands it the machine context, presents and paces
// frames through it and shuts it down.
#pragma once

#include "core/context.h"

// Per-frame timing copied out to the frame loop: 48 bytes.
struct PZTimingInfo {
    double upload_ms;   // texture upload of the last present
    double compose_ms;  // clear, copy, menu or overlay of the last present
    double present_ms;  // the present call of the last present
    double render_ms;   // the whole last present
    double vsync_ms;    // the last pacing wait; 0 in benchmark mode and while suspended
    u32 cycles;         // cycles given to the last pz_platform_vsync (0 counts as 70,224)
};
static_assert(sizeof(PZTimingInfo) == 48);
static_assert(offsetof(PZTimingInfo, vsync_ms) == 32);
static_assert(offsetof(PZTimingInfo, cycles) == 40);

enum PZExitAction : u8 {
    PZ_EXIT_ACTION_QUIT = 0,
};

// Options handed over while the command line is read.
bool pz_platform_set_persistence_dir(const char* dir);
bool pz_platform_set_input_script(const char* script);
void pz_platform_set_input_record_file(const char* path);
void pz_platform_set_dump_frames(const char* list);
void pz_platform_set_dump_present_frames(const char* list);
void pz_platform_set_screenshot_prefix(const char* prefix);
void pz_platform_set_benchmark_mode(bool on);

// Lifecycle.
bool pz_platform_init(i32 window_scale);
void pz_platform_register_context(PZContext* ctx);
void pz_platform_set_smooth_lcd_transitions(bool on);
bool pz_platform_get_smooth_lcd_transitions();
PZExitAction pz_platform_get_exit_action();
void pz_platform_shutdown();

// Frame loop services.
bool pz_platform_poll_events(PZContext* ctx);
void pz_platform_render_frame(const u32* framebuffer);
void pz_platform_present_framebuffer(const u32* framebuffer);
void pz_platform_render_lcd_off_frame();
void pz_platform_get_timing_info(PZTimingInfo* out);
// A termination signal or a display error asked the run to end (pz_platform_poll_events
// then returns false; the benchmark loop, which does not poll, asks here).
bool pz_platform_exit_requested();
void pz_platform_vsync(u32 cycles);
