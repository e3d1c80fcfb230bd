// The platform's shared state and internal services. Everything here runs on the
// main thread unless marked atomic (those are read by SDL's audio thread).
#pragma once

#include <SDL.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform_sdl/platform.h"

// ---- Shell and pacing -------------------------------------------------------------
extern u8 g_benchmark_mode;
extern u8 g_app_suspended;
extern PZContext* g_registered_ctx;
extern u8 g_exit_action;
extern u8 g_smooth_lcd_transitions;
extern i32 g_speed_percent;
extern u8 g_fast_forward_active;
extern u8 g_max_speed_mode;
extern SDL_Window* g_window;
extern SDL_Renderer* g_renderer;
extern PZTimingInfo g_last_timing;
extern double g_timing_vsync_total;
extern u32 g_timing_frame_count;

void set_app_suspended(bool suspended);
double platform_time_ms();
// Effective speed in percent: <= 0 counts as 100, fast forward at least 250, max speed 500.
i32 effective_speed_percent();

// The counter behind pacing. Tests install their own; null restores SDL's.
struct PZPlatformClock {
    u64 (*counter)();
    u64 (*frequency)();
    void (*delay)(u32 ms);
};
void platform_set_clock(const PZPlatformClock* clock);
// Drops the pacing schedule (next deadline and remainder); tests only.
void platform_reset_pacing_schedule();
u64 platform_pacing_next_frame_time();
u64 platform_pacing_frame_remainder();

// ---- Exit requests from outside the run -------------------------------------------
// SIGINT, SIGTERM and SIGHUP only set the exit request, which pz_platform_poll_events
// reports as a quit; installed by pz_platform_init, the previous actions restored by
// pz_platform_shutdown.
void platform_request_exit();
void platform_clear_exit_request();
void platform_install_exit_signal_handlers();
void platform_remove_exit_signal_handlers();
// Xlib's error handlers for SDL's X11 video driver (nothing where the build has no
// Xlib). Installed before SDL starts its video, so SDL's own handler passes errors on
// to them and puts them back before it closes the display.
void platform_install_display_error_handlers();
void platform_remove_display_error_handlers();
// A protocol error (a window destroyed from outside): one line, then the exit request.
void platform_on_display_error(const char* text, unsigned error_code, unsigned request_code);
// The display connection is gone and Xlib will not return to the loop: saves the
// registered context once and exits with status 1.
[[noreturn]] void platform_on_display_connection_lost();

// ---- Audio output ring ------------------------------------------------------------
constexpr u32 kAudioRingFrames = 16384;
struct PZStereoFrame {
    i16 left;
    i16 right;
};
static_assert(sizeof(PZStereoFrame) == 4);

extern PZStereoFrame g_audio_ring[kAudioRingFrames];
extern u32 g_audio_producer_write_pos;
extern std::atomic<u32> g_audio_write_pos;
extern std::atomic<u32> g_audio_read_pos;
extern u32 g_audio_pending_write_frames;
extern u8 g_audio_started;
extern u32 g_audio_start_threshold;
extern u32 g_audio_low_watermark;
extern std::atomic<u64> g_audio_underruns;
extern u64 g_audio_reported_underruns;
extern std::atomic<u8> g_audio_muted;
extern std::atomic<i32> g_audio_volume_percent;
extern u8 g_audio_output_enabled;
extern u32 g_audio_latency_ms;
extern SDL_AudioDeviceID g_audio_device;
extern u32 g_audio_device_sample_rate;
extern u32 g_audio_device_buffer_samples;
extern std::string g_audio_active_device_name;
extern std::string g_audio_target_device_name;
extern std::vector<std::string> g_audio_output_devices;

void on_audio_sample(PZContext* ctx, i16 left, i16 right);
void sdl_audio_callback(void* userdata, u8* stream, int len);
void publish_audio_write_batch();
void reset_audio_output_buffer(bool keep_stats);
bool audio_output_should_run();
void refresh_audio_device_pause_state();
void update_audio_stats_from_ring();
bool open_audio_output_device(const char* name, bool keep_stats);
void close_audio_output_device();
void reopen_audio_output_device(bool keep_stats);
void refresh_audio_output_devices();
void update_audio_start_threshold();
u32 audio_ring_fill();

// ---- Persistence files and savestate slots -----------------------------------------
constexpr size_t kPersistPathMax = 512;
enum PZPersistenceTestTarget : u32 {
    PZ_PERSIST_BATTERY_RAM = 0,
    PZ_PERSIST_RTC_DATA = 1,
};

extern std::string g_persistence_dir;
extern i32 g_savestate_slot;
extern std::string g_savestate_status;

// False (and an empty buffer) when the full path would not fit the 512-byte buffer.
bool sdl_get_persistent_path(char buffer[kPersistPathMax], const char* save_id, const char* extension);
std::string resolve_writable_path(const char* path);
std::string persistence_file_base(const char* save_id);
bool write_persistence_transaction(const char* path, const void* data, size_t size, PZPersistenceTestTarget kind);
bool sdl_load_battery_ram(PZContext* ctx, const char* save_id, u8* data, size_t size);
bool sdl_save_battery_ram(PZContext* ctx, const char* save_id, const u8* data, size_t size);
bool sdl_load_rtc_data(PZContext* ctx, const char* save_id, u8* data, size_t size);
bool sdl_save_rtc_data(PZContext* ctx, const char* save_id, const u8* data, size_t size);
bool sdl_get_savestate_path(char buffer[kPersistPathMax], const PZContext* ctx, int slot);
void save_savestate_slot(PZContext* ctx, int slot);
void load_savestate_slot(PZContext* ctx, int slot);
void set_savestate_status(const char* action, int slot, bool ok, const char* detail);

// ---- Frame presentation ------------------------------------------------------------
constexpr int kFrameWidth = 160;
constexpr int kFrameHeight = 144;
constexpr int kFramePixels = kFrameWidth * kFrameHeight;

extern u64 g_present_count;
extern u32 g_frame_count;
extern u32 g_last_guest_framebuffer[kFramePixels];
extern u8 g_last_guest_framebuffer_valid;
extern u32 g_lcd_off_framebuffer[kFramePixels];
extern u8 g_lcd_off_framebuffer_initialized;
extern SDL_Texture* g_texture;
extern u8 g_renderer_reset_pending;
extern const u32 g_palettes[3][4];
extern const char* const g_palette_names[3];
extern i32 g_palette_idx;
extern i32 g_render_scaling_mode;
extern const char* const g_render_scaling_mode_names[4];
extern i32 g_render_filter_mode;
extern const char* const g_render_filter_names[2];
extern i32 g_scale;
extern i32 g_windowed_width;
extern i32 g_windowed_height;
extern SDL_Rect g_game_viewport;
extern u8 g_fullscreen;
extern u8 g_vsync;
extern double g_timing_render_total;

void render_frame_internal(const u32* src, bool new_frame);
bool recreate_streaming_texture();
void update_render_filter();
void update_game_viewport();
void set_fullscreen_enabled(bool enabled);
void apply_window_scale_preset();
// True when SDL picked a video driver that shows no window (off-screen, dummy) without
// the user asking for one through SDL_VIDEODRIVER (requested: that variable, or null).
bool video_driver_shows_nothing(const char* driver, const char* requested);
// Copies a frame into locked texture rows; presets 1-2 recolour the monochrome shades.
void upload_frame_rows(u8* dst, int pitch, const u32* src, int palette_idx);
// The colour a pixel is shown in under preset palette_idx (1-2); other colours pass unchanged.
u32 preset_colour_for(u32 pixel, int palette_idx);

// ---- Input actions, bindings and controllers ---------------------------------------
enum PZInputAction : u32 {
    PZ_ACTION_RIGHT = 0,
    PZ_ACTION_LEFT,
    PZ_ACTION_UP,
    PZ_ACTION_DOWN,
    PZ_ACTION_A,
    PZ_ACTION_B,
    PZ_ACTION_SELECT,
    PZ_ACTION_START,
    PZ_ACTION_FAST_FORWARD,
    PZ_ACTION_TOGGLE_MAX_SPEED,
    PZ_ACTION_SAVE_STATE,
    PZ_ACTION_LOAD_STATE,
    PZ_ACTION_PREVIOUS_STATE_SLOT,
    PZ_ACTION_NEXT_STATE_SLOT,
    PZ_ACTION_TOGGLE_OVERLAY,
    PZ_ACTION_TOGGLE_MUTE,
    PZ_ACTION_TOGGLE_MENU,
    PZ_ACTION_TOGGLE_PORT_UI,
    PZ_ACTION_COUNT
};

enum PZBindingKind : u32 {
    PZ_BINDING_NONE = 0,
    PZ_BINDING_KEY = 1,
    PZ_BINDING_BUTTON = 2,
    PZ_BINDING_AXIS_POSITIVE = 3,
    PZ_BINDING_AXIS_NEGATIVE = 4,
};

struct PZInputBinding {
    u32 kind;
    i16 code;
};

enum PZBindingCaptureDevice : u32 {
    PZ_CAPTURE_NONE = 0,
    PZ_CAPTURE_KEYBOARD = 1,
    PZ_CAPTURE_CONTROLLER = 2,
};

constexpr i32 kAxisThreshold = 16000;

extern const char* const g_input_action_names[PZ_ACTION_COUNT];
extern PZInputBinding g_keyboard_bindings[PZ_ACTION_COUNT][2];
extern PZInputBinding g_controller_bindings[PZ_ACTION_COUNT][2];
extern u8 g_keyboard_binding_pressed[PZ_ACTION_COUNT][2];
extern u8 g_controller_button_binding_pressed[PZ_ACTION_COUNT][2];
extern u8 g_controller_axis_binding_pressed[PZ_ACTION_COUNT][2];
extern i16 g_controller_axis_values[6];
extern u8 g_runtime_action_pressed[PZ_ACTION_COUNT];
extern u8 g_manual_joypad_dpad;
extern u8 g_manual_joypad_buttons;
extern u8 g_script_joypad_dpad;
extern u8 g_script_joypad_buttons;
extern SDL_GameController* g_controller;
extern std::string g_controller_name;
extern SDL_GameControllerType g_controller_type;
extern i32 g_controller_label_profile;
extern u8 g_binding_capture_active;
extern PZBindingCaptureDevice g_binding_capture_device;
extern PZInputAction g_binding_capture_action;
extern i32 g_binding_capture_slot;

bool handle_runtime_event(const SDL_Event* event, PZContext* ctx);
void update_effective_joypad_state();
void update_controller_axis_binding_state();
void update_runtime_action_state(PZContext* ctx);
void set_default_input_bindings();
bool input_action_pressed(PZInputAction action);
void open_first_available_controller();
bool open_controller_index(int device_index);
void clear_controller_state();
void refresh_controller_profile();
SDL_JoystickID active_controller_instance_id();
const char* controller_type_name(SDL_GameControllerType type);
i32 controller_profile_from_name(const char* name);
bool string_contains_case_insensitive(const char* text, const char* word);
void commit_binding_capture(const PZInputBinding& binding);
void cancel_binding_capture();
void assign_binding_slot(PZBindingCaptureDevice device, PZInputAction action, int slot, const PZInputBinding& binding);
std::string binding_display_label(const PZInputBinding& binding);
void binding_to_config_value(const PZInputBinding& binding, char buffer[64]);
const char* input_action_config_name(u32 action);
bool parse_input_action_name(const char* text, PZInputAction* action);
bool dispatch_captured_port_input(PZContext* ctx, u8 old_dpad, u8 old_buttons);
// Raises the joypad interrupt when a line newly pressed in a selected group appears.
void raise_joypad_interrupt_on_new_press(PZContext* ctx, u8 p1, u8 old_dpad, u8 old_buttons, u8 new_dpad,
                                         u8 new_buttons);

// ---- Preferences file --------------------------------------------------------------
std::string runtime_preferences_path();
void load_runtime_preferences();
// Applies one line of the preferences file; the load calls it for every line read.
void apply_runtime_preference_line(char* line);
bool save_runtime_preferences();
// Tests point the preferences elsewhere; empty restores SDL's preference path.
void set_runtime_preferences_path_override(const std::string& path);

// ---- Automation --------------------------------------------------------------------
struct PZInputScriptEntry {
    u32 kind;  // 0 frame entry, 1 cycle entry
    u64 start;
    u64 end;
    u64 period;
    u64 duration;
    u8 dpad_mask;
    u8 button_mask;
};

constexpr int kInputScriptMax = 2048;
constexpr int kDumpListMax = 100;

extern PZInputScriptEntry g_input_script[kInputScriptMax];
extern i32 g_script_count;
extern i32 g_dump_frames[kDumpListMax];
extern i32 g_dump_count;
extern i32 g_dump_present_frames[kDumpListMax];
extern i32 g_dump_present_count;
extern std::string g_screenshot_prefix;

char* trim_ascii(char* text);
bool parse_script_u64(char* text, u64* value);
// Rebuilds the script bytes for this poll; raises the joypad interrupt for new presses.
void apply_input_script(PZContext* ctx);
void record_live_input(u64 cycles);
void flush_input_record_segment();
void close_input_record_file();
bool dump_list_contains(const i32* list, i32 count, u32 frame);
u32 frame_hash(const u32* frame);
bool save_ppm(const char* path, const u32* frame, int frame_number);

// ---- Settings menu and overlay -----------------------------------------------------
extern u8 g_show_menu;
extern u8 g_show_overlay;
// A menu widget as last drawn: where, and its Dear ImGui id.
struct PZMenuItem {
    SDL_FRect rect;
    u32 id;
};
// Tests point this at a map to learn each menu widget by its label ("Mute",
// "Keyboard Gameplay/4/0" for a binding button); null in normal runs.
extern std::map<std::string, PZMenuItem>* g_menu_items;

void render_settings_menu(float scale);
void render_overlay();
void render_binding_editor(const char* label, PZBindingCaptureDevice device, PZInputBinding (*bindings)[2],
                           int first, int end);
void delete_savestate_slot(PZContext* ctx, int slot);
void reset_display_settings();
