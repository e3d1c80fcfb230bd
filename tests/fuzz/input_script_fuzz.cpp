// Fuzzes the input-script reader: the "--input" text, which is also the form a recorded
// input file is read back in. The text ends at the first NUL, as a command-line argument
// would. An accepted script is applied over a spread of frames and cycles; a refused one
// must leave no script behind.
#include <string>

#include "fuzz_support.h"
#include "platform_sdl/platform_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pzfuzz::silence_output();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (pz_platform_set_input_script(text.c_str())) {
        for (u32 frame : {0u, 1u, 59u, 600u, 0xFFFFFFFFu}) {
            g_frame_count = frame;
            apply_input_script(nullptr);
        }
    } else if (g_script_count != 0 || g_script_joypad_dpad != 0xFF || g_script_joypad_buttons != 0xFF) {
        std::abort();
    }
    g_frame_count = 0;
    return 0;
}
