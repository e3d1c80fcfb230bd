// Fuzzes the preferences reader ("runtime_prefs.ini"). Whatever the file holds, every
// setting it leaves must lie in its range: the slot 0-9, the volume 0-200, a positive
// latency, and bindings of a known kind with a code that kind allows.
#include "fuzz_support.h"
#include "platform_sdl/platform_internal.h"

namespace {

void check_binding(const PZInputBinding& b, bool keyboard) {
    switch (b.kind) {
        case PZ_BINDING_NONE: return;
        case PZ_BINDING_KEY:
            if (!keyboard || b.code < 1 || b.code > 511) std::abort();
            return;
        case PZ_BINDING_BUTTON:
            if (keyboard || b.code < 0 || b.code >= 21) std::abort();
            return;
        case PZ_BINDING_AXIS_POSITIVE:
        case PZ_BINDING_AXIS_NEGATIVE:
            if (keyboard || b.code < 0 || b.code >= 6) std::abort();
            return;
        default: std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static pzfuzz::MemoryFile file;
    pzfuzz::silence_output();
    set_runtime_preferences_path_override(file.write(data, size));
    load_runtime_preferences();
    if (g_savestate_slot < 0 || g_savestate_slot > 9) std::abort();
    const i32 volume = g_audio_volume_percent.load();
    if (volume < 0 || volume > 200 || g_audio_latency_ms == 0) std::abort();
    for (u32 a = 0; a < PZ_ACTION_COUNT; ++a) {
        for (int s = 0; s < 2; ++s) {
            check_binding(g_keyboard_bindings[a][s], true);
            check_binding(g_controller_bindings[a][s], false);
        }
    }
    return 0;
}
