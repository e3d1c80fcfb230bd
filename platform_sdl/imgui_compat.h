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
