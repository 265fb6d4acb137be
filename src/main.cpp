// marlin: split-step Fourier parabolic-equation march on the graphics card.
#include <cstdio>

#include "settings.h"

int main(int argc, char** argv)
{
    parse_options(argc, argv);
    std::fprintf(stderr, "marlin: the march is not built yet; nothing was simulated.\n");
    return 1;
}
