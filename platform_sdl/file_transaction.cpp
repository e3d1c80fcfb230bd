/*
 * Writes a buffer to a file by staging it beside the target, flushing and syncing it, then
 * renaming it over the target and syncing the parent directory so the rename lasts. Each failing
 * step removes the stage file if one exists, reports with `prefix` and `what` only when `what` is
 * set, and returns false, so the previous file stays in place.
 */
#include "platform_sdl/file_transaction.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Syncs the directory holding `path` so that a completed rename is durable.
void sync_parent_directory(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    // A bare name gives the working directory, and a top-level path such as "/save.bin" gives "/";
    // otherwise "a/b/c" gives "a/b".
    const std::string dir = cut == std::string::npos ? "." : (cut == 0 ? "/" : path.substr(0, cut));
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename has already happened; a directory that cannot be synced (some file
    // systems refuse) does not undo it.
    (void)fsync(fd);
    close(fd);
}

}  // namespace

bool pz_file_transaction_write(const char* path, const void* data, size_t size, const char* what,
                               const char* prefix) {
    if (!prefix) prefix = "";
    const std::string stage = std::string(path) + ".tmp-v1";

    FILE* file = std::fopen(stage.c_str(), "wb");
    if (!file) {
        const int error = errno;
        if (what) {
            std::fprintf(stderr, "%s%s transaction v1 could not stage '%s': %s; previous file retained\n", prefix, what,
                         stage.c_str(), std::strerror(error));
        }
        return false;
    }

    // A zero size skips fwrite, so a null `data` with size 0 still yields an empty, synced file.
    size_t written = size ? std::fwrite(data, 1, size, file) : 0;
    bool ok = written == size;
    if (ok && std::fflush(file) != 0) ok = false;
    if (ok && fsync(fileno(file)) != 0) ok = false;
    // fclose runs even after an earlier failure, so the handle is released on every path; its own
    // error also fails the write.
    if (std::fclose(file) != 0) ok = false;
    if (!ok) {
        (void)std::remove(stage.c_str());
        if (what) {
            std::fprintf(stderr,
                         "%s%s transaction v1 rejected staged write '%s' (expected %zu bytes, wrote %zu); previous file "
                         "retained\n",
                         prefix, what, stage.c_str(), size, written);
        }
        return false;
    }

    if (std::rename(stage.c_str(), path) != 0) {
        const int error = errno;
        (void)std::remove(stage.c_str());
        if (what) {
            std::fprintf(stderr, "%s%s transaction v1 could not atomically replace '%s': %s; previous file retained\n",
                         prefix, what, path, std::strerror(error));
        }
        return false;
    }
    sync_parent_directory(path);
    return true;
}
