// Ways a run is ended from outside its own controls: termination signals and errors of
// the display connection. A signal or a display error only asks for the exit, which the
// frame loop picks up at its next poll, so the run leaves through its usual exit order
// and the battery and clock files are written. A lost display connection cannot return
// to the loop (Xlib ends the process when its handler returns): that path saves once
// and exits.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform_sdl/platform_internal.h"
#include "state/persistence.h"

#if VARNOLT_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace {

std::atomic<int> g_exit_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the exit request is set from a signal handler");

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous_signal_actions[3];
bool g_signal_handlers_installed = false;

bool g_display_error_reported = false;

void on_exit_signal(int) { platform_request_exit(); }

#if VARNOLT_HAVE_X11
XErrorHandler g_previous_x_error_handler = nullptr;
XIOErrorHandler g_previous_x_io_error_handler = nullptr;
bool g_display_handlers_installed = false;

int on_x_error(Display* display, XErrorEvent* event) {
    char text[128] = "";
    if (display) XGetErrorText(display, event->error_code, text, sizeof text);
    platform_on_display_error(text, event->error_code, event->request_code);
    return 0;
}

int on_x_io_error(Display*) { platform_on_display_connection_lost(); }
#endif

}  // namespace

bool pz_platform_exit_requested() { return g_exit_requested.load(std::memory_order_relaxed) != 0; }

void platform_request_exit() { g_exit_requested.store(1, std::memory_order_relaxed); }

void platform_clear_exit_request() {
    g_exit_requested.store(0, std::memory_order_relaxed);
    g_display_error_reported = false;
}

void platform_install_exit_signal_handlers() {
    if (g_signal_handlers_installed) return;
    struct sigaction action = {};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: file writes and waits elsewhere must not fail because of the request.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kExitSignals); ++i) sigaction(kExitSignals[i], &action, &g_previous_signal_actions[i]);
    g_signal_handlers_installed = true;
}

void platform_remove_exit_signal_handlers() {
    if (!g_signal_handlers_installed) return;
    for (size_t i = 0; i < std::size(kExitSignals); ++i) sigaction(kExitSignals[i], &g_previous_signal_actions[i], nullptr);
    g_signal_handlers_installed = false;
}

void platform_install_display_error_handlers() {
#if VARNOLT_HAVE_X11
    if (g_display_handlers_installed) return;
    g_previous_x_error_handler = XSetErrorHandler(on_x_error);
    g_previous_x_io_error_handler = XSetIOErrorHandler(on_x_io_error);
    g_display_handlers_installed = true;
#endif
}

void platform_remove_display_error_handlers() {
#if VARNOLT_HAVE_X11
    if (!g_display_handlers_installed) return;
    XSetErrorHandler(g_previous_x_error_handler);
    XSetIOErrorHandler(g_previous_x_io_error_handler);
    g_display_handlers_installed = false;
#endif
}

void platform_on_display_error(const char* text, unsigned error_code, unsigned request_code) {
    if (!g_display_error_reported) {
        g_display_error_reported = true;
        std::fprintf(stderr, "[SDL] Display error %s (code %u, request %u); ending the run\n",
                     (text && *text) ? text : "unknown", error_code, request_code);
    }
    platform_request_exit();
}

void platform_on_display_connection_lost() {
    static bool ending = false;
    if (ending) std::_Exit(1);  // re-entered from an exit handler: exit() must not run twice
    ending = true;
    std::fprintf(stderr, "[SDL] Lost the display connection; saving and exiting\n");
    // The registered context's own automatic save, which its destruction would have made.
    if (g_registered_ctx) pz_context_save_at_end(g_registered_ctx);
    std::exit(1);
}
