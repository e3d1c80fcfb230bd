// Fuzzes the savestate reader. The first input byte picks how the rest is used:
//   0: the whole file;
//   1: a valid state of the fuzzing context with the rest written over it at an offset
//      given by the next three bytes;
//   2: a valid state with scattered byte edits (three offset bytes, one value byte);
//   3: as 2, and cut at the length given by the first three bytes.
// A valid state is about 220 KB, far beyond what the fuzzer would build itself, so the
// last three reach the section reads and the field checks. A state the reader accepts
// is then run for a moment: an accepted file must never crash the machine.
#include <cstring>
#include <string>

#include "core/scheduler.h"
#include "fuzz_support.h"
#include "state/savestate.h"

namespace {

PZContext* make_context() {
    PZConfig config{};
    config.audio_enabled = 1;
    config.reserved_u32 = 100;
    PZContext* ctx = pzfuzz::context_with_rom(config, pzfuzz::small_rom(0x03, 0x02));
    pz_context_reset(ctx, true);
    return ctx;
}

// A state saved from the context after it ran for a while.
std::vector<u8> valid_state(PZContext* ctx) {
    pz_run_cycles(ctx, 30000);
    char dir[] = "/tmp/pzfuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string path = std::string(dir) + "/seed.state";
    if (!pz_context_save_state_file(ctx, path.c_str())) std::abort();
    std::vector<u8> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) std::abort();
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<u8>(c));
    std::fclose(f);
    std::remove(path.c_str());
    rmdir(dir);
    return bytes;
}

u32 u24(const uint8_t* p) { return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PZContext* ctx = [] {
        pzfuzz::silence_output();
        return make_context();
    }();
    static const std::vector<u8> valid = valid_state(ctx);
    static pzfuzz::MemoryFile file;

    std::vector<u8> bytes;
    const u8 mode = size ? (data[0] & 3) : 0;
    if (mode == 0) {
        bytes.assign(data, data + size);
    } else {
        bytes = valid;
        const uint8_t* p = data + 1;
        size_t n = size - 1;
        if (mode == 1 && n >= 3) {
            const size_t at = u24(p) % bytes.size();
            for (size_t i = 3; i < n && at + i - 3 < bytes.size(); ++i) bytes[at + i - 3] = p[i];
        } else if (mode >= 2) {
            if (mode == 3 && n >= 3) {
                bytes.resize(u24(p) % (bytes.size() + 1));
                p += 3;
                n -= 3;
            }
            for (size_t i = 0; i + 4 <= n && !bytes.empty(); i += 4) bytes[u24(p + i) % bytes.size()] = p[i + 3];
        }
    }
    if (pz_context_load_state_file(ctx, file.write(bytes.data(), bytes.size()))) {
        ctx->stopped = 0;
        pz_run_cycles(ctx, 456);
        pz_context_reset(ctx, true);
    }
    return 0;
}
