// Shared fixtures for the saved-state tests: contexts built from small cartridges,
// an in-memory stand-in for the platform's persistence files, and scratch directories.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "support/cartridge.h"

namespace statetest {

// Starts from a zero-initialised PZConfig, so any field not set here stays zero; audio maps the
// bool to 1 or 0 and serial is always off.
inline PZConfig make_config(bool audio = false, u32 model = PZ_MODEL_ULM) {
    PZConfig config{};
    config.model = model;
    config.audio_enabled = audio ? 1 : 0;
    config.serial_enabled = 0;
    config.reserved_u32 = 100;
    return config;
}

// Lets a unique_ptr free the context through pz_context_destroy, so a test that returns early
// still releases it.
struct ContextDeleter {
    void operator()(PZContext* ctx) const { pz_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<PZContext, ContextDeleter>;

// Returns the null pointer as soon as creation fails. Callbacks are installed before the ROM load
// and the reset, so those calls already see them; an empty rom skips the load but still resets.
inline ContextPtr make_context(const std::vector<u8>& rom, const PZConfig& config,
                               const PZPlatformCallbacks* callbacks = nullptr) {
    ContextPtr ctx(pz_context_create(&config));
    if (!ctx) return ctx;
    if (callbacks) pz_set_platform_callbacks(ctx.get(), callbacks);
    if (!rom.empty()) pz_context_load_rom(ctx.get(), rom.data(), rom.size());
    pz_context_reset(ctx.get(), true);
    return ctx;
}

// Files the platform would keep, by name: "<id>.sav" and "<id>.rtc".
struct FakeStore {
    // Keyed by full file name with extension, so battery RAM and clock data of one id are separate
    // entries.
    std::map<std::string, std::vector<u8>> files;
    std::vector<std::string> loads;  // names asked for, in order
    std::vector<std::string> saves;
    bool fail_saves = false;
};

// One store per process, shared by every test; calling reset_store between tests keeps files and
// logs from carrying over.
inline FakeStore& store() {
    static FakeStore s;
    return s;
}

// Logs the name first, so misses are recorded too. A missing file returns false without touching
// the context. A stored file of another size, say 8192 bytes when 32768 are asked for, also sets
// persistence_rejected and leaves buffer unchanged.
inline bool fake_load(PZContext* ctx, const std::string& name, u8* buffer, size_t size) {
    store().loads.push_back(name);
    auto it = store().files.find(name);
    if (it == store().files.end()) return false;
    if (it->second.size() != size) {
        ctx->persistence_rejected = 1;  // as the platform does for a wrong size
        return false;
    }
    std::memcpy(buffer, it->second.data(), size);
    return true;
}

// The name is logged before the failure check; a successful save replaces the whole stored
// content.
inline bool fake_save(const std::string& name, const u8* data, size_t size) {
    store().saves.push_back(name);
    if (store().fail_saves) return false;
    store().files[name].assign(data, data + size);
    return true;
}

// The lambdas capture nothing; each appends .sav or .rtc to the id and forwards to fake_load or
// fake_save.
inline PZPlatformCallbacks fake_callbacks() {
    PZPlatformCallbacks cb{};
    cb.load_battery_ram = [](PZContext* ctx, const char* id, u8* buf, size_t n) {
        return fake_load(ctx, std::string(id) + ".sav", buf, n);
    };
    cb.save_battery_ram = [](PZContext*, const char* id, const u8* data, size_t n) {
        return fake_save(std::string(id) + ".sav", data, n);
    };
    cb.load_rtc_data = [](PZContext* ctx, const char* id, u8* buf, size_t n) {
        return fake_load(ctx, std::string(id) + ".rtc", buf, n);
    };
    cb.save_rtc_data = [](PZContext*, const char* id, const u8* data, size_t n) {
        return fake_save(std::string(id) + ".rtc", data, n);
    };
    return cb;
}

// Also clears fail_saves and both logs, not only the files.
inline void reset_store() { store() = FakeStore{}; }

// A directory under the build tree, removed with everything in it.
class ScratchDir {
public:
    // mkdtemp creates only the last path component and rewrites the trailing XXXXXX in place, so
    // the parent is made first and the template is copied into a writable, nul-terminated buffer.
    // When mkdtemp fails, path_ stays empty.
    explicit ScratchDir(const std::string& tag) {
        std::string base = std::string(VARNOLT_BINARY_DIR) + "/test-scratch/" + tag + "-XXXXXX";
        std::filesystem::create_directories(std::string(VARNOLT_BINARY_DIR) + "/test-scratch");
        std::vector<char> buf(base.begin(), base.end());
        buf.push_back('\0');
        char* made = mkdtemp(buf.data());
        path_ = made ? made : "";
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor; an empty
    // path is skipped.
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Reads the whole file as raw bytes; a missing or unreadable file yields an empty vector.
inline std::vector<u8> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian: put_u32(v, 0, 0x11223344) writes 44 33 22 11. There is no bounds check, so v must
// already hold at + 4 (or at + 8) bytes.
inline void put_u32(std::vector<u8>& v, size_t at, u32 x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<u8>(x >> (8 * i));
}
inline void put_u64(std::vector<u8>& v, size_t at, u64 x) {
    for (int i = 0; i < 8; ++i) v[at + i] = static_cast<u8>(x >> (8 * i));
}
// Builds the value from the highest byte down, reading back what put_u32 wrote.
inline u32 get_u32(const std::vector<u8>& v, size_t at) {
    u32 x = 0;
    for (int i = 3; i >= 0; --i) x = (x << 8) | v[at + i];
    return x;
}

}  // namespace statetest

#include <csignal>
#include <sys/resource.h>

namespace statetest {

// Makes every write past `bytes` fail (as on a full disk) until destroyed.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored so a write past the soft limit fails with an error instead of ending the
    // process; only rlim_cur changes and the hard limit is kept.
    explicit FileSizeLimit(rlim_t bytes) {
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

}  // namespace statetest
