// varnolt-translate: cartridge image + manifests -> translated-code C++.
#include "translator.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return pztr::run_translator(args);
}
