// varnolt-dispatchgen: the build's host tool that turns the player's cartridge image and
// the translation manifests into the translated code and the page dispatchers.
#include <string>
#include <vector>

#include "dispatchgen.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return pztr::run_dispatchgen(args);
}
