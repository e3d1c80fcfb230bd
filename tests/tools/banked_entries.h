// The banked entry functions that manifest/banked_entries.expect lists, grouped under
// "# file X (...), pages PP-PP: N entries" headings, for the manifest data tests
// (ManifestData.BankedEntryFunctionsAreKeyedAtTheirOwnAddress checks the file's form).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace pztrtest {

struct BankedEntry {
    char file = 0;     // the heading's letter, C to I
    int bank = 0;      // 1-3
    unsigned address = 0;
    std::string name;  // func_BB_xxxx
};

// The translated-code file a heading's letter names: 'C' is "file_c".
inline std::string file_of_letter(char letter) { return std::string("file_") + static_cast<char>(letter - 'A' + 'a'); }

// Every outcome line under a heading, in file order.
inline std::vector<BankedEntry> banked_entries() {
    std::vector<BankedEntry> out;
    std::ifstream in(std::string(VARNOLT_SOURCE_DIR) + "/manifest/banked_entries.expect");
    EXPECT_TRUE(in.good());
    const std::regex header("# file ([C-I]) \\(.*\\), pages (40-6F|70-7F): ([0-9]+) entr(y|ies)");
    const std::regex outcome("outcome 0([123]) ([0-9A-F]{4}) (func_0[123]_[0-9a-f]{4})");
    char file = 0;
    std::string text;
    while (std::getline(in, text)) {
        std::smatch m;
        if (std::regex_match(text, m, header)) file = m[1].str()[0];
        else if (std::regex_match(text, m, outcome) && file)
            out.push_back({file, m[1].str()[0] - '0', static_cast<unsigned>(std::stoul(m[2].str(), nullptr, 16)), m[3].str()});
    }
    return out;
}

}  // namespace pztrtest
