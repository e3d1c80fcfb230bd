/*
 * Declares an entry routine taking the usual command-line argument count and vector.
 */
#pragma once

int varnolt_main(int argc, char** argv);
