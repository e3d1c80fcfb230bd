// The dispatch-table generator as a whole: cartridge check, translation of every
// manifest, dispatch keys and page dispatchers, expectations; files are written only
// when every step succeeded.
#pragma once

#include <string>
#include <vector>

namespace pztr {

// Names of the files the generator writes besides one per manifest.
extern const char* const dispatchgen_fixed_outputs[4];

// Runs the generator with command-line arguments (without the program name).
// Returns the process status: 0 success, 1 any failure (one line per problem on stderr).
int run_dispatchgen(const std::vector<std::string>& args);

}  // namespace pztr
