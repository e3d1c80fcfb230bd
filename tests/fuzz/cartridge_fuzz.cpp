// Fuzzes the machine with any byte string as the cartridge image, header included, run
// for a few frames in the interpreter, as the program would run a wrong or damaged file.
// Inputs whose first byte is odd are written over a well-formed 32 KiB image from 0100
// on (entry code, header and what follows), so the search reaches code and mappers;
// even ones are the whole image. The model follows the header as the program's "auto"
// choice does. Every run is bounded by the frame budget, whatever the display does.
#include <algorithm>
#include <cstring>

#include "core/scheduler.h"
#include "fuzz_support.h"

namespace {

constexpr u32 kFrameCycles = 70224;
constexpr int kFrames = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<u8> base = pzfuzz::small_rom(0x00, 0x00);
    pzfuzz::silence_output();

    std::vector<u8> image;
    if (size > 0 && (data[0] & 1)) {
        image = base;
        const size_t n = std::min(size - 1, image.size() - 0x100);
        std::memcpy(image.data() + 0x100, data + 1, n);
    } else {
        image.assign(data, data + size);
    }

    PZConfig config{};
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved_u32 = 100;
    if (image.size() >= 0x144) {
        config.rom_ryx_only = image[0x143] == 0xC0;
        config.rom_ryx_capable = image[0x143] == 0x80 || image[0x143] == 0xC0;
    }
    config.model = config.rom_ryx_capable ? PZ_MODEL_RYX : PZ_MODEL_ULM;
    PZContext* ctx = pz_context_create(&config);
    if (!ctx) std::abort();
    if (pz_context_load_rom(ctx, image.data(), image.size())) {
        pz_context_reset(ctx, true);
        for (int frame = 0; frame < kFrames; ++frame) {
            pz_reset_frame(ctx);
            ctx->stopped = 0;
            u64 spent = 0;
            while (!ctx->frame_done && spent < 2ull * kFrameCycles) {
                const u32 passed = pz_run_cycles(ctx, kFrameCycles);
                if (passed == 0 && !ctx->frame_done) std::abort();  // no time passed: the run would hang
                spent += passed;
            }
        }
    }
    pz_context_destroy(ctx);
    return 0;
}
