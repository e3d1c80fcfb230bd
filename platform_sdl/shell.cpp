// Platform shell: start-up and tear-down of SDL, the window and the menu library,
// benchmark mode, suspension and frame pacing.
#include <cstdio>
#include <cstring>

#include "platform_sdl/imgui_compat.h"
#include "audio/stats.h"
#include "platform_sdl/platform_internal.h"

u8 g_benchmark_mode = 0;
u8 g_app_suspended = 0;
PZContext* g_registered_ctx = nullptr;
u8 g_exit_action = PZ_EXIT_ACTION_QUIT;
u8 g_smooth_lcd_transitions = 1;
i32 g_speed_percent = 100;
u8 g_fast_forward_active = 0;
u8 g_max_speed_mode = 0;
SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
PZTimingInfo g_last_timing = {};
double g_timing_vsync_total = 0.0;
u32 g_timing_frame_count = 0;

namespace {

constexpr u64 kCyclesPerSecondShift = 22;          // 4,194,304 cycles per second at 100 %
constexpr u32 kCyclesPerFrame = 70224;

u64 sdl_counter() { return SDL_GetPerformanceCounter(); }
u64 sdl_frequency() { return SDL_GetPerformanceFrequency(); }
void sdl_delay(u32 ms) { SDL_Delay(ms); }

const PZPlatformClock kSdlClock = {sdl_counter, sdl_frequency, sdl_delay};
PZPlatformClock g_clock = kSdlClock;

// The pacing schedule: deadline of the current frame in counter ticks (0 = none yet)
// and the remainder of the tick division carried to the next call.
u64 next_frame_time = 0;
u64 frame_remainder = 0;

bool benchmark_env_requested() {
    const char* value = SDL_getenv("TRAVINE_BENCHMARK");
    if (!value) return false;
    static const char* const kOn[] = {"1", "true", "TRUE", "yes", "YES", "ON", "on"};
    for (const char* on : kOn) {
        if (std::strcmp(value, on) == 0) return true;
    }
    return false;
}

// The menu, the picture's texture, the renderer and the window, as far as they exist.
void destroy_window() {
    pz_imgui_stop();
    if (g_texture) {
        SDL_DestroyTexture(g_texture);
        g_texture = nullptr;
    }
    if (g_renderer) {
        SDL_DestroyRenderer(g_renderer);
        g_renderer = nullptr;
    }
    if (g_window) {
        SDL_DestroyWindow(g_window);
        g_window = nullptr;
    }
}

// Undoes a windowed start that failed once SDL was up: the window and what it holds, the
// sound device and controller, SDL, and the display error handlers.
bool abandon_windowed_start() {
    destroy_window();
    close_audio_output_device();
    clear_controller_state();
    SDL_Quit();
    platform_remove_display_error_handlers();
    return false;
}

}  // namespace

void platform_set_clock(const PZPlatformClock* clock) { g_clock = clock ? *clock : kSdlClock; }

void platform_reset_pacing_schedule() {
    next_frame_time = 0;
    frame_remainder = 0;
}

u64 platform_pacing_next_frame_time() { return next_frame_time; }
u64 platform_pacing_frame_remainder() { return frame_remainder; }

double platform_time_ms() {
    const u64 frequency = g_clock.frequency();
    if (frequency == 0) return 0.0;
    return static_cast<double>(g_clock.counter()) * 1000.0 / static_cast<double>(frequency);
}

i32 effective_speed_percent() {
    if (g_max_speed_mode) return 500;
    i32 percent = g_speed_percent <= 0 ? 100 : g_speed_percent;
    if (g_fast_forward_active && percent < 250) percent = 250;
    return percent;
}

void pz_platform_set_benchmark_mode(bool on) { g_benchmark_mode = on ? 1 : 0; }

void pz_platform_set_smooth_lcd_transitions(bool on) { g_smooth_lcd_transitions = on ? 1 : 0; }
bool pz_platform_get_smooth_lcd_transitions() { return g_smooth_lcd_transitions != 0; }

PZExitAction pz_platform_get_exit_action() { return static_cast<PZExitAction>(g_exit_action); }

void pz_platform_get_timing_info(PZTimingInfo* out) {
    if (out) *out = g_last_timing;
}

bool video_driver_shows_nothing(const char* driver, const char* requested) {
    if (requested && requested[0]) return false;
    if (!driver) return false;
    return std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

bool pz_platform_init(i32 window_scale) {
    if (!g_benchmark_mode && benchmark_env_requested()) g_benchmark_mode = 1;

    i32 scale = window_scale < 2 ? 1 : window_scale;
    if (scale > 8) scale = 8;
    g_scale = scale;
    g_windowed_width = kFrameWidth * scale;
    g_windowed_height = kFrameHeight * scale;
    g_game_viewport = {0, 0, g_windowed_width, g_windowed_height};

    g_exit_action = PZ_EXIT_ACTION_QUIT;
    g_frame_count = 0;
    g_present_count = 0;
    g_manual_joypad_dpad = 0xFF;
    g_manual_joypad_buttons = 0xFF;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    g_fullscreen = 0;
    g_app_suspended = 0;
    g_renderer_reset_pending = 0;
    g_show_overlay = 0;
    g_max_speed_mode = 0;
    cancel_binding_capture();
    update_effective_joypad_state();
    g_last_guest_framebuffer_valid = 0;
    g_last_timing = {};
    platform_clear_exit_request();
    // Termination signals are the platform's own (below), not SDL's quit event, so that a
    // headless run, which has no event queue, ends the same way as a windowed one.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

    if (g_benchmark_mode) {
        if (!SDL_getenv("SDL_VIDEODRIVER")) SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (!SDL_getenv("SDL_AUDIODRIVER")) SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_TIMER) != 0) {
            std::fprintf(stderr, "[SDL] SDL_Init failed in benchmark mode: %s\n", SDL_GetError());
            return false;
        }
        load_runtime_preferences();
        platform_install_exit_signal_handlers();
        return true;
    }

    std::fprintf(stderr, "[SDL] Initializing SDL...\n");
    platform_install_display_error_handlers();
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        platform_remove_display_error_handlers();
        return false;
    }
    // SDL falls back to a driver that draws nowhere when the machine has no display; a
    // window there runs invisibly, so a windowed run ends at once and says what to use.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (video_driver_shows_nothing(driver, SDL_getenv("SDL_VIDEODRIVER"))) {
        std::fprintf(stderr,
                     "No display to show the game on (SDL chose its \"%s\" video driver): run with --headless, "
                     "or set SDL_VIDEODRIVER to the driver you want\n",
                     driver);
        return abandon_windowed_start();
    }
    load_runtime_preferences();
    std::fprintf(stderr, "[SDL] SDL initialized.\n");
    clear_controller_state();
    open_first_available_controller();
    refresh_audio_output_devices();
    reopen_audio_output_device(false);

    std::fprintf(stderr, "[SDL] Creating window...\n");
    const Uint32 flags = g_fullscreen ? (SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_SHOWN)
                                      : (SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    g_window = SDL_CreateWindow("Travine", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g_windowed_width,
                                g_windowed_height, flags);
    if (!g_window) {
        std::fprintf(stderr, "[SDL] SDL_CreateWindow failed: %s\n", SDL_GetError());
        return abandon_windowed_start();
    }
    std::fprintf(stderr, "[SDL] Window created.\n");
    SDL_SetWindowMinimumSize(g_window, kFrameWidth, kFrameHeight);

    std::fprintf(stderr, "[SDL] Creating renderer...\n");
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_ACCELERATED);
    if (!g_renderer) {
        std::fprintf(stderr, "[SDL] Hardware renderer failed, trying software fallback...\n");
        g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!g_renderer) {
        std::fprintf(stderr, "[SDL] SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return abandon_windowed_start();
    }

    update_render_filter();
    pz_imgui_start(g_window, g_renderer);

    if (!recreate_streaming_texture()) return abandon_windowed_start();
    update_game_viewport();
    platform_install_exit_signal_handlers();
    return true;
}

void pz_platform_register_context(PZContext* ctx) {
    g_registered_ctx = ctx;
    if (!ctx) return;
    PZPlatformCallbacks callbacks = {};
    callbacks.audio_sample = on_audio_sample;
    callbacks.load_battery_ram = sdl_load_battery_ram;
    callbacks.save_battery_ram = sdl_save_battery_ram;
    callbacks.load_rtc_data = sdl_load_rtc_data;
    callbacks.save_rtc_data = sdl_save_rtc_data;
    pz_set_platform_callbacks(ctx, &callbacks);
}

void pz_platform_shutdown() {
    close_input_record_file();
    close_audio_output_device();
    g_audio_output_devices.clear();
    clear_controller_state();
    cancel_binding_capture();
    destroy_window();
    g_app_suspended = 0;
    g_renderer_reset_pending = 0;
    SDL_Quit();
    // Only now: closing the display may still report errors of a window that is gone, and
    // a lost connection saves the registered context.
    platform_remove_display_error_handlers();
    g_registered_ctx = nullptr;
    platform_remove_exit_signal_handlers();
}

void set_app_suspended(bool suspended) {
    const u8 value = suspended ? 1 : 0;
    if (value == g_app_suspended) return;
    g_app_suspended = value;
    refresh_audio_device_pause_state();
    if (!suspended) {
        if (g_window) update_game_viewport();
        g_renderer_reset_pending = 1;
    }
}

void pz_platform_vsync(u32 cycles) {
    if (cycles == 0) cycles = kCyclesPerFrame;
    if (g_benchmark_mode || g_app_suspended) {
        g_last_timing.cycles = cycles;
        g_last_timing.vsync_ms = 0.0;
        return;
    }

    const u64 frequency = g_clock.frequency();
    u64 now = g_clock.counter();

    // Max speed gives 500 << 22 = 2,097,152,000 whatever the speed setting.
    const u64 divisor = static_cast<u64>(effective_speed_percent()) << kCyclesPerSecondShift;

    const double start_ms = platform_time_ms();

    // 128-bit product: cycles x frequency x 100 overflows 64 bits for large cycle
    // counts with a nanosecond counter.
    const unsigned __int128 acc =
        static_cast<unsigned __int128>(frame_remainder) + static_cast<unsigned __int128>(cycles) * frequency * 100u;
    u64 ticks = 1;
    if (acc >= divisor) {
        const unsigned __int128 quotient = acc / divisor;
        ticks = quotient > UINT64_MAX ? UINT64_MAX : static_cast<u64>(quotient);
    }
    frame_remainder = static_cast<u64>(acc % divisor);

    const u64 base = next_frame_time ? next_frame_time : now;
    next_frame_time = (UINT64_MAX - base < ticks) ? UINT64_MAX : base + ticks;

    bool skip_wait = false;
    if (audio_output_should_run() && g_audio_started && audio_ring_fill() < g_audio_low_watermark) {
        skip_wait = true;  // let the emulation catch up with the sound device
    }

    if (!skip_wait) {
        while (now < next_frame_time) {
            const u64 remaining_us = frequency
                ? static_cast<u64>(static_cast<unsigned __int128>(next_frame_time - now) * 1000000u / frequency)
                : 0;
            if (remaining_us >= 4001) {
                g_clock.delay(static_cast<u32>(remaining_us / 1000 - 2));
            } else if (remaining_us >= 1501) {
                g_clock.delay(1);
            } else {
                break;
            }
            now = g_clock.counter();
        }
        while (now < next_frame_time) now = g_clock.counter();
        now = g_clock.counter();
    }

    // More than three frame periods late: start a fresh schedule instead of
    // running frames back to back to catch up.
    const unsigned __int128 late_limit = static_cast<unsigned __int128>(next_frame_time) + 3u * static_cast<unsigned __int128>(ticks);
    if (now > late_limit) {
        next_frame_time = now;
        frame_remainder = 0;
    }

    update_audio_stats_from_ring();
    audio_stats_tick(SDL_GetTicks64());

    g_last_timing.cycles = cycles;
    g_last_timing.vsync_ms = platform_time_ms() - start_ms;
    g_timing_vsync_total += g_last_timing.vsync_ms;
    g_timing_frame_count += 1;
}
