// Dear ImGui as the distribution ships it (1.86): the few calls whose names or
// arguments differ from the newer backends are wrapped here.
#pragma once

#include <SDL.h>

bool pz_imgui_start(SDL_Window* window, SDL_Renderer* renderer);
void pz_imgui_stop();
bool pz_imgui_active();
void pz_imgui_new_frame();
void pz_imgui_render();
bool pz_imgui_process_event(const SDL_Event* event);

// Keyboard and controller navigation of the menu: arrow keys or the D-pad move the focus;
// Space, Enter or the controller's A button activate. Called once the backends have set
// the key map; tests call it on a context of their own.
void pz_imgui_enable_navigation();
// Before each ImGui::NewFrame, after the backends have read the input: Enter activates
// the focused widget as Space does.
void pz_imgui_map_navigation_keys();
