/*
 * Reads `.check` fact files line by line into CartridgeFact records and compares a loaded
 * cartridge image with them, stopping at the first contradiction with a one-line message. Facts
 * name bytes as bank:address, which offset_of turns into an image offset. Parsing refuses any
 * address that maps to no offset, so checking can look the offset up again. The ten recognised
 * routine bytes serve three uses: the expected bytes of a dma-routine fact, the bytes line of the
 * built-in HRAM manifest, and the reference for each routine's constant bytes at FF80-FF89.
 */
#include "cartridge_check.h"

#include <cctype>
#include <cstdio>

#include "text_lines.h"

namespace pztr {

const u8 hram_dma_routine_bytes[10] = {0x3E, 0xC0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

namespace {

// Each byte becomes two uppercase hex digits, with single spaces between bytes; e.g. {0x01, 0xAB}
// gives "01 AB", and an empty vector gives an empty string.
std::string hex_bytes(const std::vector<u8>& b) {
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        char buf[4];
        snprintf(buf, sizeof buf, "%02X", b[i]);
        if (i) s += ' ';
        s += buf;
    }
    return s;
}

// Bank and address as BB:AAAA; e.g. bank 2 at 0x4123 gives "02:4123".
std::string where(int bank, u16 address) {
    char buf[16];
    snprintf(buf, sizeof buf, "%02X:%04X", bank, address);
    return buf;
}

// Takes the string by value and passes each char through unsigned char, since std::toupper on a
// negative char value is undefined.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Image offset of bank:address, or false outside the image's code areas.
bool offset_of(int bank, u16 address, size_t& out) {
    // 0000-3FFF belongs to bank 0 only and maps to the same offset. In 4000-7FFF bank n starts at
    // n*0x4000; e.g. 02:4123 gives 0x8000 + 0x123 = 0x8123. Bank 0 in that range, and every
    // address from 8000 up, is refused.
    if (address < 0x4000) {
        if (bank != 0) return false;
        out = address;
        return true;
    }
    if (address < 0x8000 && bank >= 1) {
        out = static_cast<size_t>(bank) * 0x4000 + (address - 0x4000u);
        return true;
    }
    return false;
}

}  // namespace

bool parse_facts(const std::string& text, const std::string& path, std::vector<CartridgeFact>& out, Diagnostics& diags) {
    // Counting from here makes the result reflect only this text, even when diags already holds
    // errors from earlier files.
    const size_t before = diags.error_count();
    // A bad line is reported and skipped by continue, so the later lines are still parsed and all
    // of the file's errors come out in one pass.
    for (const auto& l : split_lines(text)) {
        const auto& t = l.tokens;
        auto err = [&](const std::string& m) { diags.error(path, l.number, m); };
        CartridgeFact f;
        f.path = path;
        f.line = l.number;
        // Shared by the three located directives. It needs tokens 1 and 2 as two and four hex
        // digits and refuses addresses outside the code areas, so offset_of succeeds for every
        // parsed fact.
        auto bank_address = [&]() {
            unsigned b, a;
            if (t.size() < 3 || !parse_hex(t[1], 2, b) || !parse_hex(t[2], 4, a)) {
                err("'" + t[0] + "' needs a bank (two hex digits) and an address (four hex digits)");
                return false;
            }
            size_t off;
            if (!offset_of(static_cast<int>(b), static_cast<u16>(a), off)) {
                err(where(static_cast<int>(b), static_cast<u16>(a)) + " is no cartridge address (bank 00 for 0000-3FFF, 01 and up for 4000-7FFF)");
                return false;
            }
            f.bank = static_cast<int>(b);
            f.address = static_cast<u16>(a);
            return true;
        };
        if (t[0] == "size") {
            f.kind = FactKind::Size;
            if (t.size() != 2 || !parse_count(t[1], f.size)) {
                err("'size' needs one decimal byte count");
                continue;
            }
        } else if (t[0] == "bytes") {
            f.kind = FactKind::Bytes;
            if (!bank_address()) continue;
            // Tokens from index 3 on are the expected bytes; one malformed byte drops the whole
            // fact.
            if (t.size() < 4) {
                err("'bytes' needs at least one byte");
                continue;
            }
            bool ok = true;
            for (size_t i = 3; i < t.size(); ++i) {
                unsigned v;
                if (!parse_hex(t[i], 2, v)) {
                    err("'" + t[i] + "' is no byte (two hex digits)");
                    ok = false;
                    break;
                }
                f.bytes.push_back(static_cast<u8>(v));
            }
            if (!ok) continue;
        } else if (t[0] == "dma-routine") {
            f.kind = FactKind::DmaRoutine;
            if (!bank_address()) continue;
            // The routine's bytes are built in, so any token after the address is an error.
            if (t.size() != 3) {
                err("'dma-routine' takes a bank and an address only");
                continue;
            }
            f.bytes.assign(hram_dma_routine_bytes, hram_dma_routine_bytes + 10);
        } else if (t[0] == "instruction") {
            f.kind = FactKind::Instruction;
            if (!bank_address()) continue;
            if (t.size() < 4) {
                err("'instruction' needs the instruction's text");
                continue;
            }
            // The expected text is tokens 3 onward, rejoined with single spaces between them.
            for (size_t i = 3; i < t.size(); ++i) f.text += (i > 3 ? " " : "") + t[i];
        } else {
            err("unknown directive '" + t[0] + "'");
            continue;
        }
        out.push_back(std::move(f));
    }
    return diags.error_count() == before;
}

bool load_facts(const std::string& path, std::vector<CartridgeFact>& out, Diagnostics& diags) {
    std::string text, error;
    if (!read_text_file(path, text, error)) {
        diags.error(path, 0, error);
        return false;
    }
    return parse_facts(text, path, out, diags);
}

bool check_cartridge(const Rom& rom, const std::string& rom_name, const std::vector<CartridgeFact>& facts,
                     std::string& message) {
    const std::string head = "cartridge image " + rom_name + " does not match: ";
    for (const auto& f : facts) {
        // Every message ends with the fact's own file and line, e.g. " (a.check:7)".
        const std::string tail = " (" + f.path + ":" + std::to_string(f.line) + ")";
        switch (f.kind) {
            case FactKind::Size:
                if (rom.bytes.size() != f.size) {
                    message = head + "size is " + std::to_string(rom.bytes.size()) + " bytes, expected " +
                              std::to_string(f.size) + tail;
                    return false;
                }
                break;
            case FactKind::Bytes:
            case FactKind::DmaRoutine: {
                std::vector<u8> got;
                size_t off = 0;
                offset_of(f.bank, f.address, off);
                // Reads at most as many bytes as expected and stops at the image's end. A fact
                // that runs past the end therefore yields a shorter vector, which never equals the
                // expected bytes and is reported as lying beyond the end.
                for (size_t i = 0; i < f.bytes.size() && off + i < rom.bytes.size(); ++i) got.push_back(rom.bytes[off + i]);
                if (got != f.bytes) {
                    const char* what = f.kind == FactKind::DmaRoutine ? "the OAM-DMA routine " : "";
                    message = head + "bytes at " + where(f.bank, f.address) + " " +
                              (got.size() < f.bytes.size() ? "lie beyond the image's end" : "are " + hex_bytes(got)) +
                              ", expected " + what + hex_bytes(f.bytes) + tail;
                    return false;
                }
                break;
            }
            case FactKind::Instruction: {
                Instr in;
                // A failed decode is reported as lying beyond the image's end.
                if (!decode(rom, nullptr, f.bank, f.address, in)) {
                    message = head + "no instruction at " + where(f.bank, f.address) + " (beyond the image's end), expected " +
                              f.text + tail;
                    return false;
                }
                // Compared case-insensitively, so a fact may spell mnemonics and hex digits in
                // either case; the message shows the decoder's own text.
                if (upper(in.text()) != upper(f.text)) {
                    message = head + "the instruction at " + where(f.bank, f.address) + " is " + in.text() + ", expected " +
                              f.text + tail;
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

std::string builtin_hram_manifest_text() {
    std::string bytes;
    // Each byte is appended as a space plus two hex digits, so the last manifest line is "bytes
    // FF80" followed by the ten bytes.
    for (u8 b : hram_dma_routine_bytes) {
        char buf[4];
        snprintf(buf, sizeof buf, " %02X", b);
        bytes += buf;
    }
    return "# The recognised OAM-DMA routine as the game copies it to HRAM: built in, it needs\n"
           "# no cartridge bytes.\n"
           "file hram_dma\n"
           "routine func_ff80\n"
           "  bank 00\n"
           "  shape single\n"
           "  property direct\n"
           "  entries FF80\n"
           "  pieces FF80-FF89\n"
           "  bytes FF80" +
           bytes + "\n";
}

bool check_hram_copies(const Program& p, Diagnostics& diags) {
    const size_t before = diags.error_count();
    for (const auto& m : p.manifests) {
        for (const auto& r : m->routines) {
            // A copy may hold only part of the routine (a banked decode that jumps in at
            // FF82): every byte it gives there is the recognised routine's.
            for (u16 i = 0; i < 10; ++i) {
                // Only addresses for which the routine gives a constant byte are compared; the
                // rest are skipped.
                auto it = r.bytes.find(static_cast<u16>(0xFF80 + i));
                if (it == r.bytes.end()) continue;
                const u8 b = it->second;
                if (b != hram_dma_routine_bytes[i]) {
                    char buf[96];
                    snprintf(buf, sizeof buf, "%s: constant byte %02X at %04X differs from the recognised OAM-DMA routine (%02X)",
                             r.name.c_str(), b, 0xFF80 + i, hram_dma_routine_bytes[i]);
                    diags.error(m->path, r.line, buf);
                    // Gives one error per routine, because the first mismatching byte ends that
                    // routine's comparison.
                    break;
                }
            }
        }
    }
    return diags.error_count() == before;
}

}  // namespace pztr
