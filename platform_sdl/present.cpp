// Frame presentation: counting, keeping and dumping guest frames, the window title,
// the texture upload with the palette preset, composing the menu or overlay, and the
// display model (viewport, filter, fullscreen, window-size presets).
#include <imgui.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform_sdl/imgui_compat.h"
#include "platform_sdl/platform_internal.h"
#include "video/ppu.h"

// Presents count every draw request that has a source; frames count only new guest frames,
// starting from 1.
u64 g_present_count = 0;
u32 g_frame_count = 0;
// Holds a copy of the last new guest frame; presents of repeated frames and the LCD-off draw show
// it once it is valid.
u32 g_last_guest_framebuffer[kFramePixels];
u8 g_last_guest_framebuffer_valid = 0;
u32 g_lcd_off_framebuffer[kFramePixels];
u8 g_lcd_off_framebuffer_initialized = 0;
SDL_Texture* g_texture = nullptr;
// When set, the next draw rebuilds the streaming texture before uploading.
u8 g_renderer_reset_pending = 0;
// ARGB colours, lightest first. Preset 0 also fills the LCD-off frame; presets 1 and 2 recolour
// the monochrome shades. Indices match g_palette_names.
const u32 g_palettes[3][4] = {
    {0xFFE0F8D0u, 0xFF88C070u, 0xFF346856u, 0xFF081820u},
    {0xFFFFFFFFu, 0xFFAAAAAAu, 0xFF555555u, 0xFF000000u},
    {0xFFFFB000u, 0xFFCB4F0Eu, 0xFF800000u, 0xFF330000u},
};
const char* const g_palette_names[3] = {"Original (Green)", "Black & White (Quibbet)", "Amber (Plasma)"};
i32 g_palette_idx = 0;
i32 g_render_scaling_mode = 0;
const char* const g_render_scaling_mode_names[4] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill", "Stretch"};
i32 g_render_filter_mode = 0;
const char* const g_render_filter_names[2] = {"Nearest", "Linear"};
// 5 × 160 by 5 × 144 gives the 800 × 720 default window and viewport below.
i32 g_scale = 5;
i32 g_windowed_width = 800;
i32 g_windowed_height = 720;
SDL_Rect g_game_viewport = {0, 0, 800, 720};
u8 g_fullscreen = 0;
u8 g_vsync = 0;
double g_timing_render_total = 0.0;

namespace {

// One frame row is 640 bytes.
constexpr size_t kRowBytes = kFrameWidth * sizeof(u32);

// For frame 42 with present 57, the name is prefix + "_00042.ppm", or prefix +
// "_guest_00042_present_000057.ppm" for a present dump.
void write_dump(const u32* frame, bool present_kind) {
    // Only the numbered tail is formatted; the prefix is joined whole so that a long
    // prefix never cuts the name short onto another file.
    char tail[64];
    if (present_kind) {
        std::snprintf(tail, sizeof(tail), "_guest_%05d_present_%06llu.ppm", static_cast<int>(g_frame_count),
                      static_cast<unsigned long long>(g_present_count));
    } else {
        std::snprintf(tail, sizeof(tail), "_%05d.ppm", static_cast<int>(g_frame_count));
    }
    const std::string name = g_screenshot_prefix + tail;
    save_ppm(name.c_str(), frame, static_cast<int>(g_frame_count));
}

// Shorter display side / 720, clamped to 0.95..1.25: 1080 gives 1.25, 600 gives 0.95, and a
// zero-sized display gives 1.
float menu_scale() {
    const ImGuiIO& io = ImGui::GetIO();
    const float m = io.DisplaySize.x < io.DisplaySize.y ? io.DisplaySize.x : io.DisplaySize.y;
    if (m <= 0.0f) return 1.0f;
    float s = m / 720.0f;
    if (s < 0.95f) s = 0.95f;
    if (s > 1.25f) s = 1.25f;
    return s;
}

}  // namespace

namespace {

// The picture unit's four monochrome shades as it converts them to host pixels.
const u32 kMonochromeShades[4] = {
    ppu_rgb555_to_argb(ulm_palette_rgb555[0]), ppu_rgb555_to_argb(ulm_palette_rgb555[1]),
    ppu_rgb555_to_argb(ulm_palette_rgb555[2]), ppu_rgb555_to_argb(ulm_palette_rgb555[3])};

}  // namespace

// Colour i of a preset replaces shade i of the monochrome picture: the picture unit's own
// four shades, and preset 0's colours (the LCD-off frame).
u32 preset_colour_for(u32 pixel, int palette_idx) {
    // A pixel matching shade i of either the picture unit or preset 0 takes colour i of the chosen
    // preset; 0xFF88C070 under preset 2 becomes 0xFFCB4F0E.
    for (int i = 0; i < 4; ++i) {
        if (pixel == kMonochromeShades[i] || pixel == g_palettes[0][i]) return g_palettes[palette_idx][i];
    }
    return pixel;
}

void upload_frame_rows(u8* dst, int pitch, const u32* src, int palette_idx) {
    // Preset 0, or an index outside 1..2, copies the rows unchanged.
    const bool recolour = palette_idx > 0 && palette_idx < 3;
    for (int y = 0; y < kFrameHeight; ++y) {
        // Rows advance by the texture's pitch, which may be wider than 640 bytes.
        u8* row = dst + static_cast<size_t>(y) * static_cast<size_t>(pitch);
        const u32* in = src + y * kFrameWidth;
        if (!recolour) {
            std::memcpy(row, in, kRowBytes);
            continue;
        }
        u32 out[kFrameWidth];
        for (int x = 0; x < kFrameWidth; ++x) out[x] = preset_colour_for(in[x], palette_idx);
        std::memcpy(row, out, kRowBytes);
    }
}

// Counting, keeping and dumping happen before the draw check, so benchmark mode and a suspended
// app still count frames and write dumps.
void render_frame_internal(const u32* src, bool new_frame) {
    if (!src) return;
    g_present_count += 1;
    if (new_frame) {
        g_frame_count += 1;
        std::memcpy(g_last_guest_framebuffer, src, sizeof(g_last_guest_framebuffer));
        g_last_guest_framebuffer_valid = 1;
        if (dump_list_contains(g_dump_frames, g_dump_count, g_frame_count)) write_dump(src, false);
    }
    // Present dumps are keyed on the guest frame count, so every present made while a listed frame
    // is current writes a file.
    if (dump_list_contains(g_dump_present_frames, g_dump_present_count, g_frame_count)) write_dump(src, true);

    // A missing texture or a pending reset triggers a rebuild, and a failed rebuild skips the
    // draw. In benchmark mode the rebuild returns true without a texture, so the final g_texture
    // test rejects the draw.
    const bool can_draw = !g_benchmark_mode && !g_app_suspended && g_renderer &&
                          !((!g_texture || g_renderer_reset_pending) && !recreate_streaming_texture()) && g_texture;
    if (!can_draw) {
        // A skipped present reports zero work; vsync_ms and cycles keep their values.
        g_last_timing.upload_ms = 0.0;
        g_last_timing.compose_ms = 0.0;
        g_last_timing.present_ms = 0.0;
        g_last_timing.render_ms = 0.0;
        return;
    }

    const double t0 = platform_time_ms();
    if (g_window) {
        char title[96];
        bool set = false;
        // Every 60th new frame shows the frame number. Repeated presents update the title every
        // 30th present, showing "Starting..." with present/30 before the first guest frame.
        if (new_frame && g_frame_count % 60 == 0) {
            std::snprintf(title, sizeof(title), "Travine - Frame %d", static_cast<int>(g_frame_count));
            set = true;
        } else if (!new_frame && g_present_count % 30 == 0) {
            if (g_frame_count != 0) {
                std::snprintf(title, sizeof(title), "Travine - Frame %d (Working...)", static_cast<int>(g_frame_count));
            } else {
                std::snprintf(title, sizeof(title), "Travine - Starting... (%llu)",
                              static_cast<unsigned long long>(g_present_count / 30));
            }
            set = true;
        }
        if (set) SDL_SetWindowTitle(g_window, title);
    }

    const double t1 = platform_time_ms();
    void* pixels = nullptr;
    int pitch = 0;
    // A texture that cannot be locked, or reports rows narrower than a frame row,
    // keeps its previous picture for this present.
    if (SDL_LockTexture(g_texture, nullptr, &pixels, &pitch) == 0) {
        if (pixels && pitch >= static_cast<int>(kRowBytes)) {
            upload_frame_rows(static_cast<u8*>(pixels), pitch, src, g_palette_idx);
        }
        SDL_UnlockTexture(g_texture);
    }
    g_last_timing.upload_ms = platform_time_ms() - t1;

    const double t2 = platform_time_ms();
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
    // Black fills whatever the viewport leaves uncovered; the menu takes precedence over the
    // overlay.
    SDL_RenderCopy(g_renderer, g_texture, nullptr, &g_game_viewport);
    if (pz_imgui_active()) {
        pz_imgui_new_frame();
        const float scale = menu_scale();
        ImGui::GetIO().FontGlobalScale = scale;
        if (g_show_menu) {
            render_settings_menu(scale);
        } else if (g_show_overlay) {
            render_overlay();
        }
        pz_imgui_render();
    }
    g_last_timing.compose_ms = platform_time_ms() - t2;

    const double t3 = platform_time_ms();
    SDL_RenderPresent(g_renderer);
    const double end = platform_time_ms();
    g_last_timing.present_ms = end - t3;
    g_last_timing.render_ms = end - t0;
    g_timing_render_total += g_last_timing.render_ms;
}

void pz_platform_render_frame(const u32* framebuffer) { render_frame_internal(framebuffer, true); }

// Once a guest frame has been kept, that frame is shown and the argument is ignored.
void pz_platform_present_framebuffer(const u32* framebuffer) {
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : framebuffer, false);
}

// Filled once with preset 0's lightest colour, which preset_colour_for maps to the chosen preset's
// lightest colour.
void pz_platform_render_lcd_off_frame() {
    if (!g_lcd_off_framebuffer_initialized) {
        for (u32& pixel : g_lcd_off_framebuffer) pixel = g_palettes[0][0];
        g_lcd_off_framebuffer_initialized = 1;
    }
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : g_lcd_off_framebuffer, false);
}

bool recreate_streaming_texture() {
    // Without a renderer, or in benchmark mode, it reports success without creating a texture.
    if (!g_renderer || g_benchmark_mode) return true;
    if (g_texture) {
        SDL_DestroyTexture(g_texture);
        g_texture = nullptr;
    }
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kFrameWidth,
                                  kFrameHeight);
    if (!g_texture) {
        std::fprintf(stderr, "[SDL] Failed to recreate texture: %s\n", SDL_GetError());
        return false;
    }
    // The scale mode belongs to each texture, so a new texture needs the filter applied again.
    update_render_filter();
    g_renderer_reset_pending = 0;
    return true;
}

void update_render_filter() {
    if (!g_renderer || !g_texture) return;
    SDL_SetTextureScaleMode(g_texture, g_render_filter_mode == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

// Without a window, the viewport is the scale-sized rectangle at the origin. Mode 0 uses the
// largest whole multiple: a 1000 × 720 window gives k = min(6, 5) = 5, so 800 × 720 at (100, 0).
// For the same window, mode 1 gives 800 × 720, and mode 2 uses 6.25, giving 1000 × 900 at (0,
// -90). Any other mode fills the window.
void update_game_viewport() {
    if (!g_window) {
        g_game_viewport = {0, 0, kFrameWidth * g_scale, kFrameHeight * g_scale};
        return;
    }
    int W = 0, H = 0;
    SDL_GetWindowSize(g_window, &W, &H);
    if (W <= 0) W = kFrameWidth;
    if (H <= 0) H = kFrameHeight;
    int w = W, h = H;
    if (g_render_scaling_mode == 0) {
        int k = W / kFrameWidth < H / kFrameHeight ? W / kFrameWidth : H / kFrameHeight;
        if (k < 1) k = 1;
        w = kFrameWidth * k;
        h = kFrameHeight * k;
    } else if (g_render_scaling_mode == 1 || g_render_scaling_mode == 2) {
        const double sx = static_cast<double>(W) / kFrameWidth;
        const double sy = static_cast<double>(H) / kFrameHeight;
        double s = g_render_scaling_mode == 1 ? (sx < sy ? sx : sy) : (sx > sy ? sx : sy);
        if (!(s > 0.0)) s = 1.0;
        w = static_cast<int>(kFrameWidth * s + 0.5);
        h = static_cast<int>(kFrameHeight * s + 0.5);
    }
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    g_game_viewport = {(W - w) / 2, (H - h) / 2, w, h};
}

void set_fullscreen_enabled(bool enabled) {
    // Does nothing without a window or when the requested state is already in effect; the flag
    // changes only if SDL's call succeeds.
    if (!g_window || (enabled ? 1 : 0) == g_fullscreen) return;
    if (enabled) {
        // The windowed size is saved first so leaving fullscreen can restore it.
        SDL_GetWindowSize(g_window, &g_windowed_width, &g_windowed_height);
        if (SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) g_fullscreen = 1;
    } else if (SDL_SetWindowFullscreen(g_window, 0) == 0) {
        g_fullscreen = 0;
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

void apply_window_scale_preset() {
    // While in fullscreen, the preset size is only stored and is applied when fullscreen is left.
    g_windowed_width = kFrameWidth * g_scale;
    g_windowed_height = kFrameHeight * g_scale;
    if (g_window && !g_fullscreen) {
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}
