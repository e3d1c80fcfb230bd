/*
 * Echoes each serial byte to stdout at once and keeps a six-byte sliding window of the latest
 * bytes. The verdict flag is set, and never cleared here, when the window reads Passed or Failed.
 */
#include <cstdio>
#include <cstring>

#include "app/varnolt.h"

u8 tevo_serial_verdict_window[6] = {};
u8 tevo_serial_verdict_seen = 0;
u8 tevo_visibility_estimator_enabled = 0;

void tevo_serial_stdout(PZContext*, u8 byte) {
    std::fputc(byte, stdout);
    std::fflush(stdout);
    std::memmove(tevo_serial_verdict_window, tevo_serial_verdict_window + 1, 5);
    tevo_serial_verdict_window[5] = byte;
    if (std::memcmp(tevo_serial_verdict_window, "Passed", 6) == 0 ||
        std::memcmp(tevo_serial_verdict_window, "Failed", 6) == 0) {
        tevo_serial_verdict_seen = 1;
    }
}
