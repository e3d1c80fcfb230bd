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
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    // The 1.86 SDL2 backend takes only the window for the renderer variant.
    ImGui_ImplSDL2_InitForSDLRenderer(window);
    ImGui_ImplSDLRenderer_Init(renderer);
    g_imgui_started = true;
    return true;
}

void pz_imgui_stop() {
    if (!ImGui::GetCurrentContext()) return;
    if (g_imgui_started) {
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui_ImplSDL2_Shutdown();
    }
    ImGui::DestroyContext();
    g_imgui_started = false;
}

bool pz_imgui_active() { return ImGui::GetCurrentContext() != nullptr; }

void pz_imgui_new_frame() {
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

void pz_imgui_render() {
    ImGui::Render();
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

bool pz_imgui_process_event(const SDL_Event* event) {
    if (!ImGui::GetCurrentContext()) return false;
    return ImGui_ImplSDL2_ProcessEvent(event);
}
