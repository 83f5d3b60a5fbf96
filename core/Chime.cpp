#include "core/Chime.h"

// Stand-in until the chime lands: silent.
void playChime(double, double, float) {}
