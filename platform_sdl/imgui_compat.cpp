#include "platform_sdl/imgui_compat.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

namespace {
bool g_imgui_started = false;
}

bool pz_imgui_start(SDL_Window* window, SDL_Renderer* renderer) {
    // Version and layout check against the headers we were built with.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    // The 1.86 SDL2 backend takes only the window for the renderer variant.
    ImGui_ImplSDL2_InitForSDLRenderer(window);
    ImGui_ImplSDLRenderer_Init(renderer);
    pz_imgui_enable_navigation();
    g_imgui_started = true;
    return true;
}

// Only the context made by pz_imgui_start is ours to destroy.
void pz_imgui_stop() {
    if (!g_imgui_started) return;
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    g_imgui_started = false;
}

bool pz_imgui_active() { return ImGui::GetCurrentContext() != nullptr; }

void pz_imgui_new_frame() {
    ImGui_ImplSDLRenderer_NewFrame();
    // The backend makes the font texture here, under the renderer's default nearest-pixel
    // filter; at menu scales other than 1 that drops or doubles glyph columns and rows.
    // Linear keeps the text legible; the picture's texture keeps its own filter.
    SDL_Texture* font = static_cast<SDL_Texture*>(ImGui::GetIO().Fonts->TexID);
    SDL_ScaleMode mode = SDL_ScaleModeLinear;
    if (font && SDL_GetTextureScaleMode(font, &mode) == 0 && mode != SDL_ScaleModeLinear) {
        SDL_SetTextureScaleMode(font, SDL_ScaleModeLinear);
    }
    ImGui_ImplSDL2_NewFrame();
    pz_imgui_map_navigation_keys();
    ImGui::NewFrame();
}

void pz_imgui_render() {
    ImGui::Render();
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

// Events reach the SDL2 backend only once it is set up.
bool pz_imgui_process_event(const SDL_Event* event) {
    if (!g_imgui_started) return false;
    return ImGui_ImplSDL2_ProcessEvent(event);
}

void pz_imgui_enable_navigation() {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // 1.86 gives Enter the text-input role; the menu takes no typed text (its sliders
    // refuse text entry), so Enter activates the focused widget instead, as Space does
    // (pz_imgui_map_navigation_keys).
    io.KeyMap[ImGuiKey_Enter] = -1;
    io.KeyMap[ImGuiKey_KeyPadEnter] = -1;
}

void pz_imgui_map_navigation_keys() {
    ImGuiIO& io = ImGui::GetIO();
    if (!(io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard)) return;
    // The SDL2 backend indexes KeysDown by scancode.
    if (io.KeysDown[SDL_SCANCODE_RETURN] || io.KeysDown[SDL_SCANCODE_KP_ENTER]) {
        io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    }
}
