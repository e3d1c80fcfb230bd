// The settings menu "Travine" and the overlay, drawn with Dear ImGui inside the compose
// step of a present. Every setting is read afresh each frame; changes apply at once.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "audio/stats.h"
#include "platform_sdl/platform_internal.h"

u8 g_show_menu = 0;
u8 g_show_overlay = 0;
std::map<std::string, PZMenuItem>* g_menu_items = nullptr;

namespace {

// Remembers where the last widget was drawn and its id, for tests that click on it or
// move the navigation focus onto it.
void track(const std::string& label) {
    // Tracking is off while the map pointer is null. Each label is a map key, so a later widget
    // with the same label replaces the earlier entry, and the rectangle is stored as position plus
    // width and height taken from the item's two corners.
    if (!g_menu_items) return;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    (*g_menu_items)[label] = PZMenuItem{SDL_FRect{min.x, min.y, max.x - min.x, max.y - min.y}, ImGui::GetItemID()};
}

// A null context counts as no activity, so callers can dereference the context once this returns
// true.
bool context_has_interpreter_activity(const PZContext* ctx) {
    return ctx && (ctx->dispatch_fallbacks != 0 || ctx->interpreter_entries != 0 || ctx->coverage_gap.recorded);
}

unsigned long long ull(u64 value) { return static_cast<unsigned long long>(value); }

// Settings sliders change only by dragging, the arrow keys or the D-pad: no Tab,
// Ctrl+click, Enter or controller input button turns one into a text field, where any
// number could be typed past the slider's range.
bool setting_slider(const char* label, int* value, int min, int max) {
    return ImGui::SliderInt(label, value, min, max, "%d", ImGuiSliderFlags_NoInput);
}

void section_heading(const char* text) {
    ImGui::Separator();
    ImGui::TextDisabled("%s", text);
}

void render_graphics_section() {
    section_heading("Graphics");
    int w = 0, h = 0;
    if (g_window) SDL_GetWindowSize(g_window, &w, &h);
    ImGui::Text("Window: %d x %d", w, h);
    // The scale factor divides the viewport width by 160; for example, an 800-pixel-wide viewport
    // reads "5.00x".
    ImGui::Text("Viewport: %d x %d (%.2fx)", g_game_viewport.w, g_game_viewport.h, g_game_viewport.w / 160.0);
    bool fullscreen = g_fullscreen != 0;
    if (ImGui::Checkbox("Fullscreen", &fullscreen)) {
        set_fullscreen_enabled(fullscreen);
    }
    track("Fullscreen");
    int scaling = g_render_scaling_mode;
    // The change result is kept so the widget can be tracked before the new mode is stored and the
    // viewport recomputed from it.
    const bool scaling_mode_changed = ImGui::Combo("Scaling Mode", &scaling, g_render_scaling_mode_names, 4);
    track("Scaling Mode");
    if (scaling_mode_changed) {
        g_render_scaling_mode = scaling;
        update_game_viewport();
    }
    int filter = g_render_filter_mode;
    const bool scale_filter_changed = ImGui::Combo("Scale Filter", &filter, g_render_filter_names, 2);
    track("Scale Filter");
    if (scale_filter_changed) {
        g_render_filter_mode = filter;
        update_render_filter();
    }
    // The size presets only make sense for a windowed display, so in fullscreen the combo is
    // replaced by a note.
    if (!g_fullscreen) {
        static const char* const kSizes[8] = {"1x (160x144)", "2x (320x288)", "3x (480x432)",   "4x (640x576)",
                                              "5x (800x720)", "6x (960x864)", "7x (1120x1008)", "8x (1280x1152)"};
        // g_scale is held as 1 to 8 and the combo uses indices 0 to 7; a g_scale of 5 selects
        // index 4, "5x (800x720)". Out-of-range values are clamped first so the index always
        // exists.
        int choice = std::clamp(g_scale, 1, 8) - 1;
        const bool window_size_changed = ImGui::Combo("Window Size", &choice, kSizes, 8);
        track("Window Size");
        if (window_size_changed) {
            g_scale = choice + 1;
            apply_window_scale_preset();
        }
    } else {
        ImGui::TextDisabled("Window Size is disabled while fullscreen is active.");
    }
}

void render_runtime_section() {
    section_heading("Runtime");
    bool vsync = g_vsync != 0;
    const bool v_sync_changed = ImGui::Checkbox("V-Sync", &vsync);
    track("V-Sync");
    if (v_sync_changed) {
        g_vsync = vsync;
        // The renderer is only touched when it exists; the flag itself is stored either way.
        if (g_renderer) SDL_RenderSetVSync(g_renderer, g_vsync);
    }
    bool overlay = g_show_overlay != 0;
    if (ImGui::Checkbox("Show Overlay", &overlay)) {
        g_show_overlay = overlay;
    }
    track("Show Overlay");
    bool smooth = g_smooth_lcd_transitions != 0;
    if (ImGui::Checkbox("Smooth Slow Frames", &smooth)) {
        g_smooth_lcd_transitions = smooth;
    }
    track("Smooth Slow Frames");
    // The slider writes g_speed_percent directly. Any change empties the audio buffer, so samples
    // queued at the old speed are not played.
    if (setting_slider("Speed %", &g_speed_percent, 10, 500)) {
        reset_audio_output_buffer(true);
    }
    track("Speed %");
    const bool reset_speed_clicked = ImGui::Button("Reset Speed");
    track("Reset Speed");
    if (reset_speed_clicked) {
        // Reset also clears max speed mode, because otherwise the effective speed shown below
        // would stay above 100.
        g_speed_percent = 100;
        g_max_speed_mode = 0;
        reset_audio_output_buffer(true);
    }
    ImGui::Text("Effective Speed: %d%%", effective_speed_percent());
    if (g_fast_forward_active) {
        ImGui::TextDisabled("Fast forward shortcut is active.");
    } else if (g_max_speed_mode) {
        ImGui::TextDisabled("Max speed shortcut is active.");
    }
    // The palette combo writes g_palette_idx in place, with no follow-up call.
    ImGui::Combo("Palette", &g_palette_idx, g_palette_names, 3);
    track("Palette");
}

void render_audio_section() {
    section_heading("Audio");
    bool enabled = g_audio_output_enabled != 0;
    const bool enable_audio_output_changed = ImGui::Checkbox("Enable Audio Output", &enabled);
    track("Enable Audio Output");
    if (enable_audio_output_changed) {
        g_audio_output_enabled = enabled;
        reset_audio_output_buffer(true);
        save_runtime_preferences();
    }
    // Mute and volume are read and written with atomic load and store, unlike the other settings
    // here.
    bool muted = g_audio_muted.load() != 0;
    const bool mute_changed = ImGui::Checkbox("Mute", &muted);
    track("Mute");
    if (mute_changed) {
        g_audio_muted.store(muted ? 1 : 0);
        save_runtime_preferences();
    }
    int volume = g_audio_volume_percent.load();
    const bool master_volume_changed = setting_slider("Master Volume (%)", &volume, 0, 200);
    track("Master Volume (%)");
    if (master_volume_changed) {
        // The value is clamped again before it is stored, which keeps it within 0 to 200.
        g_audio_volume_percent.store(std::clamp(volume, 0, 200));
        save_runtime_preferences();
    }
    // An empty target name means the system default, both in the preview and when the device is
    // reopened.
    const char* preview = g_audio_target_device_name.empty() ? "System Default" : g_audio_target_device_name.c_str();
    const bool device_list_open = ImGui::BeginCombo("Output Device", preview);
    track("Output Device");
    if (device_list_open) {
        const bool default_selected = g_audio_target_device_name.empty();
        bool changed = false;
        // The pick is collected during the loop and applied after EndCombo, so each row's selected
        // flag in this frame is compared against the unchanged target.
        std::string choice;
        if (ImGui::Selectable("System Default", default_selected)) {
            choice.clear();
            changed = true;
        }
        track("Output Device/System Default");
        if (default_selected) ImGui::SetItemDefaultFocus();
        for (size_t i = 0; i < g_audio_output_devices.size(); ++i) {
            const std::string& name = g_audio_output_devices[i];
            const bool selected = name == g_audio_target_device_name;
            // The index is pushed as an id so devices that share a name still get distinct widget
            // ids. Their tracking entries, which are keyed by name, still overwrite one another.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(name.c_str(), selected)) {
                choice = name;
                changed = true;
            }
            track("Output Device/" + name);
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
        if (changed) {
            // The new target is saved before the device is reopened with it.
            g_audio_target_device_name = choice;
            save_runtime_preferences();
            reopen_audio_output_device(true);
        }
    }
    int latency = static_cast<int>(g_audio_latency_ms);
    const bool target_audio_latency_ms_changed = setting_slider("Target Audio Latency (ms)", &latency, 20, 250);
    track("Target Audio Latency (ms)");
    if (target_audio_latency_ms_changed) {
        // The latency feeds the start threshold, so the threshold is updated before the buffer is
        // reset.
        g_audio_latency_ms = static_cast<u32>(std::clamp(latency, 20, 250));
        update_audio_start_threshold();
        reset_audio_output_buffer(true);
        save_runtime_preferences();
    }
    if (ImGui::Button("Refresh Devices")) {
        refresh_audio_output_devices();
    }
    track("Refresh Devices");
    ImGui::SameLine();
    if (ImGui::Button("Reconnect Audio")) {
        reopen_audio_output_device(true);
    }
    track("Reconnect Audio");
    ImGui::SameLine();
    if (ImGui::Button("Clear Audio Buffer")) {
        reset_audio_output_buffer(true);
    }
    track("Clear Audio Buffer");

    ImGui::Text("Requested Output: %s", preview);
    ImGui::Text("Active Output: %s",
                g_audio_active_device_name.empty() ? "Unavailable" : g_audio_active_device_name.c_str());
    // A named target that is missing from the current device list gets a notice; the default
    // target never does.
    if (!g_audio_target_device_name.empty() &&
        std::find(g_audio_output_devices.begin(), g_audio_output_devices.end(), g_audio_target_device_name) ==
            g_audio_output_devices.end()) {
        ImGui::TextDisabled("Requested device is unavailable. Using the default output when possible.");
    }
    ImGui::Text("Ring Buffer: %u / %u samples", audio_ring_fill(), kAudioRingFrames);
    ImGui::Text("Device: %u Hz, device buffer %u, start %u, low-water %u", g_audio_device_sample_rate,
                g_audio_device_buffer_samples, g_audio_start_threshold, g_audio_low_watermark);
    // The note appears whenever max speed, fast forward or any speed other than 100 is in force. A
    // speed of zero or below counts as 100 here.
    if (g_max_speed_mode || g_fast_forward_active || (g_speed_percent > 0 && g_speed_percent != 100)) {
        ImGui::TextDisabled("Audio output pauses while Speed %% is not 100.");
    }
    const bool reset_audio_clicked = ImGui::Button("Reset Audio");
    track("Reset Audio");
    if (reset_audio_clicked) {
        // Reset restores output on, unmuted, 80 ms latency, 100% volume and the default device. It
        // then refreshes the list before reopening, so the reopen sees the current devices, and
        // saves last.
        g_audio_output_enabled = 1;
        g_audio_muted.store(0);
        g_audio_latency_ms = 80;
        g_audio_volume_percent.store(100);
        g_audio_target_device_name.clear();
        refresh_audio_output_devices();
        reopen_audio_output_device(true);
        save_runtime_preferences();
    }
}

void render_savestate_section() {
    section_heading("Savestates");
    // Slots are stored from 0 and shown from 1, so stored slot 0 appears as "Active Slot 1".
    int slot = g_savestate_slot + 1;
    const bool active_slot_changed = setting_slider("Active Slot", &slot, 1, 10);
    track("Active Slot");
    if (active_slot_changed) {
        g_savestate_slot = std::clamp(slot, 1, 10) - 1;
        save_runtime_preferences();
    }
    if (ImGui::Button("Save State (F5)")) {
        save_savestate_slot(g_registered_ctx, g_savestate_slot);
    }
    track("Save State (F5)");
    ImGui::SameLine();
    if (ImGui::Button("Load State (F8)")) {
        load_savestate_slot(g_registered_ctx, g_savestate_slot);
    }
    track("Load State (F8)");
    ImGui::SameLine();
    if (ImGui::Button("Delete Slot")) {
        delete_savestate_slot(g_registered_ctx, g_savestate_slot);
    }
    track("Delete Slot");

    char path[kPersistPathMax];
    // A path counts only if it was built and is non-empty.
    const bool have_path = sdl_get_savestate_path(path, g_registered_ctx, g_savestate_slot) && path[0];
    ImGui::Text("Slot File: %s", have_path ? path : "(unavailable)");
    std::error_code error;
    // The error_code overload of exists does not throw. A filesystem error is reported as "Empty",
    // the same as a missing file.
    const bool present = have_path && std::filesystem::exists(path, error) && !error;
    ImGui::Text("Slot Status: %s", present ? "Present" : "Empty");
    if (!g_savestate_status.empty()) ImGui::TextWrapped("%s", g_savestate_status.c_str());
}

void render_controls_section() {
    section_heading("Controls");
    if (g_controller_name.empty()) {
        ImGui::TextDisabled("No controller detected.");
    } else {
        ImGui::Text("Detected Controller: %s", g_controller_name.c_str());
        ImGui::TextDisabled("Profile: %s", controller_type_name(g_controller_type));
    }
    // Actions 0 to 7 are gameplay and 8 up to PZ_ACTION_COUNT are shortcuts. Each device's binding
    // table is split between two editors by these ranges.
    render_binding_editor("Keyboard Gameplay", PZ_CAPTURE_KEYBOARD, g_keyboard_bindings, 0, 8);
    ImGui::Dummy(ImVec2(0, 6));
    render_binding_editor("Controller Gameplay", PZ_CAPTURE_CONTROLLER, g_controller_bindings, 0, 8);
    ImGui::Dummy(ImVec2(0, 6));
    render_binding_editor("Keyboard Shortcuts", PZ_CAPTURE_KEYBOARD, g_keyboard_bindings, 8, PZ_ACTION_COUNT);
    ImGui::Dummy(ImVec2(0, 6));
    render_binding_editor("Controller Shortcuts", PZ_CAPTURE_CONTROLLER, g_controller_bindings, 8, PZ_ACTION_COUNT);
    if (g_binding_capture_active) {
        ImGui::Separator();
        // Slots are shown from 1, matching the button order in the editor.
        ImGui::TextDisabled("Waiting for %s input for %s slot %d",
                            g_binding_capture_device == PZ_CAPTURE_KEYBOARD ? "keyboard" : "controller",
                            g_input_action_names[g_binding_capture_action], g_binding_capture_slot + 1);
        if (ImGui::Button("Cancel Capture")) {
            cancel_binding_capture();
        }
        track("Cancel Capture");
    }
    const bool reset_controls_clicked = ImGui::Button("Reset Controls");
    track("Reset Controls");
    if (reset_controls_clicked) {
        set_default_input_bindings();
        update_effective_joypad_state();
        save_runtime_preferences();
    }
    ImGui::TextDisabled(
        "Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.");
    ImGui::BulletText("Guide / Home: Settings Menu");
    ImGui::BulletText("Escape: Settings Menu");
}

void render_interpreter_section() {
    const PZContext* ctx = g_registered_ctx;
    // The whole section is hidden until the context has recorded fallbacks, interpreter entries or
    // a coverage gap.
    if (!context_has_interpreter_activity(ctx)) return;
    section_heading("Interpreter Fallback");
    ImGui::Text("Frame Fallbacks: %u", ctx->frame_fallbacks);
    ImGui::Text("Interp Entries: %llu", ull(ctx->interpreter_entries));
    ImGui::Text("Total Fallbacks: %llu", ull(ctx->dispatch_fallbacks));
    ImGui::Text("Interp Instr: frame %llu total %llu", ull(ctx->interp_instr), ull(ctx->interpreter_instructions));
    ImGui::Text("Interp Cycles: frame %llu total %llu", ull(ctx->interp_cycles), ull(ctx->interpreter_cycles));
    // Only the first hotspot entry is shown, and only once it is in use and has entries.
    const PZInterpreterHotspot& top = ctx->hotspots[0];
    if (top.used && top.entries != 0) {
        ImGui::Text("Top Hotspot: %03X:%04X", top.bank, top.address);
        ImGui::Text("Hits %llu Instr %llu Cycles %llu", ull(top.entries), ull(top.instructions), ull(top.cycles));
    }
    if (ctx->coverage_gap.recorded) {
        ImGui::Text("Coverage Gap: %02X at %03X:%04X", ctx->coverage_gap.opcode, ctx->coverage_gap.bank,
                    ctx->coverage_gap.address);
    }
}

}  // namespace

void delete_savestate_slot(PZContext* ctx, int slot) {
    if (!ctx) {
        set_savestate_status("Delete", slot, false, "No active game context");
        return;
    }
    char path[kPersistPathMax];
    if (!sdl_get_savestate_path(path, ctx, slot)) {
        set_savestate_status("Delete", slot, false, "Path too long");
        return;
    }
    // On failure, errno tells a missing file apart from other errors. The missing case gets its
    // own message, while other errors report the path.
    if (std::remove(path) == 0) {
        set_savestate_status("Delete", slot, true, path);
    } else if (errno == ENOENT) {
        set_savestate_status("Delete", slot, false, "Slot file does not exist");
    } else {
        set_savestate_status("Delete", slot, false, path);
    }
}

void reset_display_settings() {
    // These are the display defaults: 5x window, 100% speed, first palette, smooth frames on,
    // V-Sync off, overlay off, and the first scaling and filter modes.
    g_scale = 5;
    g_speed_percent = 100;
    g_palette_idx = 0;
    g_smooth_lcd_transitions = 1;
    g_vsync = 0;
    g_show_overlay = 0;
    g_max_speed_mode = 0;
    g_render_scaling_mode = 0;
    g_render_filter_mode = 0;
    update_render_filter();
    if (g_renderer) SDL_RenderSetVSync(g_renderer, 0);
    // Without a window, only the flag is cleared.
    if (!g_window) {
        g_fullscreen = 0;
    } else if (g_fullscreen) {
        // Leaving fullscreen can fail. When it succeeds, the window is resized to the 5x preset.
        // When it does not, only the viewport is recomputed for the reset scaling mode.
        set_fullscreen_enabled(false);
        if (!g_fullscreen) {
            apply_window_scale_preset();
        } else {
            update_game_viewport();
        }
    } else {
        apply_window_scale_preset();
    }
    // The audio buffer is emptied because the speed was reset to 100.
    reset_audio_output_buffer(true);
}

// The bindings argument points to a table with two slots per action. The editor draws rows for
// actions first up to, but not including, end.
void render_binding_editor(const char* label, PZBindingCaptureDevice device, PZInputBinding (*bindings)[2], int first,
                           int end) {
    ImGui::TextDisabled("%s", label);
    const float W = ImGui::GetContentRegionAvail().x;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The Clear button width is its text plus frame padding plus 12 pixels of slack.
    const float clear_width = 2.0f * style.FramePadding.x + ImGui::CalcTextSize("Clear").x + 12.0f;
    // From 720 pixels of available width, the label and both slots share one line: the label
    // column takes 26% of the width and the rest is split between two button-and-Clear pairs, with
    // four item spacings removed. Below that, each slot gets its own line at nearly full width. In
    // both layouts a button is at least 120 wide.
    const bool wide = W >= 720.0f;
    const float button_width = wide
        ? std::max(120.0f, (W - 0.26f * W - 2.0f * clear_width - 4.0f * style.ItemSpacing.x) * 0.5f)
        : std::max(120.0f, W - clear_width - style.ItemSpacing.x);
    for (int a = first; a < end; ++a) {
        // Label, action and slot are all pushed as ids, because every Clear button and every
        // "Press Input..." button has the same text, and the four editors share action indices.
        ImGui::PushID(label);
        ImGui::PushID(a);
        ImGui::TextUnformatted(g_input_action_names[a]);
        for (int slot = 0; slot < 2; ++slot) {
            if (wide) {
                if (slot == 0) {
                    ImGui::SameLine(0.26f * W);
                } else {
                    ImGui::SameLine();
                }
            }
            ImGui::PushID(slot);
            // Only the one slot that matches the pending capture's device, action and slot shows
            // the prompt.
            const bool capturing = g_binding_capture_active && g_binding_capture_device == device &&
                                   g_binding_capture_action == static_cast<PZInputAction>(a) &&
                                   g_binding_capture_slot == slot;
            const std::string text = capturing ? std::string("Press Input...") : binding_display_label(bindings[a][slot]);
            const bool binding_clicked = ImGui::Button(text.c_str(), ImVec2(button_width, 0));
            track(std::string(label) + "/" + std::to_string(a) + "/" + std::to_string(slot));
            if (binding_clicked) {
                // Clicking starts a capture for this slot and replaces any capture already
                // pending. The binding itself is assigned elsewhere, when the input arrives.
                g_binding_capture_active = 1;
                g_binding_capture_device = device;
                g_binding_capture_action = static_cast<PZInputAction>(a);
                g_binding_capture_slot = slot;
            }
            ImGui::SameLine();
            const bool clear_clicked = ImGui::Button("Clear", ImVec2(clear_width, 0));
            track(std::string(label) + "/" + std::to_string(a) + "/" + std::to_string(slot) + "/Clear");
            if (clear_clicked) {
                // Clearing writes an empty binding into the slot through assign_binding_slot.
                assign_binding_slot(device, static_cast<PZInputAction>(a), slot, PZInputBinding{PZ_BINDING_NONE, 0});
            }
            ImGui::PopID();
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

void render_settings_menu(float s) {
    ImGuiIO& io = ImGui::GetIO();
    // Three rows below the scrolling area are kept for the separator and the Reset Display and
    // Quit buttons.
    const float bottom_rows = 3.0f * ImGui::GetFrameHeightWithSpacing();
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    // The menu is sized to the whole display and pinned at the origin on every frame.
    ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.96f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18 * s, 16 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14 * s, 10 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10 * s, 10 * s));
    // Six style values are pushed here and popped together at the end, so a push added or removed
    // must also change the pop count.
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 18 * s);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    // End is called whether or not Begin returns true, as Dear ImGui requires.
    if (ImGui::Begin("Travine", nullptr, flags)) {
        ImGui::TextUnformatted("Travine");
        ImGui::TextDisabled("Settings");
        ImGui::SameLine();
        if (ImGui::Button("Resume")) {
            g_show_menu = 0;
        }
        track("Resume");
        ImGui::Separator();
        ImGui::TextWrapped("Toggle menu: %s", "Guide / Home: Settings Menu");
        ImGui::TextWrapped("Escape also opens or closes the menu.");
        ImGui::Separator();

        // Flattened, so that arrow keys and the D-pad move the focus into the settings
        // and out again as if they stood in the window itself.
        if (ImGui::BeginChild("SettingsScroll", ImVec2(0, -bottom_rows), false, ImGuiWindowFlags_NavFlattened)) {
            ImGui::Text("Performance: %.1f FPS", io.Framerate);
            render_graphics_section();
            render_runtime_section();
            render_audio_section();
            render_savestate_section();
            render_controls_section();
            render_interpreter_section();
        }
        // EndChild likewise runs even when BeginChild returns false.
        ImGui::EndChild();

        ImGui::Separator();
        // The two footer buttons split the width left after one item spacing between them.
        const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2.0f;
        if (ImGui::Button("Reset Display", ImVec2(half, 0))) {
            reset_display_settings();
        }
        track("Reset Display");
        ImGui::SameLine();
        const bool quit_clicked = ImGui::Button("Quit", ImVec2(half, 0));
        track("Quit");
        if (quit_clicked) {
            // The exit action is set before SDL_QUIT is pushed, so it is already in place when the
            // quit event is handled.
            g_exit_action = PZ_EXIT_ACTION_QUIT;
            SDL_Event quit = {};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    }
    ImGui::End();
    ImGui::PopStyleVar(6);
}

// Draws a small translucent window in the top-left corner. It is sized to its content and excluded
// from focus and navigation, so it never takes input from the menu or the game.
void render_overlay() {
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.35f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("Overlay", nullptr, flags)) {
        // Audio stats are refreshed only while the overlay window is open.
        update_audio_stats_from_ring();
        ImGui::Text("FPS: %.1f", ImGui::GetIO().Framerate);
        ImGui::TextUnformatted("Press ESC for Menu");
        ImGui::TextUnformatted("Use F1 or a shortcut binding for Overlay");
        // The mode is clamped to the four entries in the names table before indexing it.
        const int mode = std::clamp(g_render_scaling_mode, 0, 3);
        ImGui::Text("Viewport: %d x %d (%s)", g_game_viewport.w, g_game_viewport.h, g_render_scaling_mode_names[mode]);
        // Averages are shown only once at least one frame has been timed, which avoids dividing by
        // zero. For example, 50 ms of render time over 10 frames shows "5.0ms".
        if (g_timing_frame_count != 0) {
            const double count = g_timing_frame_count;
            ImGui::Text("Render: %.1fms, VSync: %.1fms", static_cast<float>(g_timing_render_total / count),
                        static_cast<float>(g_timing_vsync_total / count));
            ImGui::Text("Upload: %.2f Compose: %.2f Present: %.2f", static_cast<float>(g_last_timing.upload_ms),
                        static_cast<float>(g_last_timing.compose_ms), static_cast<float>(g_last_timing.present_ms));
            const u64 underruns = g_audio_underruns.load();
            ImGui::Text("AudioBuf: %u/%u, Underruns:%u", audio_ring_fill(), kAudioRingFrames,
                        static_cast<u32>(std::min<u64>(underruns, 0xFFFFFFFFull)));
            ImGui::Text("Smooth Slow Frames: %s", g_smooth_lcd_transitions ? "On" : "Off");
            ImGui::TextUnformatted(audio_stats_get_summary());
            const PZContext* ctx = g_registered_ctx;
            if (context_has_interpreter_activity(ctx)) {
                ImGui::Separator();
                ImGui::Text("Interp: frame %u total %llu entries %llu", ctx->frame_fallbacks,
                            ull(ctx->dispatch_fallbacks), ull(ctx->interpreter_entries));
                const PZInterpreterHotspot& top = ctx->hotspots[0];
                if (top.used && top.entries != 0) {
                    ImGui::Text("Hotspot: %03X:%04X (%llu hits)", top.bank, top.address, ull(top.entries));
                }
            }
        }
    }
    ImGui::End();
}
