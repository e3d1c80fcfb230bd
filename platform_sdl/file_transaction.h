// Transactional file replacement: the data go to "<path>.tmp-v1", which is flushed and
// synced to disk, then renamed over the path, and the directory is synced so the
// rename itself survives a crash. On any failure the previous file stays untouched and
// the stage file is removed.
#pragma once

#include <cstddef>

// `what` names the data in the messages ("battery RAM"); a null `what` writes no
// message at all (the caller reports in its own words).
bool pz_file_transaction_write(const char* path, const void* data, size_t size, const char* what,
                               const char* prefix);
