// Persistence files: where battery RAM, clock data and savestate slots live, and the
// transactional write that keeps the previous file until the new one is on disk.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform_sdl/file_transaction.h"
#include "state/savestate.h"
#include "platform_sdl/platform_internal.h"

namespace fs = std::filesystem;

std::string g_persistence_dir;
i32 g_savestate_slot = 0;
std::string g_savestate_status;

namespace {

// Any kind other than RTC data is labelled battery RAM.
const char* kind_text(PZPersistenceTestTarget kind) {
    return kind == PZ_PERSIST_RTC_DATA ? "RTC data" : "battery RAM";
}

// An empty string also counts as dots-only, since find_first_not_of then returns npos.
bool only_dots(const std::string& text) {
    return text.find_first_not_of('.') == std::string::npos;
}

std::string executable_dir() {
    // The SDL string is copied before it is freed. When no base path is available, the result is
    // empty.
    char* base = SDL_GetBasePath();
    if (!base) return {};
    std::string dir = base;
    SDL_free(base);
    return dir;
}

}  // namespace

// Only the last component of a save id or title names a file, so an id such as
// "../x" or "dir/x" stays inside the persistence directory; an empty or dots-only
// component falls back to "game".
std::string persistence_file_base(const char* save_id) {
    if (!save_id || !*save_id) return "game";
    std::string id = save_id;
    const size_t cut = id.find_last_of("/\\");
    std::string base = cut == std::string::npos ? id : id.substr(cut + 1);
    if (base.empty() || only_dots(base)) return "game";
    return base;
}

// The path is normalised lexically without touching the filesystem; "a/./b/../c" becomes "a/c".
// Null or empty input gives an empty string.
std::string resolve_writable_path(const char* path) {
    if (!path || !*path) return {};
    return fs::path(path).lexically_normal().string();
}

bool sdl_get_persistent_path(char buffer[kPersistPathMax], const char* save_id, const char* extension) {
    buffer[0] = '\0';
    // A missing or empty extension defaults to ".sav". With save id "roms/tetris" and extension
    // ".rtc", the name becomes "tetris.rtc".
    const std::string name = persistence_file_base(save_id) + ((extension && *extension) ? extension : ".sav");
    const std::string dir = g_persistence_dir.empty() ? executable_dir() : g_persistence_dir;
    // Files go to the configured directory, or else the executable's directory. When both are
    // empty, the bare file name is used relative to the working directory.
    fs::path full = dir.empty() ? fs::path(name) : fs::path(dir) / name;
    const std::string text = full.lexically_normal().string();
    if (text.size() >= kPersistPathMax) {
        // Truncating could name another file; refuse instead.
        std::fprintf(stderr, "[TEVO] Persistence path too long (%zu characters, at most %zu): '%s'\n", text.size(),
                     kPersistPathMax - 1, text.c_str());
        return false;
    }
    // The length check above leaves room for the terminator, which is copied too.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// An empty or null directory clears the setting so later paths fall back to the executable
// directory. A path that cannot be made absolute, or that is not an existing directory, is refused
// and leaves the old setting in place.
bool pz_platform_set_persistence_dir(const char* dir) {
    if (!dir || !*dir) {
        g_persistence_dir.clear();
        return true;
    }
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(dir), error);
    if (error) return false;
    absolute = absolute.lexically_normal();
    const fs::file_status status = fs::status(absolute, error);
    if (error || !fs::is_directory(status)) return false;
    std::string text = absolute.string();
    // "dir/" normalises to "dir/"; keep the stored form without the trailing separator.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    g_persistence_dir = text;
    return true;
}

bool write_persistence_transaction(const char* path, const void* data, size_t size, PZPersistenceTestTarget kind) {
    if (!path || !*path) return false;
    return pz_file_transaction_write(path, data, size, kind_text(kind), "[TEVO] ");
}

namespace {

// The file is read into a scratch buffer and copied out only if its length is exactly size. A
// second read of one byte shows whether anything follows, so a file that is too short, too long or
// failed to read leaves data untouched. For example, with size 8192, a file of 8193 bytes is
// rejected. With size 0, only an empty file is accepted.
bool load_exact(PZContext* ctx, const char* save_id, u8* data, size_t size, const char* extension, const char* what) {
    char path[kPersistPathMax];
    if (!sdl_get_persistent_path(path, save_id, extension)) return false;
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;  // a missing file is no rejection
    std::vector<u8> temp(size);
    const size_t got = size ? std::fread(temp.data(), 1, size, file) : 0;
    u8 extra = 0;
    const size_t more = std::fread(&extra, 1, 1, file);
    const bool read_error = std::ferror(file) != 0;
    std::fclose(file);
    if (got == size && more == 0 && !read_error) {
        if (size) std::memcpy(data, temp.data(), size);
        return true;
    }
    // A file that exists but has the wrong length marks the context as rejected. A missing file
    // leaves the flag alone.
    if (ctx) ctx->persistence_rejected = 1;
    std::fprintf(stderr, "[TEVO] Rejected %s '%s': expected exactly %zu bytes; automatic persistence overwrite suppressed\n",
                 what, path, size);
    return false;
}

bool save_file(const char* save_id, const u8* data, size_t size, const char* extension, PZPersistenceTestTarget kind) {
    char path[kPersistPathMax];
    if (!sdl_get_persistent_path(path, save_id, extension)) return false;
    return write_persistence_transaction(path, data, size, kind);
}

}  // namespace

bool sdl_load_battery_ram(PZContext* ctx, const char* save_id, u8* data, size_t size) {
    return load_exact(ctx, save_id, data, size, ".sav", "battery RAM");
}

bool sdl_save_battery_ram(PZContext*, const char* save_id, const u8* data, size_t size) {
    return save_file(save_id, data, size, ".sav", PZ_PERSIST_BATTERY_RAM);
}

bool sdl_load_rtc_data(PZContext* ctx, const char* save_id, u8* data, size_t size) {
    return load_exact(ctx, save_id, data, size, ".rtc", "RTC data");
}

bool sdl_save_rtc_data(PZContext*, const char* save_id, const u8* data, size_t size) {
    return save_file(save_id, data, size, ".rtc", PZ_PERSIST_RTC_DATA);
}

bool sdl_get_savestate_path(char buffer[kPersistPathMax], const PZContext* ctx, int slot) {
    std::string base = "game";
    // The save id is used up to 63 characters. Otherwise the name comes from ROM bytes 0x134 up to
    // 0x144, stopping at the first byte outside 0x20 to 0x7E. The size check keeps that range
    // inside the ROM, and an empty result keeps "game".
    if (ctx && ctx->save_id[0]) {
        base.assign(ctx->save_id, strnlen(ctx->save_id, 63));
    } else if (ctx && ctx->rom && ctx->rom_size >= 0x144) {
        std::string title;
        for (u32 i = 0x134; i < 0x144; ++i) {
            const u8 byte = ctx->rom[i];
            if (byte < 0x20 || byte > 0x7E) break;
            title.push_back(static_cast<char>(byte));
        }
        if (!title.empty()) base = title;
    }
    // Slots below 0 become 0 and slots above 9 become 9. The extension counts from 1, so slot 3
    // gives ".state4".
    if (slot < 1) slot = 0;
    if (slot > 9) slot = 9;
    char extension[16];
    std::snprintf(extension, sizeof(extension), ".state%d", slot + 1);
    return sdl_get_persistent_path(buffer, base.c_str(), extension);
}

void set_savestate_status(const char* action, int slot, bool ok, const char* detail) {
    const bool has_detail = detail && *detail;
    char text[512];
    // For example, Save, slot 2, ok, with detail "/s/x.state3" gives "Save slot 3 succeeded:
    // /s/x.state3". A null action reads "Savestate", and an empty detail drops the colon.
    std::snprintf(text, sizeof(text), "%s slot %d %s%s%s", action ? action : "Savestate", slot + 1,
                  ok ? "succeeded" : "failed", has_detail ? ": " : "", has_detail ? detail : "");
    g_savestate_status = text;
}

void save_savestate_slot(PZContext* ctx, int slot) {
    if (!ctx) {
        set_savestate_status("Save", slot, false, "No active game context");
        return;
    }
    char path[kPersistPathMax];
    if (!sdl_get_savestate_path(path, ctx, slot)) {
        set_savestate_status("Save", slot, false, "Path too long");
        return;
    }
    const bool ok = pz_context_save_state_file(ctx, path);
    set_savestate_status("Save", slot, ok, path);
}

void load_savestate_slot(PZContext* ctx, int slot) {
    if (!ctx) {
        set_savestate_status("Load", slot, false, "No active game context");
        return;
    }
    char path[kPersistPathMax];
    if (!sdl_get_savestate_path(path, ctx, slot)) {
        set_savestate_status("Load", slot, false, "Path too long");
        return;
    }
    const bool ok = pz_context_load_state_file(ctx, path);
    // After a successful load, queued audio is discarded, the previous guest frame is treated as
    // invalid, and the present count is set to the restored frame count.
    if (ok) {
        reset_audio_output_buffer(true);
        g_last_guest_framebuffer_valid = 0;
        g_present_count = ctx->completed_frames;
    }
    set_savestate_status("Load", slot, ok, path);
}
