/*
 * Formats one guest instruction as text from the shared tables in exec/isa.h. The instruction is
 * decoded, checked against the bytes available, and the first operand placeholder in its mnemonic
 * is replaced by the operand's value.
 */
#include "exec/isa.h"

#include <cstdio>
#include <cstring>

size_t pz_isa_format(u16 address, const u8* bytes, size_t avail, char* out, size_t out_size) {
    // With no room at all nothing is written and 0 is returned.
    if (out_size == 0) return 0;
    out[0] = '\0';
    // pz_isa_decode reads the second byte of a CB instruction, so it must be present before
    // decoding.
    if (avail == 0 || (bytes[0] == 0xCB && avail < 2)) {
        snprintf(out, out_size, "??");
        return 0;
    }
    const PZInstrInfo& info = pz_isa_decode(bytes);
    if (avail < info.length) {
        snprintf(out, out_size, "??");
        return 0;
    }
    if (info.flow == PZ_FLOW_UNUSED) {
        snprintf(out, out_size, "UNUSED $%02X", bytes[0]);
        return info.length;
    }

    // Replace the placeholder (the text after the last space or comma that names one).
    static constexpr const char* kPlaceholders[] = {"n16", "a16", "n8", "a8", "e8"};
    // The leftmost placeholder wins. No two placeholders in the list can match at the same
    // position, so the search order does not matter.
    const char* m = info.mnemonic;
    const char* hit = nullptr;
    const char* which = nullptr;
    for (const char* p : kPlaceholders) {
        const char* f = strstr(m, p);
        if (f && (!hit || f < hit)) {
            hit = f;
            which = p;
        }
    }
    if (!hit || info.operand == PZ_OPERAND_CB || info.operand == PZ_OPERAND_PAD8) {
        snprintf(out, out_size, "%s", m);
        return info.length;
    }
    char value[16];
    switch (info.operand) {
        case PZ_OPERAND_IMM8:
            snprintf(value, sizeof value, "$%02X", bytes[1]);
            break;
        case PZ_OPERAND_HIGH8:
            snprintf(value, sizeof value, "$FF%02X", bytes[1]);
            break;
        case PZ_OPERAND_REL8: {
            // Relative to the next instruction: at 0150 the bytes 20 FE give 0150 + 2 - 2 = 0150,
            // so the text is "JR NZ,$0150".
            u16 target = static_cast<u16>(address + info.length + static_cast<i8>(bytes[1]));
            snprintf(value, sizeof value, "$%04X", target);
            break;
        }
        case PZ_OPERAND_SP_REL8: {
            // Printed in signed decimal: "ADD SP,-3" and "ADD SP,5", or "LD HL,SP+5".
            int e = static_cast<i8>(bytes[1]);
            // "SP+e8" already carries the sign for a positive offset.
            bool after_plus = hit > m && hit[-1] == '+';
            if (e < 0)
                snprintf(value, sizeof value, after_plus ? "-%d" : "%d", after_plus ? -e : e);
            else
                snprintf(value, sizeof value, "%d", e);
            if (after_plus && e < 0) {
                // Drop the '+' that precedes the placeholder.
                int n = snprintf(out, out_size, "%.*s%s%s", static_cast<int>(hit - m - 1), m, value,
                                 hit + strlen(which));
                (void)n;
                return info.length;
            }
            break;
        }
        default:
            // IMM16 and ADDR16 are little-endian: FA 00 C0 gives "LD A,($C000)".
            snprintf(value, sizeof value, "$%04X", static_cast<unsigned>(bytes[1] | (bytes[2] << 8)));
            break;
    }
    // The text before the placeholder, then the value, then the rest of the mnemonic. snprintf
    // truncates the result to out_size.
    snprintf(out, out_size, "%.*s%s%s", static_cast<int>(hit - m), m, value, hit + strlen(which));
    return info.length;
}
