// SHA-256 (FIPS 180-4) in streaming form: fixed state, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

struct PZSha256 {
    uint32_t h[8];
    uint64_t total_bytes;
    uint8_t block[64];
    size_t block_used;
};

void pz_sha256_init(PZSha256* s);
void pz_sha256_update(PZSha256* s, const uint8_t* data, size_t length);
void pz_sha256_final(PZSha256* s, uint8_t digest_out[32]);
