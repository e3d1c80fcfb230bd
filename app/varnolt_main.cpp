// Program entry: options, log redirection, ROM, configuration and model choice, then
// the run on the host platform or the differential test.
#include "app/varnolt_main.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/differential.h"
#include "app/options.h"
#include "app/varnolt.h"
#include "core/flags.h"
#include "exec/trace.h"
#include "platform_sdl/platform.h"
#include "state/data_mod.h"
#include "state/json_dump.h"
#include "state/persistence.h"
#include "state/savestate.h"

namespace {

// Built once at start-up: model ULM, audio and serial enabled, reserved_u32 set to 100. Every
// field not named here is zero through value-initialisation.
const PZConfig kDefaultConfig = [] {
    PZConfig c{};
    c.model = PZ_MODEL_ULM;
    c.audio_enabled = 1;
    c.serial_enabled = 1;
    c.reserved_u32 = 100;
    return c;
}();

// Matching device and inode catch a different spelling of, or a link to, the same file. If either
// stat fails, for example because the log does not exist yet, the paths count as different.
bool same_file(const char* a, const char* b) {
    struct stat sa{}, sb{};
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Reopens stdout on the path, then makes stderr a copy of the same descriptor, so both streams
// write one file. Both are unbuffered so that their lines keep their order. If the copy fails, the
// message goes to stdout, which is already the log.
int redirect_logs(const char* path) {
    if (!std::freopen(path, "w", stdout)) {
        std::fprintf(stderr, "Failed to open log file '%s' for stdout redirection\n", path);
        return 1;
    }
    if (dup2(fileno(stdout), fileno(stderr)) < 0) {
        std::fprintf(stdout, "Failed to open log file '%s' for stderr redirection\n", path);
        std::fflush(stdout);
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path);
    return 0;
}

// Sets up both contexts the same way and compares them. Every set-up failure destroys both
// contexts and returns 1. The result is 0 only when pz_run_differential matched and any state dump
// was written.
int run_differential(PZContext* first, PZContext* second, const u8* rom, size_t size, const VarnoltOptions& o) {
    if (!first || !second) {
        std::fprintf(stderr, "Failed to create differential contexts\n");
        pz_context_destroy(first);
        pz_context_destroy(second);
        return 1;
    }
    pz_context_set_save_id(first, "varnolt");
    pz_context_set_save_id(second, "varnolt");
    tevo_dispatch_fallback_tracking_enabled =
        (o.differential_log_fallbacks || o.differential_fail_on_fallback) ? 1 : 0;
    // Only the first context echoes serial output, so bytes appear once and the verdict watch sees
    // a single stream.
    if (o.serial_stdout) first->callbacks.serial_byte_out = tevo_serial_stdout;
    if (!varnolt_init(first, rom, size) || !varnolt_init(second, rom, size)) {
        pz_context_destroy(first);
        pz_context_destroy(second);
        return 1;
    }
    if (o.data_mod) {
        u32 s1 = tevo_data_mod_load_file(first, o.data_mod);
        u32 s2 = tevo_data_mod_load_file(second, o.data_mod);
        if (s1 != 0 || s2 != 0) {
            std::fprintf(stderr, "Data-mod activation failed: generated=%s interpreted=%s\n",
                         tevo_data_mod_status_string(s1), tevo_data_mod_status_string(s2));
            pz_context_destroy(first);
            pz_context_destroy(second);
            return 1;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", static_cast<size_t>(tevo_data_mod_entry_count(first)));
    }
    if (o.differential_state) {
        bool ok = pz_context_load_state_file(first, o.differential_state) &&
                  pz_context_load_state_file(second, o.differential_state);
        if (!ok) {
            std::fprintf(stderr, "Failed to load differential state: %s\n", o.differential_state);
            pz_context_destroy(first);
            pz_context_destroy(second);
            return 1;
        }
        std::fprintf(stderr, "[DIFF] Loaded comparison state: %s\n", o.differential_state);
    }
    PZDiffOptions options{};
    // The step cap applies when steps were given explicitly or when no frame cap exists. Example:
    // only a frame cap of 600 gives max_steps 0 and max_frames 600; adding explicit steps keeps
    // both caps.
    options.max_steps = (o.differential_steps_explicit || o.differential_frames == 0) ? o.differential_steps : 0;
    options.max_frames = o.differential_frames;
    options.progress_interval = o.differential_progress;
    options.compare_memory = o.differential_compare_memory ? 1 : 0;
    options.log_fallbacks = o.differential_log_fallbacks ? 1 : 0;
    options.fail_on_fallback = o.differential_fail_on_fallback ? 1 : 0;
    options.inject_mismatch_step = o.differential_inject_mismatch;
    options.input_script = o.input_script;
    PZDiffResult result{};
    bool matched = pz_run_differential(first, second, &options, &result);
    if (o.report_performance_counters) tevo_report_performance_counters(first);
    if (o.dump_state && !pz_context_write_state_json(first, o.dump_state)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s\n", o.dump_state);
        matched = false;
    }
    pz_context_destroy(first);
    pz_context_destroy(second);
    return matched ? 0 : 1;
}

}  // namespace

const PZConfig* varnolt_default_config() { return &kDefaultConfig; }

// The checksum starts at 0 and, for each byte from 0x134 to 0x14C (25 bytes), subtracts the byte
// plus one, wrapping at 256. Example: 25 zero bytes give 256 - 25 = 231, which must equal byte
// 0x14D.
const char* varnolt_rom_header_problem(const u8* rom, size_t size) {
    if (!rom || size < 0x150) return "shorter than the 0x150-byte cartridge header";
    u8 sum = 0;
    for (size_t i = 0x134; i <= 0x14C; ++i) sum = static_cast<u8>(sum - rom[i] - 1);
    if (sum != rom[0x14D]) return "its header checksum does not match";
    return nullptr;
}

// The hard reset runs only after a successful load; a load failure prints its line and skips the
// reset.
bool varnolt_init(PZContext* ctx, const u8* rom, size_t size) {
    if (!pz_context_load_rom(ctx, rom, size)) {
        std::fprintf(stderr, "Failed to load ROM into the machine\n");
        return false;
    }
    pz_context_reset(ctx, true);
    return true;
}

int varnolt_main(int argc, char** argv) {
    // 1. Log redirection.
    if (argc > 1) {
        // Redirection happens before the options are parsed, so parse errors already go to the
        // log.
        const char* log_path = varnolt_scan_log_file(argc, argv);
        if (log_path && *log_path) {
            // Opening the log for writing would destroy a cartridge image given as the log.
            VarnoltOptions peek;
            // Only --rom pairs are picked up, and the last one wins. The argument after --log-file
            // is skipped so that a log path is never read as an option name.
            for (int i = 1; i + 1 < argc; ++i) {
                if (std::strcmp(argv[i], "--rom") == 0) peek.rom_path = argv[i + 1];
                else if (std::strcmp(argv[i], "--log-file") == 0) ++i;
            }
            if (peek.rom_path && (std::strcmp(peek.rom_path, log_path) == 0 || same_file(peek.rom_path, log_path))) {
                std::fprintf(stderr, "Refusing to use the ROM file as the log file: %s\n", log_path);
                return 1;
            }
            if (int rc = redirect_logs(log_path)) return rc;
        }
    }

    // 2. Options.
    VarnoltOptions o;
    const VarnoltOptionActions actions = {pz_platform_set_input_script,       pz_platform_set_input_record_file,
                                          pz_platform_set_dump_frames,        pz_platform_set_dump_present_frames,
                                          pz_platform_set_screenshot_prefix, tevo_set_trace_file};
    // The parser prints its own line on failure; the exit status is 1.
    if (!varnolt_parse_options(argc, argv, &o, &actions)) return 1;

    // 3. Persistence directory.
    tevo_visibility_estimator_enabled = o.estimate_visibility_regions ? 1 : 0;
    // A save directory the platform rejects ends the program before any ROM is read.
    if (o.save_dir && !pz_platform_set_persistence_dir(o.save_dir)) {
        std::fprintf(stderr, "Invalid save directory: %s\n", o.save_dir);
        return 1;
    }

    // 4. ROM path.
    char chosen[260] = {};
    // Without --rom, the desktop chooser fills the 260-byte buffer; cancelling it exits with
    // status 1.
    const char* rom_path = o.rom_path;
    if (!rom_path) {
        if (!varnolt_choose_rom_file(chosen, sizeof chosen)) {
            std::fprintf(stderr, "No ROM file selected. Exiting.\n");
            return 1;
        }
        rom_path = chosen;
    }

    // 5. ROM read, whole.
    FILE* f = std::fopen(rom_path, "rb");
    // A directory opens here but is no file to read (its end position is meaningless).
    struct stat rom_stat{};
    // fstat on the opened stream detects a directory, which is then treated like a file that
    // failed to open.
    if (f && fstat(fileno(f), &rom_stat) == 0 && S_ISDIR(rom_stat.st_mode)) {
        std::fclose(f);
        f = nullptr;
    }
    if (!f) {
        std::fprintf(stderr, "Failed to open ROM file: %s\n", rom_path);
        return 1;
    }
    // The size comes from seeking to the end. 0 reports an empty file, and -1 (a failed seek or
    // ftell) reports a read failure. Only a positive size goes on.
    long end = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
    if (end <= 0) {
        std::fclose(f);
        if (end == 0) std::fprintf(stderr, "ROM file is empty: %s\n", rom_path);
        else std::fprintf(stderr, "Failed to read ROM file\n");
        return 1;
    }
    std::rewind(f);
    const size_t rom_size = static_cast<size_t>(end);
    u8* rom = static_cast<u8*>(std::malloc(rom_size));
    if (!rom) {
        std::fclose(f);
        std::fprintf(stderr, "Failed to allocate memory for ROM\n");
        return 1;
    }
    // The whole file is read in one call; a short read frees the buffer and ends the program.
    const size_t got = std::fread(rom, 1, rom_size, f);
    std::fclose(f);
    if (got != rom_size) {
        std::free(rom);
        std::fprintf(stderr, "Failed to read ROM file\n");
        return 1;
    }

    // A file that is no cartridge still runs (the machine takes any bytes), but the player
    // is told why the screen will most likely stay blank.
    if (const char* problem = varnolt_rom_header_problem(rom, rom_size)) {
        std::fprintf(stderr, "Warning: %s does not look like a cartridge image (%s); running it anyway\n", rom_path,
                     problem);
    }

    // 6-7. Process-wide switches.
    tevo_force_scalar_timer = o.scalar_timer ? 1 : 0;
    tevo_force_eager_audio = o.eager_audio ? 1 : 0;
    // Fills in only thresholds that are not already positive. Example: a slow-frame threshold of 5
    // is kept while the vsync threshold becomes 0.1. It then turns on fallback and LCD logging,
    // the hotspot report and audio stats.
    if (o.debug_performance) {
        if (o.log_slow_frames_ms <= 0.0) o.log_slow_frames_ms = 1.0;
        if (o.log_slow_vsync_ms <= 0.0) o.log_slow_vsync_ms = 0.1;
        std::fprintf(stderr,
                     "[PERF] Enabled performance debug logging (frame>=%.3fms, vsync>=%.3fms, fallbacks, LCD "
                     "transitions, audio stats)\n",
                     o.log_slow_frames_ms, o.log_slow_vsync_ms);
        o.log_frame_fallbacks = true;
        o.log_lcd_transitions = true;
        o.report_interpreter_hotspots = true;
        o.audio_stats = true;
    }

    // 8-11. Configuration and model choice.
    PZConfig config = *varnolt_default_config();
    config.has_rtc_unix_time = o.has_rtc_unix_time ? 1 : 0;
    config.rtc_unix_time = o.rtc_unix_time;
    config.ignore_rtc_persistence = o.ignore_rtc_persistence ? 1 : 0;
    config.native_presentation = o.native_presentation;
    // Both flags come from byte 0x143 and are read only when that byte exists; shorter images keep
    // the zero defaults. 0xC0 sets both flags, and 0x80 sets only rom_ryx_capable.
    if (rom_size >= 0x144) {
        config.rom_ryx_only = rom[0x143] == 0xC0;
        config.rom_ryx_capable = rom[0x143] == 0x80 || rom[0x143] == 0xC0;
    }
    if (o.has_rtc_unix_time)
        std::printf("[TEVO] RTC Unix time override: %llu\n", static_cast<unsigned long long>(o.rtc_unix_time));
    // A benchmark turns off audio and the RGB framebuffer and turns on the fast tick.
    if (o.no_audio || o.benchmark) config.audio_enabled = 0;
    tevo_rgb_framebuffer_enabled = o.benchmark ? 0 : 1;
    tevo_benchmark_fast_tick_enabled = o.benchmark ? 1 : 0;
    // auto takes the model from rom_ryx_capable, with compatibility mode off. ulm is refused for
    // RYX-only images. ryx turns compatibility mode on only when the image is not RYX-capable: for
    // example, byte 0x80 gives mode 0, any other non-0xC0 byte gives 1.
    if (std::strcmp(o.model, "auto") == 0) {
        config.model = config.rom_ryx_capable;
        config.ryx_compatibility_mode = 0;
    } else if (std::strcmp(o.model, "ulm") == 0) {
        if (config.rom_ryx_only) {
            std::fprintf(stderr, "RYX-only ROMs cannot run with --model ulm\n");
            std::free(rom);
            return 1;
        }
        config.model = PZ_MODEL_ULM;
        config.ryx_compatibility_mode = 0;
    } else if (std::strcmp(o.model, "ryx") == 0) {
        config.model = PZ_MODEL_RYX;
        config.ryx_compatibility_mode = static_cast<u8>(1 - config.rom_ryx_capable);
    } else {
        std::fprintf(stderr, "Unknown model '%s' (expected auto, ulm, or ryx)\n", o.model);
        std::free(rom);
        return 1;
    }

    // 13. A savestate to load belongs to normal execution.
    if (o.differential && o.load_state_file) {
        std::fprintf(stderr, "--load-state-file is for normal execution; use --differential-state in differential mode\n");
        std::free(rom);
        return 1;
    }

    // 14. Contexts and the run.
    int status;
    // Both paths hand their contexts to a run that destroys them, while the ROM buffer stays owned
    // here and is freed after the run. run_differential also handles a context that failed to be
    // created.
    if (o.differential) {
        PZContext* first = pz_context_create(&config);
        PZContext* second = pz_context_create(&config);
        status = run_differential(first, second, rom, rom_size, o);
    } else {
        PZContext* ctx = pz_context_create(&config);
        if (!ctx) {
            std::fprintf(stderr, "Failed to create context\n");
            std::free(rom);
            return 1;
        }
        status = varnolt_run_on_platform(ctx, rom, rom_size, o);
    }
    std::free(rom);
    return status;
}
