// Fuzzes the battery-RAM and clock files as the platform finds them in the save
// directory. Built twice: with PZFUZZ_CLOCK the input is the clock file (".rtc"), else
// the battery RAM file (".sav"). The cartridge has a clock and 32 KiB of battery RAM; a
// file of the wrong size or with a bad clock record is refused and changes nothing, an
// accepted one must leave a machine that runs.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/scheduler.h"
#include "fuzz_support.h"
#include "platform_sdl/platform_internal.h"
#include "state/persistence.h"

namespace {

std::string g_save_dir;

// The save directory is the fuzzer's own; it goes when the process ends.
void remove_save_dir() {
    std::error_code error;
    std::filesystem::remove_all(g_save_dir, error);
}

PZContext* make_context() {
    char dir[] = "/tmp/pzfuzz-saves-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    g_save_dir = dir;
    std::atexit(remove_save_dir);
    if (!pz_platform_set_persistence_dir(dir)) std::abort();
    PZConfig config{};
    config.reserved_u32 = 100;
    config.has_rtc_unix_time = 1;
    config.rtc_unix_time = 1700000000;
    // Loading the image reads the save files: the save id and the platform come first.
    PZContext* ctx = pzfuzz::context_with_rom(config, pzfuzz::small_rom(0x10, 0x03),  // clock, RAM and battery
                                              [](PZContext* c) {
                                                  pz_context_set_save_id(c, "fuzz");
                                                  pz_platform_register_context(c);
                                              });
    pz_context_reset(ctx, true);
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PZContext* ctx = [] {
        pzfuzz::silence_output();
        return make_context();
    }();
#ifdef PZFUZZ_CLOCK
    const std::string path = g_save_dir + "/fuzz.rtc";
#else
    const std::string path = g_save_dir + "/fuzz.sav";
#endif
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
#ifdef PZFUZZ_CLOCK
    pz_context_try_load_rtc(ctx);
    pz_rtc_advance_seconds(ctx, size ? data[0] * 86400ull : 1);
#else
    pz_context_try_load_battery_ram(ctx);
#endif
    pz_run_cycles(ctx, 4000);
    return 0;
}
