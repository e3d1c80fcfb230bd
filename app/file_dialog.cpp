// The open-file dialog on desktops without the native common dialog: an installed
// file chooser is started directly (never through a shell) with a fixed argument
// list, and the path it prints is read back.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/varnolt.h"

extern char** environ;

namespace {

// A chooser that could not be started lets the next one be tried; one that ran and
// chose nothing (cancelled or failed) ends the choice.
enum class Chooser { not_started, chosen, none };

Chooser run_chooser(const char* const* argv, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return Chooser::not_started;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return Chooser::not_started;
    }
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Chooser::none;
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    return out->empty() ? Chooser::none : Chooser::chosen;
}

}  // namespace

bool varnolt_choose_rom_file(char* out, size_t out_size) {
    // Without a desktop session no chooser can appear: do not wait for one.
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) return false;
    std::string path;
    const char* zenity[] = {"zenity", "--file-selection", "--file-filter=Pazel ROMs | *.pz *.ryx *.qel",
                            "--file-filter=All Files | *", nullptr};
    const char* kdialog[] = {"kdialog", "--getopenfilename", ".", "*.pz *.ryx *.qel|Pazel ROMs\n*|All Files",
                             nullptr};
    Chooser result = run_chooser(zenity, &path);
    if (result == Chooser::not_started) {
        path.clear();
        result = run_chooser(kdialog, &path);
    }
    if (result != Chooser::chosen) return false;
    // The 260-byte buffer of the dialog: a longer path is not taken.
    if (path.size() + 1 > out_size || path.size() + 1 > 260) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}
