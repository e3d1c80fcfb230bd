// The preferences file "runtime_prefs.ini": audio settings, the active savestate slot
// and every binding as key=value lines. The reader is lenient line by line; the writer
// replaces the whole file as a transaction.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform_sdl/file_transaction.h"
#include "platform_sdl/platform_internal.h"

namespace fs = std::filesystem;

namespace {

// When non-empty, runtime_preferences_path returns this path, lexically normalised, in place of
// SDL's preference directory.
std::string g_prefs_path_override;
// Reset at the start of every load. It is set only by a controller line for the game-panel action,
// and the load reads it afterwards to decide whether button 8 stays on the menu's second slot.
bool g_prefs_port_ui_controller_line_seen = false;

// Moves the pointer past leading white space and writes a terminator over trailing white space, so
// it edits the caller's buffer and returns a pointer into it; "  a b \n" becomes "a b".
char* trim_isspace(char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    size_t length = std::strlen(text);
    while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1]))) --length;
    text[length] = '\0';
    return text;
}

// Decimal number at the start of the text: optional white space and sign, then digits
// up to the first other character; no digits read as 0. Saturates instead of overflowing.
long long leading_integer(const char* text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Once the value reaches 10^12, later digits are skipped, so the result is at most the
        // first 13 digits and cannot overflow.
        if (value < 1000000000000LL) value = value * 10 + (*text - '0');
    }
    return negative ? -value : value;
}

// Keeps the low 16 bits, so a negative number wraps: -1 becomes 65535, which the range checks in
// apply_binding_line then reject.
u16 as_u16(long long value) { return static_cast<u16>(static_cast<unsigned long long>(value)); }

// Accepts keys of the form "keyboard.<action>.<slot>" or "controller.<action>.<slot>". The action
// is everything before the last dot. A line of any other form returns early and leaves the slot as
// it was.
void apply_binding_line(const char* key, char* value) {
    const bool keyboard = std::strncmp(key, "keyboard.", 9) == 0;
    const bool controller = std::strncmp(key, "controller.", 11) == 0;
    if (!keyboard && !controller) return;
    const std::string rest = key + (keyboard ? 9 : 11);
    const size_t dot = rest.find_last_of('.');
    if (dot == std::string::npos) return;
    PZInputAction action;
    if (!parse_input_action_name(rest.substr(0, dot).c_str(), &action)) return;
    // Slot text is read leniently: "1x" reads as 1, and an empty slot after the dot reads as 0.
    const long long slot = leading_integer(rest.c_str() + dot + 1);
    if (slot != 0 && slot != 1) return;

    PZInputBinding binding = {PZ_BINDING_NONE, 0};
    // "none" clears the slot rather than keeping the default binding.
    if (std::strcmp(value, "none") == 0) {
        // stored as an empty binding below
    } else if (keyboard) {
        if (std::strncmp(value, "key:", 4) != 0) return;
        const u16 code = as_u16(leading_integer(value + 4));
        // Keyboard codes must be 1..511: "key:40" stores 40, while "key:0" or "key:-1" (65535) is
        // ignored.
        if (code < 1 || code > 511) return;
        binding = {PZ_BINDING_KEY, static_cast<i16>(code)};
    } else if (std::strncmp(value, "button:", 7) == 0) {
        const u16 code = as_u16(leading_integer(value + 7));
        // Button indices 0..20 are kept; anything larger, or negative after wrapping, is ignored.
        if (code >= 21) return;
        binding = {PZ_BINDING_BUTTON, static_cast<i16>(code)};
    } else if (std::strncmp(value, "axis:", 5) == 0) {
        // Splits the rest on ':' and drops empty fields, so "axis:2::+" yields "2" and "+". Fields
        // after the second are counted but not kept.
        std::string fields[2];
        int count = 0;
        std::string current;
        const std::string text = value + 5;
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == ':') {
                if (!current.empty()) {
                    if (count < 2) fields[count] = current;
                    ++count;
                }
                current.clear();
            } else {
                current.push_back(text[i]);
            }
        }
        // With fewer than two fields, the binding stays empty and the slot is cleared; "axis:2"
        // unbinds it.
        if (count >= 2) {
            const u16 axis = as_u16(leading_integer(fields[0].c_str()));
            if (axis >= 6) return;
            // Any direction other than exactly "+" reads as negative: "axis:1:-" and "axis:1:x"
            // both bind axis 1 negative.
            binding = {fields[1] == "+" ? PZ_BINDING_AXIS_POSITIVE : PZ_BINDING_AXIS_NEGATIVE, static_cast<i16>(axis)};
        }
    } else {
        return;
    }

    if (keyboard) {
        g_keyboard_bindings[action][slot] = binding;
    } else {
        g_controller_bindings[action][slot] = binding;
        if (action == PZ_ACTION_TOGGLE_PORT_UI) g_prefs_port_ui_controller_line_seen = true;
    }
}

void append_line(std::string& out, const char* key, const char* value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
}

}  // namespace

void set_runtime_preferences_path_override(const std::string& path) { g_prefs_path_override = path; }

std::string runtime_preferences_path() {
    // The override is only normalised; no directory is created for it.
    if (!g_prefs_path_override.empty()) return fs::path(g_prefs_path_override).lexically_normal().string();
    std::string result;
    // SDL's path is freed below. Errors from create_directories are held in the error code, so a
    // failure surfaces only when the file is opened or written. Without a preference path, the
    // file name is relative to the working directory.
    char* pref = SDL_GetPrefPath("travine", "runtime");
    if (pref && *pref) {
        fs::path path = fs::path(pref) / "runtime_prefs.ini";
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        result = path.string();
    } else {
        result = "runtime_prefs.ini";
    }
    if (pref) SDL_free(pref);
    return fs::path(result).lexically_normal().string();
}

// Splits at the first '=', so a value may itself contain '='. Blank lines and lines starting with
// '#' after trimming are skipped.
void apply_runtime_preference_line(char* raw) {
    char* line = trim_isspace(raw);
    if (!*line || *line == '#') return;
    char* equals = std::strchr(line, '=');
    if (!equals) return;
    *equals = '\0';
    char* key = trim_isspace(line);
    char* value = trim_isspace(equals + 1);
    if (!*key) return;

    if (std::strcmp(key, "audio.enabled") == 0) {
        // Only the exact value "0" disables; "false" or "off" enable.
        g_audio_output_enabled = std::strcmp(value, "0") == 0 ? 0 : 1;
    } else if (std::strcmp(key, "audio.muted") == 0) {
        g_audio_muted.store(std::strcmp(value, "0") == 0 ? 0 : 1);
    } else if (std::strcmp(key, "audio.latency_ms") == 0) {
        const long long latency = leading_integer(value);
        // Zero, negative or out-of-range latencies are ignored and keep the value set before.
        if (latency > 0 && latency <= 0xFFFFFFFFLL) g_audio_latency_ms = static_cast<u32>(latency);
    } else if (std::strcmp(key, "audio.volume_percent") == 0) {
        const long long volume = leading_integer(value);
        // Negative volumes are ignored; larger ones are capped, so "250" stores 200.
        if (volume >= 0) g_audio_volume_percent.store(volume > 200 ? 200 : static_cast<i32>(volume));
    } else if (std::strcmp(key, "audio.device_name") == 0) {
        g_audio_target_device_name = value;
    } else if (std::strcmp(key, "savestate.slot") == 0) {
        const long long slot = leading_integer(value);
        if (slot >= 0 && slot <= 9) g_savestate_slot = static_cast<i32>(slot);
    } else {
        // Keys not matched above are tried as bindings; unknown keys fall through and are ignored.
        apply_binding_line(key, value);
    }
}

// Defaults are set before reading, so a missing file, or a key the file lacks, leaves the default
// value. The max-speed mode and savestate status are reset here although the file never stores
// them.
void load_runtime_preferences() {
    g_audio_output_enabled = 1;
    g_audio_muted.store(0);
    g_audio_latency_ms = 80;
    g_audio_volume_percent.store(100);
    g_audio_target_device_name.clear();
    set_default_input_bindings();
    g_savestate_slot = 0;
    g_savestate_status.clear();
    g_max_speed_mode = 0;
    g_prefs_port_ui_controller_line_seen = false;

    const std::string path = runtime_preferences_path();
    FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "r");
    if (file) {
        // A line longer than 255 characters reaches the parser in pieces, and each later piece is
        // parsed as a line of its own.
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), file)) apply_runtime_preference_line(buffer);
        std::fclose(file);
    }

    // Files written before the game-panel action existed bound the right stick click
    // to the menu's second controller slot; that button now belongs to the panel.
    const PZInputBinding& menu_slot = g_controller_bindings[PZ_ACTION_TOGGLE_MENU][1];
    // Drops the legacy binding only when the file had no controller line for the game panel and
    // the menu's second slot still holds button 8.
    if (!g_prefs_port_ui_controller_line_seen && menu_slot.kind == PZ_BINDING_BUTTON && menu_slot.code == 8) {
        g_controller_bindings[PZ_ACTION_TOGGLE_MENU][1] = {PZ_BINDING_NONE, 0};
    }
    // Bindings may have changed, so the joypad state is rebuilt from them.
    update_effective_joypad_state();
}

// Builds the whole file in memory and writes it in one call: 5 audio lines, the slot, then
// keyboard and then controller lines for each of the 18 actions and both slots. That makes 78
// lines in all.
bool save_runtime_preferences() {
    const std::string path = runtime_preferences_path();
    std::string out;
    char value[64];
    std::snprintf(value, sizeof(value), "%d", g_audio_output_enabled);
    append_line(out, "audio.enabled", value);
    std::snprintf(value, sizeof(value), "%d", g_audio_muted.load());
    append_line(out, "audio.muted", value);
    std::snprintf(value, sizeof(value), "%u", g_audio_latency_ms);
    append_line(out, "audio.latency_ms", value);
    std::snprintf(value, sizeof(value), "%u", static_cast<unsigned>(g_audio_volume_percent.load()));
    append_line(out, "audio.volume_percent", value);
    // A line break inside a device name would start a new key on the next load.
    std::string device = g_audio_target_device_name;
    for (char& c : device) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    append_line(out, "audio.device_name", device.c_str());
    std::snprintf(value, sizeof(value), "%d", g_savestate_slot);
    append_line(out, "savestate.slot", value);
    char key[96];
    for (int device_kind = 0; device_kind < 2; ++device_kind) {
        for (u32 a = 0; a < PZ_ACTION_COUNT; ++a) {
            for (int s = 0; s < 2; ++s) {
                // For example "keyboard.<action name>.0"; the reader splits this at the last dot.
                std::snprintf(key, sizeof(key), "%s.%s.%d", device_kind == 0 ? "keyboard" : "controller",
                              input_action_config_name(a), s);
                binding_to_config_value(device_kind == 0 ? g_keyboard_bindings[a][s] : g_controller_bindings[a][s],
                                        value);
                append_line(out, key, value);
            }
        }
    }
    // Any failure is reported on stderr and returns false.
    if (path.empty() || !pz_file_transaction_write(path.c_str(), out.data(), out.size(), nullptr, nullptr)) {
        std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s\n", path.c_str());
        return false;
    }
    return true;
}
