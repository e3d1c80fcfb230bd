/*
 * Builds a cartridge image in memory from a CartridgeSpec, then lets chained calls place bytes,
 * copy the header, stamp bank numbers and recompute the header checksum before the image is
 * written to disk. The constructor fills the header only when the image reaches 0x150 bytes. It
 * also runs the checksum before any later put, so a put that edits 0x134-0x14C needs another
 * fix_checksum.
 */
#include "support/cartridge.h"

#include <cstdio>
#include <stdexcept>

namespace pztest {

Cartridge::Cartridge(const CartridgeSpec& spec) : data_(spec.rom_size, 0x00) {
    if (data_.size() >= 0x150) {
        // A jump from the entry point to 0150, where tests usually put their code.
        data_[0x100] = 0x00;
        data_[0x101] = 0xC3;
        data_[0x102] = 0x50;
        data_[0x103] = 0x01;
        if (spec.logo_pattern) {
            for (size_t i = 0; i < 48; ++i) data_[0x104 + i] = static_cast<uint8_t>(0x5A ^ (i * 29 + 7));
        }
        for (size_t i = 0; i < 16 && i < spec.title.size(); ++i) data_[0x134 + i] = static_cast<uint8_t>(spec.title[i]);
        if (spec.colour_flag) data_[0x143] = spec.colour_flag;
        data_[0x144] = static_cast<uint8_t>(spec.new_licensee[0]);
        data_[0x145] = static_cast<uint8_t>(spec.new_licensee[1]);
        data_[0x147] = spec.type;
        uint8_t code = spec.rom_size_code;
        if (code == 0xFF) {
            code = 0;
            while ((0x8000u << code) < spec.rom_size && code < 8) ++code;
        }
        data_[0x148] = code;
        data_[0x149] = spec.ram_code;
        data_[0x14B] = spec.old_licensee;
        if (spec.fix_header_checksum) fix_checksum();
    } else {
        // Too short for a header: the fields that fit are still written.
        if (data_.size() > 0x147) data_[0x147] = spec.type;
    }
}

Cartridge& Cartridge::put(uint32_t offset, const std::vector<uint8_t>& bytes) {
    // Throws before any byte is copied, so a failing put leaves the image unchanged.
    if (offset + bytes.size() > data_.size()) throw std::out_of_range("cartridge put beyond image");
    for (size_t i = 0; i < bytes.size(); ++i) data_[offset + i] = bytes[i];
    return *this;
}

Cartridge& Cartridge::put_banked(uint16_t bank, uint16_t addr, const std::vector<uint8_t>& bytes) {
    // Addresses below 0x4000 ignore the bank; bank 2 at 0x5000 becomes file offset 0x8000 + 0x1000
    // = 0x9000.
    uint32_t offset = (addr < 0x4000) ? addr : static_cast<uint32_t>(bank) * 0x4000u + (addr & 0x3FFFu);
    return put(offset, bytes);
}

Cartridge& Cartridge::mirror_header(uint32_t offset) {
    if (data_.size() < 0x150) return *this;
    std::vector<uint8_t> header(data_.begin() + 0x100, data_.begin() + 0x150);
    return put(offset + 0x100, header);
}

Cartridge& Cartridge::stamp_banks(uint16_t offset) {
    const size_t banks = data_.size() / 0x4000;
    for (size_t bank = 0; bank < banks; ++bank) {
        size_t at = bank * 0x4000 + (offset & 0x3FFF);
        // Stops at the first bank whose two-byte stamp would not fit in the image.
        if (at + 1 >= data_.size()) break;
        data_[at] = static_cast<uint8_t>(bank & 0xFF);
        data_[at + 1] = static_cast<uint8_t>(bank >> 8);
    }
    return *this;
}

Cartridge& Cartridge::fix_checksum() {
    if (data_.size() < 0x14E) return *this;
    uint8_t x = 0;
    // Subtracts each byte plus one from a wrapping 8-bit sum over 0x134-0x14C, so any single
    // header edit changes the result.
    for (size_t i = 0x134; i <= 0x14C; ++i) x = static_cast<uint8_t>(x - data_[i] - 1);
    data_[0x14D] = x;
    return *this;
}

std::string Cartridge::write(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    // An empty image still creates the file, with nothing in it.
    if (!data_.empty()) std::fwrite(data_.data(), 1, data_.size(), f);
    std::fclose(f);
    return path;
}

}  // namespace pztest
