// The platform comes with the platform work.
#include "platform_sdl/platform.h"
