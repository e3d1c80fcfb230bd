// Line reading shared by the fact and expectation files: one directive per line, '#'
// comments, tokens split on spaces and tabs; hex and decimal numbers checked in full.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pztr {

struct TextLine {
    int number = 0;
    std::vector<std::string> tokens;
};

// The non-empty lines of text, comments removed.
std::vector<TextLine> split_lines(const std::string& text);
bool read_text_file(const std::string& path, std::string& out, std::string& error);

// Exactly `digits` hex digits (any case); digits 0 accepts 1 to 4.
bool parse_hex(const std::string& s, int digits, unsigned& out);
// A decimal count, no sign, at most nine digits.
bool parse_count(const std::string& s, unsigned long& out);

}  // namespace pztr
