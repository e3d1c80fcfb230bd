/*
 * Hands argc and argv to varnolt_main and returns its result as the exit status.
 */
#include "app/varnolt_main.h"

int main(int argc, char** argv) { return varnolt_main(argc, argv); }
