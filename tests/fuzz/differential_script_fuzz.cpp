// Fuzzes the differential tester's input script (the "--input" text in a differential
// run, in its loose syntax). An accepted script is applied to a machine over a spread of
// frames; a refused one leaves an empty script and a message.
#include <cstring>
#include <string>

#include "app/differential.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PZContext* ctx = [] {
        pzfuzz::silence_output();
        PZConfig config{};
        config.reserved_u32 = 100;
        PZContext* c = pzfuzz::context_with_rom(config, pzfuzz::small_rom(0x00, 0x00));
        pz_context_reset(c, true);
        return c;
    }();
    static PZDiffScript script;
    const std::string text(reinterpret_cast<const char*>(data), size);
    char message[256] = {};
    if (pz_diff_parse_script(text.c_str(), &script, message)) {
        if (script.count > PZ_DIFF_MAX_INPUT_ENTRIES) std::abort();
        u8 state[2] = {0xFF, 0xFF};
        for (u64 frame : {0ull, 1ull, 60ull, 100000ull}) {
            script.frame = frame;
            pz_diff_apply_input_state(&script, ctx, state);
        }
    } else if (message[0] == '\0' || std::memchr(message, '\0', sizeof message) == nullptr) {
        std::abort();
    }
    return 0;
}
