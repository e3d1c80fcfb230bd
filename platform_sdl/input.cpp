// Input: SDL events to the joypad bytes and the runtime shortcuts through two
// keyboard and two controller bindings per action; hot keys, one controller at a
// time, binding capture and the text forms of bindings.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/flags.h"
#include "exec/port.h"
#include "platform_sdl/imgui_compat.h"
#include "platform_sdl/platform_internal.h"

// Display names indexed by PZInputAction, in the same order as kActionConfigNames;
// update_effective_joypad_state also relies on actions 0–3 being the d-pad and 4–7 the buttons.
const char* const g_input_action_names[PZ_ACTION_COUNT] = {
    "Right",
    "Left",
    "Up",
    "Down",
    "Pazel A",
    "Pazel B",
    "Select",
    "Start",
    "Fast Forward (Hold)",
    "Toggle Max Speed",
    "Save State",
    "Load State",
    "Previous State Slot",
    "Next State Slot",
    "Toggle Overlay",
    "Toggle Mute",
    "Toggle Menu",
    "Toggle Game Panel",
};

namespace {
// Config-file keys per action, read by input_action_config_name and matched by
// parse_input_action_name; once a key is renamed, parse_input_action_name no longer matches the
// old text.
const char* const kActionConfigNames[PZ_ACTION_COUNT] = {
    "right",
    "left",
    "up",
    "down",
    "a",
    "b",
    "select",
    "start",
    "fast_forward",
    "toggle_max_speed",
    "save_state",
    "load_state",
    "previous_state_slot",
    "next_state_slot",
    "toggle_overlay",
    "toggle_mute",
    "toggle_menu",
    "toggle_port_ui",
};
}  // namespace

// Two slots per action for each device; a slot of kind PZ_BINDING_NONE matches no event.
PZInputBinding g_keyboard_bindings[PZ_ACTION_COUNT][2];
PZInputBinding g_controller_bindings[PZ_ACTION_COUNT][2];
// Held state per binding slot, kept apart per source so that releasing one source leaves another
// source of the same action held; input_action_pressed ORs all of them.
u8 g_keyboard_binding_pressed[PZ_ACTION_COUNT][2];
u8 g_controller_button_binding_pressed[PZ_ACTION_COUNT][2];
// Not set by events: update_controller_axis_binding_state recomputes it from
// g_controller_axis_values.
u8 g_controller_axis_binding_pressed[PZ_ACTION_COUNT][2];
// Last reported value of each of the six controller axes, indexed by axis number;
// axis_binding_active reads codes outside 0..5 as zero.
i16 g_controller_axis_values[6];
// Edge latch for the actions from fast forward on: it is 1 while the action is held, so each
// effect fires once per press.
u8 g_runtime_action_pressed[PZ_ACTION_COUNT];
// Active-low joypad bytes: 0xFF means nothing is pressed, and a cleared bit means a held input.
// Manual and script input are kept apart and ANDed, so a press from either source shows.
u8 g_manual_joypad_dpad = 0xFF;
u8 g_manual_joypad_buttons = 0xFF;
u8 g_script_joypad_dpad = 0xFF;
u8 g_script_joypad_buttons = 0xFF;
SDL_GameController* g_controller = nullptr;
std::string g_controller_name;
SDL_GameControllerType g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
// 0 is generic, and 1–3 are the label families chosen by controller_profile_from_type;
// binding_display_label uses this value to pick button names.
i32 g_controller_label_profile = 0;
// While set, handle_runtime_event gives input events to handle_capture_event first, which fills
// slot g_binding_capture_slot of g_binding_capture_action on g_binding_capture_device.
u8 g_binding_capture_active = 0;
PZBindingCaptureDevice g_binding_capture_device = PZ_CAPTURE_NONE;
PZInputAction g_binding_capture_action = PZ_ACTION_RIGHT;
i32 g_binding_capture_slot = 0;

namespace {

// Binding builders; each code is narrowed to i16, which holds scancodes, button numbers and axis
// numbers.
constexpr PZInputBinding kNone = {PZ_BINDING_NONE, 0};
constexpr PZInputBinding key(int code) { return {PZ_BINDING_KEY, static_cast<i16>(code)}; }
constexpr PZInputBinding button(int code) { return {PZ_BINDING_BUTTON, static_cast<i16>(code)}; }
constexpr PZInputBinding axis_pos(int code) { return {PZ_BINDING_AXIS_POSITIVE, static_cast<i16>(code)}; }
constexpr PZInputBinding axis_neg(int code) { return {PZ_BINDING_AXIS_NEGATIVE, static_cast<i16>(code)}; }

// Default keyboard slots, in action order; the codes are scancodes, since handle_key_event
// compares them with keysym.scancode.
const PZInputBinding kDefaultKeyboard[PZ_ACTION_COUNT][2] = {
    {key(79), key(7)},  {key(80), key(4)},   {key(82), key(26)}, {key(81), key(22)},
    {key(29), key(13)}, {key(27), key(14)},  {key(42), key(229)}, {key(40), kNone},
    {key(43), kNone},   {key(53), kNone},    {key(62), kNone},   {key(65), kNone},
    {key(63), kNone},   {key(64), kNone},    {key(58), kNone},   {key(16), kNone},
    {key(67), kNone},   {key(59), kNone},
};

// Default controller slots; button codes are compared with cbutton.button, and axis codes index
// g_controller_axis_values. The previous-slot, next-slot, overlay and mute actions have no
// controller default.
const PZInputBinding kDefaultController[PZ_ACTION_COUNT][2] = {
    {button(14), axis_pos(0)}, {button(13), axis_neg(0)}, {button(11), axis_neg(1)}, {button(12), axis_pos(1)},
    {button(1), button(10)},   {button(0), button(9)},    {button(4), kNone},        {button(6), kNone},
    {axis_pos(5), kNone},      {axis_pos(4), kNone},      {button(2), kNone},        {button(3), kNone},
    {kNone, kNone},            {kNone, kNone},            {kNone, kNone},            {kNone, kNone},
    {button(7), kNone},        {button(8), kNone},
};

// Sends one port input event with the given code and a value of 1, and ignores the result; a null
// context sends nothing.
void port_input(PZContext* ctx, u32 code) {
    if (!ctx) return;
    PZPortInputEvent event = {code, 1};
    (void)tevo_port_input(ctx, &event);
}

// True when the axis is past kAxisThreshold in the bound direction; key, button and unbound kinds
// are never active here. Example: a negative binding on axis 1 whose stored value is at or below
// -kAxisThreshold is active.
bool axis_binding_active(const PZInputBinding& binding) {
    if (binding.kind != PZ_BINDING_AXIS_POSITIVE && binding.kind != PZ_BINDING_AXIS_NEGATIVE) return false;
    const i32 value = (binding.code >= 0 && binding.code <= 5) ? g_controller_axis_values[binding.code] : 0;
    return binding.kind == PZ_BINDING_AXIS_POSITIVE ? value >= kAxisThreshold : value <= -kAxisThreshold;
}

// Shared end of every input event: it rebuilds the joypad bytes, runs the runtime actions and then
// raises the joypad interrupt on a new press. Callers pass false for `may_interrupt` on key
// repeats and on key and button releases; axis motion always passes true.
void common_input_tail(PZContext* ctx, u8 p1, u8 old_dpad, u8 old_buttons, bool may_interrupt) {
    update_effective_joypad_state();
    update_runtime_action_state(ctx);
    if (dispatch_captured_port_input(ctx, old_dpad, old_buttons)) return;
    if (may_interrupt && ctx) {
        raise_joypad_interrupt_on_new_press(ctx, p1, old_dpad, old_buttons, g_joypad_dpad, g_joypad_buttons);
    }
}

// While a capture runs, every key, controller button and axis event is consumed, including those
// from the other device, so none of them moves the game or fires a shortcut. Other event types
// return false and get normal handling.
bool handle_capture_event(const SDL_Event* event) {
    switch (event->type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // Only a fresh key-down ends the capture; key-ups and repeats are swallowed. Escape or
            // Back cancels, so those two keys cannot be captured.
            if (g_binding_capture_device == PZ_CAPTURE_KEYBOARD && event->type == SDL_KEYDOWN && !event->key.repeat) {
                const SDL_Scancode code = event->key.keysym.scancode;
                if (code == SDL_SCANCODE_ESCAPE || code == SDL_SCANCODE_AC_BACK) {
                    cancel_binding_capture();
                } else {
                    commit_binding_capture(key(code));
                }
            }
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (g_binding_capture_device == PZ_CAPTURE_CONTROLLER && event->type == SDL_CONTROLLERBUTTONDOWN) {
                // The guide button cancels the capture, so it can never be captured as a binding.
                if (event->cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
                    cancel_binding_capture();
                } else {
                    commit_binding_capture(button(event->cbutton.button));
                }
            }
            return true;
        case SDL_CONTROLLERAXISMOTION:
            if (g_binding_capture_device == PZ_CAPTURE_CONTROLLER) {
                // The axis must pass the threshold in either direction before it binds; smaller
                // motion keeps the capture waiting. The sign of the value picks the positive or
                // negative binding.
                if (event->caxis.value >= kAxisThreshold) {
                    commit_binding_capture(axis_pos(event->caxis.axis));
                } else if (event->caxis.value <= -kAxisThreshold) {
                    commit_binding_capture(axis_neg(event->caxis.axis));
                }
            }
            return true;
        default:
            return false;
    }
}

// The fixed shortcuts come first, and most of them return before the bindings; after that, each
// keyboard slot bound to this scancode takes the down or up state.
void handle_key_event(const SDL_Event* event, PZContext* ctx, u8 p1) {
    const bool down = event->type == SDL_KEYDOWN;
    const bool repeat = event->key.repeat != 0;
    const SDL_Scancode code = event->key.keysym.scancode;
    const bool fresh_press = down && !repeat;

    switch (code) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
            // Alt+Enter toggles fullscreen only when a context exists; without a context, or
            // without Alt, Enter falls through to the bindings.
            if (fresh_press && ctx && (event->key.keysym.mod & KMOD_ALT)) {
                set_fullscreen_enabled(!g_fullscreen);
                return;
            }
            break;  // plain Enter reaches the bindings
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_AC_BACK:
            // Escape and Back toggle the menu even without a context, and on every path they
            // return before the bindings.
            if (fresh_press) g_show_menu = !g_show_menu;
            return;
        // F1, F2 and F3 act only on a fresh press with a context, and they always return early, so
        // a keyboard binding on any of these keys never fires.
        case SDL_SCANCODE_F1:
            if (fresh_press && ctx) g_show_overlay = !g_show_overlay;
            return;
        case SDL_SCANCODE_F2:
            if (fresh_press && ctx) port_input(ctx, 0);
            return;
        case SDL_SCANCODE_F3:
            if (fresh_press && ctx) port_input(ctx, 10);
            return;
        default:
            break;
    }

    // The bytes as they were before this event, so that raise_joypad_interrupt_on_new_press can
    // detect a new press.
    const u8 old_dpad = g_joypad_dpad;
    const u8 old_buttons = g_joypad_buttons;
    for (u32 a = 0; a < PZ_ACTION_COUNT; ++a) {
        for (int s = 0; s < 2; ++s) {
            const PZInputBinding& b = g_keyboard_bindings[a][s];
            // A scancode bound in several slots or actions updates all of them.
            if (b.kind == PZ_BINDING_KEY && b.code == static_cast<i16>(code)) g_keyboard_binding_pressed[a][s] = down;
        }
    }
    common_input_tail(ctx, p1, old_dpad, old_buttons, fresh_press);
}

void handle_button_event(const SDL_Event* event, PZContext* ctx, u8 p1) {
    const bool down = event->type == SDL_CONTROLLERBUTTONDOWN;
    // Guide toggles the menu on press and is swallowed on release; it never reaches the bindings.
    if (event->cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
        if (down) g_show_menu = !g_show_menu;
        return;
    }
    const u8 old_dpad = g_joypad_dpad;
    const u8 old_buttons = g_joypad_buttons;
    for (u32 a = 0; a < PZ_ACTION_COUNT; ++a) {
        for (int s = 0; s < 2; ++s) {
            const PZInputBinding& b = g_controller_bindings[a][s];
            if (b.kind == PZ_BINDING_BUTTON && b.code == event->cbutton.button) {
                g_controller_button_binding_pressed[a][s] = down;
            }
        }
    }
    common_input_tail(ctx, p1, old_dpad, old_buttons, down);
}

}  // namespace

// An out-of-range action reads as "unknown".
const char* input_action_config_name(u32 action) {
    return action < PZ_ACTION_COUNT ? kActionConfigNames[action] : "unknown";
}

// Exact, case-sensitive match against the config keys; `action` is left unchanged when nothing
// matches.
bool parse_input_action_name(const char* text, PZInputAction* action) {
    if (!text) return false;
    for (u32 a = 0; a < PZ_ACTION_COUNT; ++a) {
        if (std::strcmp(text, kActionConfigNames[a]) == 0) {
            *action = static_cast<PZInputAction>(a);
            return true;
        }
    }
    return false;
}

// Also clears every held state and the stored axis values, so no action stays pressed across the
// reset; the joypad bytes change only at the next update_effective_joypad_state.
void set_default_input_bindings() {
    std::memcpy(g_keyboard_bindings, kDefaultKeyboard, sizeof(g_keyboard_bindings));
    std::memcpy(g_controller_bindings, kDefaultController, sizeof(g_controller_bindings));
    std::memset(g_keyboard_binding_pressed, 0, sizeof(g_keyboard_binding_pressed));
    std::memset(g_controller_button_binding_pressed, 0, sizeof(g_controller_button_binding_pressed));
    std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
    std::memset(g_runtime_action_pressed, 0, sizeof(g_runtime_action_pressed));
    std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    g_fast_forward_active = 0;
}

// An action is held when any slot of any source holds it. `action` must be below PZ_ACTION_COUNT,
// because it indexes the arrays unchecked.
bool input_action_pressed(PZInputAction action) {
    for (int s = 0; s < 2; ++s) {
        if (g_keyboard_binding_pressed[action][s] || g_controller_button_binding_pressed[action][s] ||
            g_controller_axis_binding_pressed[action][s] == 1) {
            return true;
        }
    }
    return false;
}

// Actions 0–3 clear d-pad bits 0–3, and actions 4–7 clear button bits 0–3, while held. Example:
// holding Up (action 2) and Pazel B (action 5) gives dpad 0xFB and buttons 0xFD.
void update_effective_joypad_state() {
    u8 dpad = 0xFF, buttons = 0xFF;
    for (u32 a = 0; a < 4; ++a) {
        if (input_action_pressed(static_cast<PZInputAction>(a))) dpad &= static_cast<u8>(~(1u << a));
    }
    for (u32 a = 4; a < 8; ++a) {
        if (input_action_pressed(static_cast<PZInputAction>(a))) buttons &= static_cast<u8>(~(1u << (a - 4)));
    }
    g_manual_joypad_dpad = dpad;
    g_manual_joypad_buttons = buttons;
    // Script input can only add presses: a bit is clear in the result when either source clears
    // it.
    g_joypad_dpad = g_manual_joypad_dpad & g_script_joypad_dpad;
    g_joypad_buttons = g_manual_joypad_buttons & g_script_joypad_buttons;
}

// Recomputes every controller slot after an axis change or a rebinding; button-kind slots read
// false here, because their state lives in the button array.
void update_controller_axis_binding_state() {
    for (u32 a = 0; a < PZ_ACTION_COUNT; ++a) {
        for (int s = 0; s < 2; ++s) g_controller_axis_binding_pressed[a][s] = axis_binding_active(g_controller_bindings[a][s]);
    }
}

// Walks the actions from fast forward on and acts only on the press edge: g_runtime_action_pressed
// latches until release, so holding Save State saves once.
void update_runtime_action_state(PZContext* ctx) {
    // The speed is read before and after, so that a change from fast forward or max speed resets
    // the audio buffer once.
    const i32 speed_before = effective_speed_percent();
    for (u32 a = PZ_ACTION_FAST_FORWARD; a < PZ_ACTION_COUNT; ++a) {
        const bool pressed = input_action_pressed(static_cast<PZInputAction>(a));
        if (!pressed) {
            g_runtime_action_pressed[a] = 0;
            continue;
        }
        if (g_runtime_action_pressed[a]) continue;
        g_runtime_action_pressed[a] = 1;
        switch (a) {
            case PZ_ACTION_TOGGLE_MAX_SPEED: g_max_speed_mode = !g_max_speed_mode; break;
            case PZ_ACTION_SAVE_STATE: save_savestate_slot(ctx, g_savestate_slot); break;
            case PZ_ACTION_LOAD_STATE: load_savestate_slot(ctx, g_savestate_slot); break;
            case PZ_ACTION_PREVIOUS_STATE_SLOT:
            case PZ_ACTION_NEXT_STATE_SLOT:
                // Slots wrap over 0–9, and adding 9 modulo 10 steps back. Example: Previous takes
                // slot 0 to 9, and Next takes 9 to 0. The status text counts slots from 1.
                g_savestate_slot = (g_savestate_slot + (a == PZ_ACTION_NEXT_STATE_SLOT ? 1 : 9)) % 10;
                g_savestate_status = "Selected slot " + std::to_string(g_savestate_slot + 1);
                save_runtime_preferences();
                break;
            case PZ_ACTION_TOGGLE_OVERLAY: g_show_overlay = !g_show_overlay; break;
            case PZ_ACTION_TOGGLE_MUTE:
                g_audio_muted.store(g_audio_muted.load() ? 0 : 1);
                save_runtime_preferences();
                break;
            case PZ_ACTION_TOGGLE_MENU: g_show_menu = !g_show_menu; break;
            case PZ_ACTION_TOGGLE_PORT_UI: port_input(ctx, 0); break;
            default: break;  // fast forward acts while held
        }
    }
    // Fast forward follows the latch, so it lasts exactly as long as the action is held.
    g_fast_forward_active = g_runtime_action_pressed[PZ_ACTION_FAST_FORWARD];
    if (effective_speed_percent() != speed_before) reset_audio_output_buffer(true);
}

// Raises the interrupt only when a bit goes from 1 to 0 in a group whose select bit in p1 is
// clear: bit 0x10 for the d-pad, 0x20 for the buttons. Example: old dpad 0xFF, new 0xFE and p1
// 0x20 give 0xFF & 0x01 & 0x0F = 1, so bit 0x10 of io[0x0F] is set and the halt ends.
void raise_joypad_interrupt_on_new_press(PZContext* ctx, u8 p1, u8 old_dpad, u8 old_buttons, u8 new_dpad,
                                         u8 new_buttons) {
    if (!ctx || !ctx->io) return;
    const bool dpad_press = !(p1 & 0x10) && (old_dpad & ~new_dpad & 0x0F);
    const bool button_press = !(p1 & 0x20) && (old_buttons & ~new_buttons & 0x0F);
    if (dpad_press || button_press) {
        ctx->io[0x0F] |= 0x10;
        ctx->halted = 0;
    }
}

bool dispatch_captured_port_input(PZContext* ctx, u8 old_dpad, u8 old_buttons) {
    // Only an attached extension port could capture input; none is ever attached, so
    // every press reaches the game.
    (void)old_dpad;
    (void)old_buttons;
    if (!ctx || !ctx->port) return false;
    PZPortSnapshot snapshot;
    tevo_port_snapshot(&snapshot, ctx);
    return false;
}

// Returns false only to end the run: on quit, or on a close of the main window (of any window when
// g_window is null). Window, app, device and renderer events are handled before capture, so they
// still work while a binding is being captured.
bool handle_runtime_event(const SDL_Event* event, PZContext* ctx) {
    // p1 is read once, before the event is handled. Without a context or I/O it is 0xFF, which
    // keeps both groups from raising the interrupt.
    const u8 p1 = (ctx && ctx->io) ? ctx->io[0x00] : 0xFF;
    switch (event->type) {
        case SDL_QUIT:
            return false;
        case SDL_WINDOWEVENT:
            if (event->window.event == SDL_WINDOWEVENT_CLOSE) {
                if (!g_window || event->window.windowID == SDL_GetWindowID(g_window)) return false;
            } else if (event->window.event == SDL_WINDOWEVENT_RESIZED ||
                       event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                // Sizes are stored only in windowed mode, so a fullscreen resize does not
                // overwrite the stored windowed size.
                if (!g_fullscreen) {
                    g_windowed_width = event->window.data1;
                    g_windowed_height = event->window.data2;
                }
                update_game_viewport();
            }
            return true;
        case SDL_APP_WILLENTERBACKGROUND:
            // The audio pause is refreshed once per entry into the background; the foreground
            // event goes through set_app_suspended.
            if (!g_app_suspended) {
                g_app_suspended = 1;
                refresh_audio_device_pause_state();
            }
            return true;
        case SDL_APP_DIDENTERFOREGROUND:
            set_app_suspended(false);
            return true;
        case SDL_CONTROLLERDEVICEADDED:
            // Only one controller is used, so a new device is opened only when none is active.
            if (!g_controller) open_controller_index(event->cdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            // `which` is an instance id here and is compared with the active one; after that
            // controller is lost, the first other usable controller takes over.
            if (g_controller && event->cdevice.which == active_controller_instance_id()) {
                clear_controller_state();
                open_first_available_controller();
            }
            return true;
        case SDL_CONTROLLERDEVICEREMAPPED:
            if (g_controller && event->cdevice.which == active_controller_instance_id()) refresh_controller_profile();
            return true;
        case SDL_AUDIODEVICEADDED:
            if (!event->adevice.iscapture) refresh_audio_output_devices();
            return true;
        case SDL_AUDIODEVICEREMOVED:
            if (!event->adevice.iscapture) {
                refresh_audio_output_devices();
                // The open output device is reopened only when it is the one that was removed.
                if (g_audio_device != 0 && event->adevice.which == g_audio_device) reopen_audio_output_device(true);
            }
            return true;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            // Both reset events mark a renderer reset as pending and remake the streaming texture.
            g_renderer_reset_pending = 1;
            recreate_streaming_texture();
            return true;
        default:
            break;
    }

    if (g_binding_capture_active && handle_capture_event(event)) return true;

    switch (event->type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            handle_key_event(event, ctx, p1);
            break;
        case SDL_CONTROLLERAXISMOTION: {
            const u8 old_dpad = g_joypad_dpad;
            const u8 old_buttons = g_joypad_buttons;
            // Axes above 5 are ignored, and all axis bindings are then recomputed from the stored
            // values.
            if (event->caxis.axis <= 5) g_controller_axis_values[event->caxis.axis] = event->caxis.value;
            update_controller_axis_binding_state();
            common_input_tail(ctx, p1, old_dpad, old_buttons, true);
            break;
        }
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            handle_button_event(event, ctx, p1);
            break;
        default:
            break;
    }
    return true;
}

// Returns false when the run should end. In benchmark mode no events are read, but the script is
// still applied and input is still recorded on each call.
bool pz_platform_poll_events(PZContext* ctx) {
    if (pz_platform_exit_requested()) return false;  // a signal or a display error
    if (!g_benchmark_mode) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            pz_imgui_process_event(&event);
            if (!handle_runtime_event(&event, ctx)) return false;
        }
        // While suspended, the call stays here until the app returns to the foreground, an exit is
        // requested, a quit or main-window close arrives, or the event subsystem is no longer
        // initialised.
        while (g_app_suspended) {
            // Waits in short steps, so an exit request is seen while no event comes.
            if (pz_platform_exit_requested()) return false;
            if (!SDL_WasInit(SDL_INIT_EVENTS)) break;  // no event will ever come
            if (!SDL_WaitEventTimeout(&event, 100)) continue;
            pz_imgui_process_event(&event);
            if (!handle_runtime_event(&event, ctx)) return false;
        }
    }
    // Script input is applied after the events and before the joypad bytes are rebuilt, so both
    // sources count for this frame; input is recorded with the cycle count, or 0 without a
    // context.
    apply_input_script(ctx);
    update_effective_joypad_state();
    record_live_input(ctx ? ctx->total_cycles : 0);
    return true;
}

// ---- Controllers --------------------------------------------------------------------

bool string_contains_case_insensitive(const char* text, const char* word) {
    // Null or empty text or word gives false. Both strings are lowered byte by byte before the
    // substring search.
    if (!text || !word || !*text || !*word) return false;
    std::string haystack(text), needle(word);
    for (char& c : haystack) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return haystack.find(needle) != std::string::npos;
}

// The profile 1 words are checked first, then profile 2, then profile 3, and the first match wins;
// no match gives 0.
i32 controller_profile_from_name(const char* name) {
    static const char* const kProfile1[] = {"xbox", "xinput", "stadia", "luna", "shield", "kishi", "odin", "retroid"};
    static const char* const kProfile2[] = {"playstation", "dualshock", "dualsense", "ps3", "ps4", "ps5"};
    static const char* const kProfile3[] = {"corvane", "orrex", "duolet", "duo-let"};
    for (const char* word : kProfile1) {
        if (string_contains_case_insensitive(name, word)) return 1;
    }
    for (const char* word : kProfile2) {
        if (string_contains_case_insensitive(name, word)) return 2;
    }
    for (const char* word : kProfile3) {
        if (string_contains_case_insensitive(name, word)) return 3;
    }
    return 0;
}

// Maps the numeric controller type to the name printed in the controller log line; any value not
// listed gives "Unknown".
const char* controller_type_name(SDL_GameControllerType type) {
    switch (static_cast<int>(type)) {
        case 1: return "Xbox 360";
        case 2: return "Xbox One";
        case 3: return "PlayStation 3";
        case 4: return "PlayStation 4";
        case 5: return "Corvane Orrex Pro";
        case 6: return "Virtual";
        case 7: return "PlayStation 5";
        case 8: return "Luna";
        case 9: return "Stadia";
        case 10: return "NVIDIA Shield";
        case 11: return "Duolet Left";
        case 12: return "Duolet Right";
        case 13: return "Duolet Pair";
        default: return "Unknown";
    }
}

namespace {
// Listed type values fix the profile, and any other type falls back to a guess from the name.
i32 controller_profile_from_type(int type, const char* name) {
    switch (type) {
        case 1: case 2: case 8: case 9: case 10: return 1;
        case 3: case 4: case 7: return 2;
        case 5: case 11: case 12: case 13: return 3;
        default: return controller_profile_from_name(name);
    }
}
}  // namespace

// Without a controller, the type, profile and name are reset. With one, an empty or missing name
// is stored as "Controller", but the profile guess still uses the raw name.
void refresh_controller_profile() {
    if (!g_controller) {
        g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
        g_controller_label_profile = 0;
        g_controller_name.clear();
        return;
    }
    g_controller_type = SDL_GameControllerGetType(g_controller);
    const char* name = SDL_GameControllerName(g_controller);
    g_controller_label_profile = controller_profile_from_type(static_cast<int>(g_controller_type), name);
    g_controller_name = (name && *name) ? name : "Controller";
    std::fprintf(stderr, "[SDL] Controller: %s [%s]\n", g_controller_name.c_str(), controller_type_name(g_controller_type));
}

// Closes the controller and clears all controller held state, then rebuilds the joypad bytes so
// that inputs held on the lost device are released; keyboard state is kept.
void clear_controller_state() {
    if (g_controller) {
        SDL_GameControllerClose(g_controller);
        g_controller = nullptr;
    }
    std::memset(g_controller_button_binding_pressed, 0, sizeof(g_controller_button_binding_pressed));
    std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
    std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
    g_controller_label_profile = 0;
    g_controller_name.clear();
    update_effective_joypad_state();
}

// Accepts only an in-range index that SDL treats as a game controller, and closes and rejects a
// device whose name contains "qwerty", "keyboard" or "keypad" in any case. On success,
// clear_controller_state closes the previous controller first.
bool open_controller_index(int device_index) {
    if (device_index < 0 || device_index >= SDL_NumJoysticks() || !SDL_IsGameController(device_index)) return false;
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) return false;
    const char* name = SDL_GameControllerName(controller);
    if (string_contains_case_insensitive(name, "qwerty") || string_contains_case_insensitive(name, "keyboard") ||
        string_contains_case_insensitive(name, "keypad")) {
        SDL_GameControllerClose(controller);
        return false;
    }
    clear_controller_state();
    g_controller = controller;
    refresh_controller_profile();
    return true;
}

// Does nothing while a controller is open or while the controller subsystem is not initialised;
// otherwise the lowest usable index wins.
void open_first_available_controller() {
    if (g_controller) return;
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (open_controller_index(i)) return;
    }
}

// -1 when no controller is open or no joystick is found for it.
SDL_JoystickID active_controller_instance_id() {
    if (!g_controller) return -1;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(g_controller);
    return joystick ? SDL_JoystickInstanceID(joystick) : -1;
}

// ---- Binding capture and text ---------------------------------------------------------

void cancel_binding_capture() {
    // g_binding_capture_action is left as it is, because it is read only while a capture is
    // active.
    g_binding_capture_active = 0;
    g_binding_capture_device = PZ_CAPTURE_NONE;
    g_binding_capture_slot = 0;
}

// A commit without an active capture only cancels; either way, the capture ends.
void commit_binding_capture(const PZInputBinding& binding) {
    if (g_binding_capture_active) {
        assign_binding_slot(g_binding_capture_device, g_binding_capture_action, g_binding_capture_slot, binding);
    }
    cancel_binding_capture();
}

// An out-of-range action or slot, or an unknown device, changes no binding, but the joypad bytes
// are still rebuilt and the preferences still saved. The slot's held state is cleared, so a
// binding replaced while held does not stay pressed.
void assign_binding_slot(PZBindingCaptureDevice device, PZInputAction action, int slot, const PZInputBinding& binding) {
    if (action < PZ_ACTION_COUNT && slot >= 0 && slot < 2) {
        if (device == PZ_CAPTURE_CONTROLLER) {
            g_controller_bindings[action][slot] = binding;
            g_controller_button_binding_pressed[action][slot] = 0;
            g_controller_axis_binding_pressed[action][slot] = 0;
            update_controller_axis_binding_state();
        } else if (device == PZ_CAPTURE_KEYBOARD) {
            g_keyboard_bindings[action][slot] = binding;
            g_keyboard_binding_pressed[action][slot] = 0;
        }
    }
    update_effective_joypad_state();
    save_runtime_preferences();
}

// Keys use SDL's scancode name, or "Scancode N" when it has none; negative codes take that form
// too. Buttons and axes use fixed names, and the face, menu and shoulder buttons are named by
// g_controller_label_profile.
std::string binding_display_label(const PZInputBinding& binding) {
    switch (binding.kind) {
        case PZ_BINDING_KEY: {
            const char* name = binding.code >= 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(binding.code)) : "";
            if (name && *name) return name;
            return "Scancode " + std::to_string(binding.code);
        }
        case PZ_BINDING_BUTTON: {
            const int p = g_controller_label_profile;
            switch (binding.code) {
                case 0: return p == 1 ? "A (Bottom)" : p == 2 ? "Cross (Bottom)" : p == 3 ? "B (Bottom)" : "South / Bottom";
                case 1: return p == 1 ? "B (Right)" : p == 2 ? "Circle (Right)" : p == 3 ? "A (Right)" : "East / Right";
                case 2: return "West Face";
                case 3: return "North Face";
                case 4: return p == 1 ? "View / Back" : p == 2 ? "Create / Share" : p == 3 ? "-" : "Back / Select";
                case 5: return p == 1 ? "Xbox / Guide" : p == 2 ? "PS" : p == 3 ? "Home" : "Guide / Home";
                case 6: return p == 1 ? "Menu / Start" : p == 2 ? "Options" : p == 3 ? "+" : "Start";
                case 7: return "Left Stick Click";
                case 8: return "Right Stick Click";
                case 9: return p == 1 ? "LB" : p == 2 ? "L1" : p == 3 ? "L" : "Left Shoulder";
                case 10: return p == 1 ? "RB" : p == 2 ? "R1" : p == 3 ? "R" : "Right Shoulder";
                case 11: return "D-Pad Up";
                case 12: return "D-Pad Down";
                case 13: return "D-Pad Left";
                case 14: return "D-Pad Right";
                default: return "Controller Button";
            }
        }
        case PZ_BINDING_AXIS_POSITIVE: {
            static const char* const kNames[6] = {"Left Stick Right", "Left Stick Down", "Right Stick Right",
                                                  "Right Stick Down", "Left Trigger",    "Right Trigger"};
            // Codes outside 0..5 get a generic label; the two trigger axes have the same name for
            // both signs.
            return (binding.code >= 0 && binding.code <= 5) ? kNames[binding.code] : "Axis +";
        }
        case PZ_BINDING_AXIS_NEGATIVE: {
            static const char* const kNames[6] = {"Left Stick Left", "Left Stick Up", "Right Stick Left",
                                                  "Right Stick Up",  "Left Trigger",  "Right Trigger"};
            return (binding.code >= 0 && binding.code <= 5) ? kNames[binding.code] : "Axis -";
        }
        default:
            return "Unbound";
    }
}

// Writes the form kind:code, with the sign added for axes. Example: a negative binding on axis 1
// becomes "axis:1:-", and an unbound slot becomes "none". The buffer must hold 64 bytes, and
// snprintf cuts off anything longer.
void binding_to_config_value(const PZInputBinding& binding, char buffer[64]) {
    const int code = binding.code;
    switch (binding.kind) {
        case PZ_BINDING_KEY: std::snprintf(buffer, 64, "key:%d", code); break;
        case PZ_BINDING_BUTTON: std::snprintf(buffer, 64, "button:%d", code); break;
        case PZ_BINDING_AXIS_POSITIVE: std::snprintf(buffer, 64, "axis:%d:+", code); break;
        case PZ_BINDING_AXIS_NEGATIVE: std::snprintf(buffer, 64, "axis:%d:-", code); break;
        default: std::snprintf(buffer, 64, "none"); break;
    }
}
