// Fuzzes the data-mod reader. Inputs whose first byte is odd get a valid header for the
// fuzzing ROM (everything but the entry count) in front of the remaining bytes, so the
// search reaches the entry checks; even ones are read as whole files. A mod the reader
// accepts is read back at every ROM offset.
#include <cstring>

#include "fuzz_support.h"
#include "state/data_mod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A short image keeps the per-load hash cheap.
    static std::vector<u8> rom = pzfuzz::small_rom(0x01, 0x00, 0x1000);
    static PZContext* ctx = [] {
        pzfuzz::silence_output();
        return pzfuzz::context_with_rom(PZConfig{}, rom);
    }();
    static pzfuzz::MemoryFile file;
    static std::vector<u8> header = [] {
        std::vector<u8> h(0x58, 0);
        std::memcpy(h.data(), "PZDMOD1", 8);
        h[0x08] = 1;
        h[0x0C] = 92;
        const u64 n = rom.size();
        for (int i = 0; i < 8; ++i) h[0x10 + i] = static_cast<u8>(n >> (8 * i));
        tevo_sha256(rom.data(), rom.size(), h.data() + 0x18);
        return h;
    }();

    std::vector<u8> bytes;
    if (size > 0 && (data[0] & 1)) {
        bytes = header;
        bytes.insert(bytes.end(), data + 1, data + size);
    } else {
        bytes.assign(data, data + size);
    }
    const u32 status = tevo_data_mod_load_file(ctx, file.write(bytes.data(), bytes.size()));
    if (status == 0) {
        unsigned sum = 0;
        for (u64 offset = 0; offset <= rom.size(); ++offset) sum += tevo_data_mod_read_rom(ctx, offset, false);
        (void)sum;
    } else if (ctx->data_mod || tevo_data_mod_entry_count(ctx) != 0) {
        std::abort();  // a refused file must leave no mod behind
    }
    return 0;
}
