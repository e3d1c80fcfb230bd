// Shared pieces of the file-reader fuzzers: one context per process and an in-memory
// file that the readers open by path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/context.h"
#include "exec/page_dispatch.h"

namespace pzfuzz {

// A cartridge image with a header the context accepts, a quiet main loop at 0100 and
// varied bytes elsewhere.
inline std::vector<u8> small_rom(u8 type, u8 ram_code, size_t size = 0x8000) {
    std::vector<u8> rom(size);
    u32 x = 0x2545F491u;
    for (u8& b : rom) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<u8>(x);
    }
    for (size_t i = 0x100; i < 0x150; ++i) rom[i] = 0;
    rom[0x100] = 0x18;  // JR -2
    rom[0x101] = 0xFE;
    const char title[] = "FUZZ";
    for (size_t i = 0; i < 4; ++i) rom[0x134 + i] = static_cast<u8>(title[i]);
    rom[0x147] = type;
    rom[0x148] = 0x00;
    rom[0x149] = ram_code;
    return rom;
}

// A context made from CONFIG with ROM loaded; before_load, when given, prepares the context
// first (what loading the image reads, such as the save id). The fuzzer stops if a step fails.
inline PZContext* context_with_rom(const PZConfig& config, const std::vector<u8>& rom,
                                   void (*before_load)(PZContext*) = nullptr) {
    PZContext* ctx = pz_context_create(&config);
    if (!ctx) std::abort();
    if (before_load) before_load(ctx);
    if (!pz_context_load_rom(ctx, rom.data(), rom.size())) std::abort();
    return ctx;
}

// An anonymous in-memory file reachable through /proc/self/fd.
class MemoryFile {
public:
    MemoryFile() {
        fd_ = memfd_create("pzfuzz", 0);
        if (fd_ < 0) std::abort();
        std::snprintf(path_, sizeof(path_), "/proc/self/fd/%d", fd_);
    }
    const char* write(const void* data, size_t size) {
        if (ftruncate(fd_, 0) != 0) std::abort();
        if (size && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
        return path_;
    }

private:
    int fd_ = -1;
    char path_[64] = {};
};

// Reading the dispatch table makes the static link pull the dispatch set in before the
// runtime that calls it.
inline void link_dispatch_set() {
    if (varnolt_page_dispatchers[0x01] == nullptr) std::abort();
}

// The readers print a line for each refused file; keep the fuzzer's output readable.
// Only the first call acts, so a target may call it for every input.
inline void silence_output() {
    static const bool done = [] {
        link_dispatch_set();
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    if (!done) std::abort();
}

}  // namespace pzfuzz
