/*
 * Reads whole files into strings, splits text into numbered token lines and checks hex and decimal
 * tokens exactly. split_lines drops everything after '#', splits on spaces, tabs and CRs, and
 * skips lines left with no tokens; the parse functions reject a wrong length or any stray
 * character.
 */
#include "text_lines.h"

#include <fstream>
#include <sstream>

namespace pztr {

std::vector<TextLine> split_lines(const std::string& text) {
    std::vector<TextLine> out;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Every line read is counted, blank and comment-only ones included, so each kept line's
        // number matches its line in the source text.
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        TextLine t;
        t.number = number;
        std::string token;
        for (char c : line) {
            // Treating '\r' as a separator lets CRLF text split the same as LF text.
            if (c == ' ' || c == '\t' || c == '\r') {
                if (!token.empty()) t.tokens.push_back(token), token.clear();
            } else {
                token += c;
            }
        }
        if (!token.empty()) t.tokens.push_back(token);
        if (!t.tokens.empty()) out.push_back(std::move(t));
    }
    return out;
}

bool read_text_file(const std::string& path, std::string& out, std::string& error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    std::ostringstream s;
    s << f.rdbuf();
    if (f.bad()) {
        error = "cannot read " + path;
        return false;
    }
    out = s.str();
    return true;
}

bool parse_hex(const std::string& s, int digits, unsigned& out) {
    // With digits 0, "0" through "FFFF" pass; "12345" fails on length before any digit is checked.
    if (digits > 0 ? static_cast<int>(s.size()) != digits : (s.empty() || s.size() > 4)) return false;
    unsigned v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    out = v;
    return true;
}

bool parse_count(const std::string& s, unsigned long& out) {
    // The nine-digit cap holds the value at 999999999 or less, so the loop cannot overflow
    // unsigned long.
    if (s.empty() || s.size() > 9) return false;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    // out is left untouched on any failure.
    out = v;
    return true;
}

}  // namespace pztr
