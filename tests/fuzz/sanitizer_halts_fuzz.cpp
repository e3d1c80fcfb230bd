// A target with one planted fault: an input that starts with "UB" shifts by more than
// the width of int. Built with the fuzzers' settings, it must be reported as a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::fprintf(stderr, "a line of the target's own\n");
    if (size >= 3 && data[0] == 'U' && data[1] == 'B') {
        volatile int by = 30 + data[2];
        volatile int shifted = 1 << by;
        (void)shifted;
    }
    return 0;
}
