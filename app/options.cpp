/*
 * Parses the command line into VarnoltOptions, sets a few global flags directly and passes some
 * values on to optional callbacks. The number parsers are strict: unsigned values must be plain
 * decimal digits within range, and millisecond values must be finite. varnolt_scan_log_file can
 * find the log path before full parsing, and varnolt_run_mode turns the parsed flags into a single
 * run mode. Parsing stops with false at the first invalid value, after printing why, while unknown
 * options are skipped.
 */
#include "app/options.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/flags.h"

extern u8 tevo_visibility_estimator_enabled;

// Only ASCII digits are allowed, so signs, spaces and empty text are rejected. Overflow is caught
// through ERANGE: "18446744073709551616" fails while "18446744073709551615" is accepted.
bool varnolt_parse_u64(const char* text, u64* out) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno == ERANGE || !end || *end != '\0') return false;
    *out = static_cast<u64>(v);
    return true;
}

// Reuses the u64 parser and then rejects anything above 0xFFFFFFFF, so "4294967296" fails.
bool varnolt_parse_u32(const char* text, u32* out) {
    u64 v = 0;
    if (!varnolt_parse_u64(text, &v) || v > 0xFFFFFFFFull) return false;
    *out = static_cast<u32>(v);
    return true;
}

// Unlike the integer parsers, this one uses strtod, which accepts leading white space, a sign,
// decimals and exponents. "2.5" and "-1" pass, while "inf", "nan", "1e999" and "5ms" fail.
bool varnolt_parse_ms(const char* text, double* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno == ERANGE || !end || *end != '\0' || end == text || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Scans the whole command line and returns the last --log-file value, or null. A --log-file in the
// last position has no value and is ignored.
const char* varnolt_scan_log_file(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log-file") == 0 && i + 1 < argc) {
            path = argv[i + 1];
            ++i;
        }
    }
    return path;
}

// When several modes are set, differential takes precedence over benchmark, and benchmark over
// headless.
PZRunMode varnolt_run_mode(const VarnoltOptions& o) {
    if (o.differential) return PZRunMode::differential;
    if (o.benchmark) return PZRunMode::benchmark;
    if (o.headless) return PZRunMode::headless;
    return PZRunMode::normal;
}

namespace {

// Returning false lets a caller report the error and fail in a single return statement.
bool bad_number(const char* option, const char* value) {
    std::fprintf(stderr, "Invalid number for %s: %s\n", option, value);
    return false;
}

}  // namespace

// Walks argv once. Arguments that do not start with "--" are skipped, which is how values not
// consumed by an option are passed over. Flag options take no value, while value options consume
// the following argument whatever it looks like.
bool varnolt_parse_options(int argc, char** argv, VarnoltOptions* o, const VarnoltOptionActions* act) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--", 2) != 0) continue;
        const bool has_value = i + 1 < argc;
        const char* value = has_value ? argv[i + 1] : nullptr;
        auto is = [arg](const char* name) { return std::strcmp(arg, name) == 0; };

        // Options without a value.
        if (is("--benchmark")) { o->benchmark = true; continue; }
        if (is("--headless")) { o->headless = true; continue; }
        if (is("--no-audio")) { o->no_audio = true; continue; }
        if (is("--ignore-rtc-persistence")) { o->ignore_rtc_persistence = true; continue; }
        if (is("--serial-stdout")) { o->serial_stdout = true; continue; }
        if (is("--stop-on-serial-verdict")) { o->stop_on_serial_verdict = true; continue; }
        // This flag, --trace and --limit write globals directly instead of fields of o.
        if (is("--stop-on-test-breakpoint")) { tevo_test_breakpoint_enabled = 1; continue; }
        if (is("--report-performance-counters")) { o->report_performance_counters = true; continue; }
        if (is("--report-interpreter-hotspots")) { o->report_interpreter_hotspots = true; continue; }
        if (is("--trace")) {
            tevo_trace_enabled = 1;
            std::printf("Trace enabled\n");
            continue;
        }
        if (is("--log-frame-fallbacks")) { o->log_frame_fallbacks = true; continue; }
        if (is("--log-lcd-transitions")) { o->log_lcd_transitions = true; continue; }
        if (is("--debug-performance")) { o->debug_performance = true; continue; }
        if (is("--smooth-lcd-transitions")) { o->smooth = PZSmoothChoice::on; continue; }
        if (is("--no-smooth-lcd-transitions")) { o->smooth = PZSmoothChoice::off; continue; }
        if (is("--scalar-timer")) { o->scalar_timer = true; continue; }
        if (is("--eager-audio")) { o->eager_audio = true; continue; }
        if (is("--estimate-visibility-regions")) { o->estimate_visibility_regions = true; continue; }
        if (is("--debug-audio")) { o->debug_audio = true; continue; }
        if (is("--debug-audio-trace")) { o->debug_audio_trace = true; continue; }
        if (is("--audio-stats")) { o->audio_stats = true; continue; }
        if (is("--differential-no-memory")) { o->differential_compare_memory = false; continue; }
        if (is("--differential-log-fallbacks")) { o->differential_log_fallbacks = true; continue; }
        if (is("--differential-fail-on-fallback")) { o->differential_fail_on_fallback = true; continue; }
        // The step count is optional: the next argument is taken only if it exists and does not
        // start with '-'. "--differential 500" sets 500 steps, "--differential --headless" leaves
        // steps unchanged, and "--differential abc" fails.
        if (is("--differential")) {
            o->differential = true;
            if (has_value && value[0] != '-') {
                u64 steps = 0;
                if (!varnolt_parse_u64(value, &steps)) return bad_number(arg, value);
                o->differential_steps = steps;
                o->differential_steps_explicit = true;
                ++i;
            }
            continue;
        }

        // Options with a value; one standing last is ignored.
        static const char* const kValueOptions[] = {
            "--rom", "--model", "--native-presentation", "--rtc-unix-time", "--save-dir", "--data-mod",
            "--load-state-file", "--limit", "--limit-frames", "--dump-state", "--save-state-file",
            "--interpreter-hotspot-limit", "--input", "--record-input", "--dump-frames",
            "--dump-present-frames", "--screenshot-prefix", "--log-file", "--trace-entries",
            "--log-slow-frames", "--log-slow-vsync", "--debug-audio-seconds", "--differential-frames",
            "--differential-state", "--differential-log", "--differential-inject-mismatch"};
        // A listed name with no following argument, and any unlisted "--" option, falls through to
        // continue without error.
        bool known = false;
        for (const char* name : kValueOptions) known = known || is(name);
        if (!known || !has_value) continue;
        // The value is consumed even when it starts with "--", so "--rom --headless" takes
        // "--headless" as the ROM path.
        ++i;

        if (is("--rom")) o->rom_path = value;
        else if (is("--model")) o->model = value;
        else if (is("--native-presentation")) {
            // Only the exact words native and original are accepted.
            if (std::strcmp(value, "native") == 0) o->native_presentation = 1;
            else if (std::strcmp(value, "original") == 0) o->native_presentation = 0;
            else {
                std::fprintf(stderr, "Unknown native presentation '%s' (expected native or original)\n", value);
                return false;
            }
        } else if (is("--rtc-unix-time")) {
            u64 t = 0;
            if (!varnolt_parse_u64(value, &t)) {
                std::fprintf(stderr, "Invalid RTC Unix time: %s\n", value);
                return false;
            }
            o->has_rtc_unix_time = true;
            o->rtc_unix_time = t;
        } else if (is("--save-dir")) o->save_dir = value;
        else if (is("--data-mod")) o->data_mod = value;
        else if (is("--load-state-file")) o->load_state_file = value;
        else if (is("--limit")) {
            u64 n = 0;
            if (!varnolt_parse_u64(value, &n)) return bad_number(arg, value);
            // The limit goes into the global tevo_instruction_limit, which pz_run_differential
            // zeros for its run and restores afterwards.
            tevo_instruction_limit = n;
            std::printf("Instruction limit: %llu\n", static_cast<unsigned long long>(n));
        } else if (is("--limit-frames")) {
            u64 n = 0;
            if (!varnolt_parse_u64(value, &n)) return bad_number(arg, value);
            o->frame_limit = n;
            std::printf("Frame limit: %llu\n", static_cast<unsigned long long>(n));
        } else if (is("--dump-state")) o->dump_state = value;
        else if (is("--save-state-file")) o->save_state_file = value;
        else if (is("--interpreter-hotspot-limit")) {
            if (!varnolt_parse_u32(value, &o->interpreter_hotspot_limit)) return bad_number(arg, value);
        } else if (is("--input")) {
            o->input_script = value;
            // The script text is always stored; the callback, when given, can reject it, and that
            // ends parsing.
            if (act && act->set_input_script && !act->set_input_script(value)) {
                std::fprintf(stderr, "Invalid input script\n");
                return false;
            }
        } else if (is("--record-input")) {
            // Without an action table or this callback, the value is consumed and dropped.
            if (act && act->set_input_record_file) act->set_input_record_file(value);
        } else if (is("--dump-frames")) {
            if (act && act->set_dump_frames) act->set_dump_frames(value);
        } else if (is("--dump-present-frames")) {
            if (act && act->set_dump_present_frames) act->set_dump_present_frames(value);
        } else if (is("--screenshot-prefix")) {
            if (act && act->set_screenshot_prefix) act->set_screenshot_prefix(value);
        } else if (is("--log-file")) o->log_file = value;
        else if (is("--trace-entries")) {
            if (act && act->set_trace_file) act->set_trace_file(value);
        } else if (is("--log-slow-frames")) {
            if (!varnolt_parse_ms(value, &o->log_slow_frames_ms)) return bad_number(arg, value);
        } else if (is("--log-slow-vsync")) {
            if (!varnolt_parse_ms(value, &o->log_slow_vsync_ms)) return bad_number(arg, value);
        } else if (is("--debug-audio-seconds")) {
            if (!varnolt_parse_u32(value, &o->debug_audio_seconds)) return bad_number(arg, value);
        } else if (is("--differential-frames")) {
            if (!varnolt_parse_u64(value, &o->differential_frames)) return bad_number(arg, value);
        } else if (is("--differential-state")) o->differential_state = value;
        else if (is("--differential-log")) {
            if (!varnolt_parse_u64(value, &o->differential_progress)) return bad_number(arg, value);
        } else if (is("--differential-inject-mismatch")) {
            if (!varnolt_parse_u64(value, &o->differential_inject_mismatch)) return bad_number(arg, value);
        }
    }
    return true;
}
