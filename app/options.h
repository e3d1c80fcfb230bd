// Command-line options of the program. Each option is a whole, case-sensitive argument;
// a value is the next argument, taken unchanged.
#pragma once

#include <cstdint>

#include "core/context.h"

enum class PZRunMode { normal, headless, benchmark, differential };

enum class PZSmoothChoice : u8 { absent, on, off };

struct VarnoltOptions {
    const char* rom_path = nullptr;
    const char* model = "auto";
    bool benchmark = false;
    bool headless = false;
    bool differential = false;
    u64 differential_steps = 10000;
    bool differential_steps_explicit = false;
    bool no_audio = false;
    u8 native_presentation = 0;
    bool has_rtc_unix_time = false;
    u64 rtc_unix_time = 0;
    bool ignore_rtc_persistence = false;
    const char* save_dir = nullptr;
    const char* data_mod = nullptr;
    const char* load_state_file = nullptr;

    u64 frame_limit = 0;
    bool serial_stdout = false;
    bool stop_on_serial_verdict = false;

    const char* dump_state = nullptr;
    const char* save_state_file = nullptr;
    bool report_performance_counters = false;
    bool report_interpreter_hotspots = false;
    u32 interpreter_hotspot_limit = 8;

    const char* input_script = nullptr;

    const char* log_file = nullptr;
    double log_slow_frames_ms = 0.0;
    double log_slow_vsync_ms = 0.0;
    bool log_frame_fallbacks = false;
    bool log_lcd_transitions = false;
    bool debug_performance = false;
    PZSmoothChoice smooth = PZSmoothChoice::absent;
    bool scalar_timer = false;
    bool eager_audio = false;
    bool estimate_visibility_regions = false;

    bool debug_audio = false;
    u32 debug_audio_seconds = 10;
    bool debug_audio_trace = false;
    bool audio_stats = false;

    u64 differential_frames = 0;
    const char* differential_state = nullptr;
    u64 differential_progress = 1000;
    bool differential_compare_memory = true;
    bool differential_log_fallbacks = false;
    bool differential_fail_on_fallback = false;
    u64 differential_inject_mismatch = 0;
};

// Effects of the options that act while the command line is read. The program uses
// the platform's setters; tests pass their own.
struct VarnoltOptionActions {
    bool (*set_input_script)(const char* script);
    void (*set_input_record_file)(const char* path);
    void (*set_dump_frames)(const char* list);
    void (*set_dump_present_frames)(const char* list);
    void (*set_screenshot_prefix)(const char* prefix);
    void (*set_trace_file)(const char* path);
};

// Reads the arguments in order into *out, performing the at-once effects. Returns false
// after printing its line when an option fails; the program then ends with status 1.
bool varnolt_parse_options(int argc, char** argv, VarnoltOptions* out, const VarnoltOptionActions* actions);

// The "--log-file" pre-scan: the last "--log-file" that has a value, or null.
const char* varnolt_scan_log_file(int argc, char** argv);

// Strict unsigned decimal: the whole text must be one number that fits.
bool varnolt_parse_u64(const char* text, u64* out);
bool varnolt_parse_u32(const char* text, u32* out);
bool varnolt_parse_ms(const char* text, double* out);

PZRunMode varnolt_run_mode(const VarnoltOptions& o);
