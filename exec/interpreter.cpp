// Stand-in interpreter: yields at once. Replaced by the interpreter work.
#include "exec/interpreter.h"

void pz_interpret(PZContext* ctx) { ctx->stopped = 1; }
