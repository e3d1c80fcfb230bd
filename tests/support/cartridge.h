// Builds small cartridge images for tests: header fields and chosen bytes at chosen
// addresses, in memory or on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pztest {

struct CartridgeSpec {
    uint8_t type = 0x00;           // header 0x147
    uint32_t rom_size = 0x8000;    // bytes; header 0x148 is derived when it is a power of two >= 32 KiB
    uint8_t rom_size_code = 0xFF;  // 0xFF: derive from rom_size
    uint8_t ram_code = 0x00;       // header 0x149
    std::string title = "TEST";    // up to 16 characters at 0x134
    uint8_t colour_flag = 0x00;    // header 0x143 (written over the title's last byte)
    uint8_t old_licensee = 0x00;   // 0x14B
    char new_licensee[2] = {'0', '0'};  // 0x144-0x145
    bool fix_header_checksum = true;    // 0x14D
    // Fill 0x104-0x133 (the logo area) with a synthetic pattern, so that a large
    // image is not mistaken for a multi-game cartridge by accident.
    bool logo_pattern = true;
};

class Cartridge {
public:
    explicit Cartridge(const CartridgeSpec& spec = {});
    // Put bytes at a ROM file offset (bank * 0x4000 + (addr & 0x3FFF) for banked code).
    Cartridge& put(uint32_t offset, const std::vector<uint8_t>& bytes);
    Cartridge& put_banked(uint16_t bank, uint16_t addr, const std::vector<uint8_t>& bytes);
    // Copy the header (0x100-0x14F) to offset + 0x100: a second game header, as a
    // multi-game cartridge carries at the start of each 256 KiB block.
    Cartridge& mirror_header(uint32_t offset);
    // Write each bank's number (little-endian u16) at bank * 0x4000 + offset.
    Cartridge& stamp_banks(uint16_t offset = 0x0200);
    // Recompute the header checksum (0x14D) after direct edits of the header.
    Cartridge& fix_checksum();
    const std::vector<uint8_t>& bytes() const { return data_; }
    std::vector<uint8_t>& bytes() { return data_; }
    // Write to a file; returns the path.
    std::string write(const std::string& path) const;

private:
    std::vector<uint8_t> data_;
};

}  // namespace pztest
