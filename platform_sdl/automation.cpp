// Automation: input scripts pressing joypad lines at chosen frames or cycles, the
// live-input recorder writing the same syntax, and frame dumps as PPM images with a
// hash line per dumped frame.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform_sdl/platform_internal.h"

// Turns a comma-separated input script into entries that press joypad lines over frame ranges,
// cycle ranges or repeating cycle windows. apply_input_script rebuilds the script joypad state
// from every active entry on each call. The recorder samples the manual joypad state through
// record_live_input, merges calls with unchanged state into one segment, and writes each pressed
// segment as a cycle-anchored token in the same script syntax. Dump lists name the frames to save;
// save_ppm prints a hash line for each frame and writes it as a binary PPM. The record file is
// also closed at process exit by a handler registered on its first open.
PZInputScriptEntry g_input_script[kInputScriptMax];
i32 g_script_count = 0;
i32 g_dump_frames[kDumpListMax];
i32 g_dump_count = 0;
i32 g_dump_present_frames[kDumpListMax];
i32 g_dump_present_count = 0;
std::string g_screenshot_prefix = "screenshot";

namespace {

FILE* g_input_record_file = nullptr;
std::string g_input_record_path;
u8 g_input_record_has_segment = 0;
u64 g_input_record_start_cycle = 0;
u64 g_input_record_end_cycle = 0;
// Pressed state of the open segment, active-low like the joypad masks: 0xFF means nothing is held.
u8 g_input_record_dpad = 0xFF;
u8 g_input_record_buttons = 0xFF;
// Set after the first token is written, so every later token gets a leading comma.
u8 g_input_record_wrote_entry = 0;
u8 g_input_record_exit_handler_registered = 0;
// Limits the failure message to one per opened file.
u8 g_input_record_write_failed = 0;

bool is_script_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Clears the active-low bit for one upper-case letter: R, L, U and D are dpad bits 0 to 3, and A,
// B, T and S are button bits 0 to 3. A repeated letter changes nothing, and any other character
// rejects the token.
bool line_bit(char letter, u8* dpad, u8* buttons) {
    switch (letter) {
        case 'R': *dpad &= static_cast<u8>(~0x01); return true;
        case 'L': *dpad &= static_cast<u8>(~0x02); return true;
        case 'U': *dpad &= static_cast<u8>(~0x04); return true;
        case 'D': *dpad &= static_cast<u8>(~0x08); return true;
        case 'A': *buttons &= static_cast<u8>(~0x01); return true;
        case 'B': *buttons &= static_cast<u8>(~0x02); return true;
        case 'T': *buttons &= static_cast<u8>(~0x04); return true;
        case 'S': *buttons &= static_cast<u8>(~0x08); return true;
        default: return false;
    }
}

// Parses one token (modified in place); false on the first failing check.
bool parse_script_token(char* raw, PZInputScriptEntry* entry) {
    // A token is WHEN:BUTTONS:DURATION. WHEN is a frame number, F followed by a frame, C followed
    // by a cycle count, or P followed by START-END/PERIOD in cycles. The prefix is
    // case-insensitive, and blanks around each part are trimmed.
    char* token = trim_ascii(raw);
    if (!*token) return false;
    char* first = std::strchr(token, ':');
    if (!first) return false;
    char* second = std::strchr(first + 1, ':');
    if (!second) return false;
    *first = '\0';
    *second = '\0';
    char* when = trim_ascii(token);
    char* buttons = trim_ascii(first + 1);
    char* duration_text = trim_ascii(second + 1);
    if (!*when || !*duration_text) return false;

    char prefix = 0;
    if (std::strchr("FfCcPp", when[0])) {
        prefix = static_cast<char>(std::toupper(static_cast<unsigned char>(when[0])));
        when = trim_ascii(when + 1);
    }
    if (!*when) return false;

    u64 duration = 0;
    if (!parse_script_u64(duration_text, &duration) || duration < 1) return false;

    *entry = {};
    // A periodic entry repeats every PERIOD cycles from START, holding for DURATION cycles each
    // time, with no hold at or after END + DURATION. For example, P100-1000/200:A:50 holds A
    // during cycles 100-149, 300-349 and so on up to 900-949.
    if (prefix == 'P') {
        char* dash = std::strchr(when, '-');
        if (!dash || std::strchr(dash + 1, '-')) return false;
        char* slash = std::strchr(dash + 1, '/');
        if (!slash || std::strchr(slash + 1, '/') || std::strchr(when, '/') != slash) return false;
        *dash = '\0';
        *slash = '\0';
        u64 start = 0, end = 0, period = 0;
        if (!parse_script_u64(trim_ascii(when), &start) || !parse_script_u64(trim_ascii(dash + 1), &end) ||
            !parse_script_u64(trim_ascii(slash + 1), &period)) {
            return false;
        }
        // PERIOD must exceed DURATION so that windows never join. END + DURATION must not overflow
        // because entry_holds adds them.
        if (end < start || period <= duration || end > UINT64_MAX - duration) return false;
        entry->kind = 1;
        entry->start = start;
        entry->end = end;
        entry->period = period;
    } else {
        u64 start = 0;
        if (!parse_script_u64(when, &start) || start > UINT64_MAX - duration) return false;
        entry->kind = prefix == 'C' ? 1 : 0;
        entry->start = start;
        entry->end = start;
        entry->period = 0;
    }
    entry->duration = duration;

    const size_t letters = std::strlen(buttons);
    // Allows 1 to 15 letters; duplicates are accepted.
    if (letters < 1 || letters > 15) return false;
    entry->dpad_mask = 0xFF;
    entry->button_mask = 0xFF;
    for (size_t i = 0; i < letters; ++i) {
        if (!line_bit(buttons[i], &entry->dpad_mask, &entry->button_mask)) return false;
    }
    return true;
}

// A frame entry holds for DURATION frames from START: F10:A:3 presses A on frames 10, 11 and 12. A
// plain cycle entry does the same with the cycle count.
bool entry_holds(const PZInputScriptEntry& entry, u64 frame, u64 cycles) {
    if (entry.kind == 0) return frame >= entry.start && frame - entry.start < entry.duration;
    if (entry.period == 0) return cycles >= entry.start && cycles - entry.start < entry.duration;
    // END + DURATION was checked against overflow when the token was parsed.
    return cycles >= entry.start && cycles < entry.end + entry.duration &&
           (cycles - entry.start) % entry.period < entry.duration;
}

// Reads a comma list of frame numbers, skipping empty pieces and stopping at kDumpListMax values.
// Each piece is read leniently: ' 12x' gives 12, a piece without digits gives 0, and numbers
// beyond the i32 range are stored as -1. Negative values are kept but never match, because
// dump_list_contains skips them.
void parse_dump_list(const char* list, i32* out, i32* count) {
    *count = 0;
    if (!list) return;
    std::string copy = list;
    size_t pos = 0;
    while (pos <= copy.size()) {
        size_t comma = copy.find(',', pos);
        if (comma == std::string::npos) comma = copy.size();
        const std::string piece = copy.substr(pos, comma - pos);
        pos = comma + 1;
        if (piece.empty()) continue;
        if (*count >= kDumpListMax) break;
        // Leading white space, an optional sign, digits up to the first other character.
        const char* p = piece.c_str();
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') negative = *p++ == '-';
        long long value = 0;
        bool overflow = false;
        while (*p >= '0' && *p <= '9') {
            if (value > (INT64_MAX - 9) / 10) {
                overflow = true;
            } else {
                value = value * 10 + (*p - '0');
            }
            ++p;
        }
        // Numbers outside the signed 32-bit range can never name a frame.
        if (overflow || value > INT32_MAX) {
            out[(*count)++] = -1;
        } else {
            out[(*count)++] = negative ? static_cast<i32>(-value) : static_cast<i32>(value);
        }
    }
}

void note_record_write_failure() {
    if (g_input_record_write_failed) return;
    g_input_record_write_failed = 1;
    std::fprintf(stderr, "[AUTO] Failed to write input record file '%s'\n", g_input_record_path.c_str());
}

void clear_record_segment() {
    g_input_record_has_segment = 0;
    g_input_record_start_cycle = 0;
    g_input_record_end_cycle = 0;
    g_input_record_dpad = 0xFF;
    g_input_record_buttons = 0xFF;
}

void close_input_record_file_at_exit() { close_input_record_file(); }

}  // namespace

// Trims in place and returns a pointer into the same buffer; a null TEXT is returned unchanged.
char* trim_ascii(char* text) {
    if (!text) return text;
    while (*text && is_script_space(*text)) ++text;
    size_t length = std::strlen(text);
    while (length > 0 && is_script_space(text[length - 1])) --length;
    text[length] = '\0';
    return text;
}

// Accepts only decimal digits, with no sign or blanks, and rejects values above UINT64_MAX. VALUE
// is left untouched on failure.
bool parse_script_u64(char* text, u64* value) {
    if (!text || !*text) return false;
    u64 result = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const u64 digit = static_cast<u64>(*p - '0');
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// Clears the installed script and the script joypad state before parsing, so a null script just
// removes it and a rejected script leaves none installed. Every token is parsed into a local list
// first, which is copied in only when all are valid. Empty tokens from leading, trailing or
// doubled commas are rejected with their own message.
bool pz_platform_set_input_script(const char* script) {
    g_script_count = 0;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
    if (!script) return true;

    const size_t length = std::strlen(script);
    if (length == 0 || script[0] == ',' || script[length - 1] == ',' || std::strstr(script, ",,")) {
        std::fprintf(stderr, "[AUTO] Invalid input script: empty token\n");
        return false;
    }
    std::vector<PZInputScriptEntry> entries;
    std::string copy(script);
    size_t pos = 0;
    while (pos <= copy.size()) {
        size_t comma = copy.find(',', pos);
        if (comma == std::string::npos) comma = copy.size();
        std::string token = copy.substr(pos, comma - pos);
        pos = comma + 1;
        // Checked before each token, so a script with one token more than kInputScriptMax fails as
        // a whole.
        if (entries.size() >= static_cast<size_t>(kInputScriptMax)) {
            std::fprintf(stderr, "[AUTO] Invalid input script: exceeds %u entries\n", static_cast<unsigned>(kInputScriptMax));
            return false;
        }
        std::vector<char> work(token.begin(), token.end());
        work.push_back('\0');
        PZInputScriptEntry entry;
        if (!parse_script_token(work.data(), &entry)) {
            std::fprintf(stderr, "[AUTO] Invalid input token '%s'\n", token.c_str());
            return false;
        }
        entries.push_back(entry);
    }
    std::memcpy(g_input_script, entries.data(), entries.size() * sizeof(PZInputScriptEntry));
    g_script_count = static_cast<i32>(entries.size());
    std::printf("[AUTO] Installed %d input entries\n", g_script_count);
    return true;
}

// Starts from all lines released and ANDs in the masks of every entry active at the current frame
// and cycle count, so overlapping entries combine. With a null context the cycle count is 0 and no
// interrupt is raised.
void apply_input_script(PZContext* ctx) {
    const u8 old_dpad = g_script_joypad_dpad;
    const u8 old_buttons = g_script_joypad_buttons;
    u8 dpad = 0xFF, buttons = 0xFF;
    const u64 frame = g_frame_count;
    const u64 cycles = ctx ? ctx->total_cycles : 0;
    for (i32 i = 0; i < g_script_count; ++i) {
        const PZInputScriptEntry& entry = g_input_script[i];
        if (entry_holds(entry, frame, cycles)) {
            dpad &= entry.dpad_mask;
            buttons &= entry.button_mask;
        }
    }
    g_script_joypad_dpad = dpad;
    g_script_joypad_buttons = buttons;
    if (ctx && ctx->io) raise_joypad_interrupt_on_new_press(ctx, ctx->io[0x00], old_dpad, old_buttons, dpad, buttons);
}

// Registers the exit handler once, then closes any previous file, which writes its last segment. A
// null or empty path just stops recording; an existing file at the resolved path is truncated.
void pz_platform_set_input_record_file(const char* path) {
    if (!g_input_record_exit_handler_registered) {
        g_input_record_exit_handler_registered = 1;
        std::atexit(close_input_record_file_at_exit);
    }
    close_input_record_file();
    clear_record_segment();
    if (!path || !*path) return;
    const std::string resolved = resolve_writable_path(path);
    g_input_record_file = std::fopen(resolved.c_str(), "w");
    if (!g_input_record_file) {
        std::fprintf(stderr, "[AUTO] Failed to open input record file '%s'\n", resolved.c_str());
        return;
    }
    g_input_record_path = resolved;
    g_input_record_write_failed = 0;
    g_input_record_wrote_entry = 0;
    std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", resolved.c_str());
}

// Writes the open segment as cSTART:LETTERS:DURATION, with a comma before every token but the
// first, and only when the segment lasted at least one cycle and held some line. Letters go out in
// the order U D L R A B S T, so a segment from cycle 1000 to 1500 holding Right and A gives
// c1000:RA:500. The file is flushed after each token.
void flush_input_record_segment() {
    if (!g_input_record_file || !g_input_record_has_segment) return;
    const u8 dpad = g_input_record_dpad;
    const u8 buttons = g_input_record_buttons;
    const bool pressed = (dpad & 0x0F) != 0x0F || (buttons & 0x0F) != 0x0F;
    if (g_input_record_end_cycle > g_input_record_start_cycle && pressed) {
        char letters[9];
        int n = 0;
        if (!(dpad & 0x04)) letters[n++] = 'U';
        if (!(dpad & 0x08)) letters[n++] = 'D';
        if (!(dpad & 0x02)) letters[n++] = 'L';
        if (!(dpad & 0x01)) letters[n++] = 'R';
        if (!(buttons & 0x01)) letters[n++] = 'A';
        if (!(buttons & 0x02)) letters[n++] = 'B';
        if (!(buttons & 0x08)) letters[n++] = 'S';
        if (!(buttons & 0x04)) letters[n++] = 'T';
        letters[n] = '\0';
        const int written = std::fprintf(g_input_record_file, "%sc%" PRIu64 ":%s:%" PRIu64,
                                         g_input_record_wrote_entry ? "," : "", g_input_record_start_cycle, letters,
                                         g_input_record_end_cycle - g_input_record_start_cycle);
        if (written < 0 || std::fflush(g_input_record_file) != 0) note_record_write_failure();
        g_input_record_wrote_entry = 1;
    }
    clear_record_segment();
}

// Each call extends the open segment to CYCLES. When the manual joypad state differs from the
// segment's, the segment is written and a new one starts at this call, so a segment runs up to the
// first call that sees a different state. Segments with nothing pressed are tracked but never
// written.
void record_live_input(u64 cycles) {
    if (!g_input_record_file) return;
    if (g_input_record_has_segment) {
        g_input_record_end_cycle = cycles;
        if (g_input_record_dpad == g_manual_joypad_dpad && g_input_record_buttons == g_manual_joypad_buttons) return;
        flush_input_record_segment();
    }
    g_input_record_has_segment = 1;
    g_input_record_start_cycle = cycles;
    g_input_record_end_cycle = cycles;
    g_input_record_dpad = g_manual_joypad_dpad;
    g_input_record_buttons = g_manual_joypad_buttons;
}

// Ends the token list with a newline. Write and close errors go to the one-time failure message.
void close_input_record_file() {
    if (!g_input_record_file) return;
    flush_input_record_segment();
    const bool newline_ok = std::fputc('\n', g_input_record_file) != EOF;
    const bool close_ok = std::fclose(g_input_record_file) == 0;
    if (!newline_ok || !close_ok) note_record_write_failure();
    g_input_record_file = nullptr;
    g_input_record_wrote_entry = 0;
}

// A null list keeps the previous list; any other list replaces it.
void pz_platform_set_dump_frames(const char* list) {
    if (list) parse_dump_list(list, g_dump_frames, &g_dump_count);
}

void pz_platform_set_dump_present_frames(const char* list) {
    if (list) parse_dump_list(list, g_dump_present_frames, &g_dump_present_count);
}

void pz_platform_set_screenshot_prefix(const char* prefix) {
    if (prefix) g_screenshot_prefix = prefix;
}

// Negative entries never match any frame.
bool dump_list_contains(const i32* list, i32 count, u32 frame) {
    for (i32 i = 0; i < count; ++i) {
        if (list[i] >= 0 && static_cast<u32>(list[i]) == frame) return true;
    }
    return false;
}

// Multiplies by 33 and XORs in each pixel in order, wrapping in 32 bits, so the result depends on
// pixel order.
u32 frame_hash(const u32* frame) {
    u32 hash = 0;
    for (int i = 0; i < kFramePixels; ++i) hash = (hash * 33u) ^ frame[i];
    return hash;
}

// The hash line is printed before the file is opened, so it appears even when saving fails. Pixels
// are read with red in bits 16-23, green in 8-15 and blue in 0-7, and the top byte is ignored. A
// failed row write stops the loop, and a failed close also counts as a failure.
bool save_ppm(const char* path, const u32* frame, int frame_number) {
    const std::string resolved = resolve_writable_path(path);
    std::printf("[AUTO] Frame %d hash: %08X\n", frame_number, frame_hash(frame));
    FILE* file = resolved.empty() ? nullptr : std::fopen(resolved.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fprintf(file, "P6\n%d %d\n255\n", kFrameWidth, kFrameHeight) > 0;
    u8 row[kFrameWidth * 3];
    for (int y = 0; ok && y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            const u32 pixel = frame[y * kFrameWidth + x];
            row[3 * x + 0] = static_cast<u8>(pixel >> 16);
            row[3 * x + 1] = static_cast<u8>(pixel >> 8);
            row[3 * x + 2] = static_cast<u8>(pixel);
        }
        ok = std::fwrite(row, 1, sizeof(row), file) == sizeof(row);
    }
    if (std::fclose(file) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "[AUTO] Failed to write screenshot: %s\n", resolved.c_str());
        return false;
    }
    std::printf("[AUTO] Saved screenshot: %s\n", resolved.c_str());
    return true;
}
