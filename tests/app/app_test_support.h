// Helpers shared by the program tests: counting lines in captured output, and a data-mod
// file made for a test cartridge.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/context.h"
#include "state/data_mod.h"

namespace pztest {

// How often `needle` occurs in `text`.
inline size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A data-mod file for `rom` with one entry putting `replacement` over the bytes at `offset`.
inline std::vector<u8> one_entry_data_mod(const std::vector<u8>& rom, u32 offset, const std::vector<u8>& replacement) {
    auto put = [](std::vector<u8>& v, size_t at, u64 x, int bytes) {
        for (int i = 0; i < bytes; ++i) v[at + i] = static_cast<u8>(x >> (8 * i));
    };
    std::vector<u8> file(PZ_DATA_MOD_HEADER_SIZE, 0);
    std::memcpy(file.data(), "PZDMOD1\0", 8);
    put(file, 0x08, PZ_DATA_MOD_ABI_VERSION, 4);
    put(file, 0x0C, PZ_DATA_MOD_HEADER_SIZE, 4);
    put(file, 0x10, rom.size(), 8);
    tevo_sha256(rom.data(), rom.size(), file.data() + 0x18);
    for (int i = 0; i < 32; ++i) file[0x38 + i] = static_cast<u8>(0xC0 + i);  // opaque bytes
    put(file, 0x58, 1, 4);
    std::vector<u8> head(8, 0);
    put(head, 0, offset, 4);
    put(head, 4, replacement.size(), 4);
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), rom.begin() + offset, rom.begin() + offset + replacement.size());
    file.insert(file.end(), replacement.begin(), replacement.end());
    return file;
}

}  // namespace pztest
