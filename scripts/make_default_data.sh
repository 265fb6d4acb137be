#!/bin/sh
# Writes the default scenario's input files into data/ (see data/README.md).
# The files are committed; this script records how they were made. Only
# POSIX sh and awk are needed.
set -eu
out=$(cd "$(dirname "$0")/.." && pwd)/data
mkdir -p "$out"

# Bathymetry: one water depth per range step of the default grid (512 steps
# of 20 m, 0 to 10220 m). A continental shelf deepening from 100 m to 250 m
# along a raised cosine: flat at both ends, steepest (about 1.3 degrees)
# half-way.
awk 'BEGIN {
    n = 512; dr = 20.0; pi = atan2(0, -1); last = (n - 1) * dr
    print n
    for (i = 0; i < n; i++) {
        r = i * dr
        printf "%.2f\n", 175.0 - 75.0 * cos(pi * r / last)
    }
}' > "$out/depth.txt"

# Sound speed per depth sample of the default grid (512 samples of 1 m,
# 0 to 511 m), given below the deepest sea floor too. A summer profile: a
# warm mixed layer near 1520 m/s down to 25 m, a thermocline falling to
# 1490 m/s at 90 m, then the slow rise with pressure (0.016 m/s per metre)
# that also holds in the mixed layer.
awk 'BEGIN {
    n = 512; dz = 1.0; pi = atan2(0, -1); g = 0.016
    layer = 25.0; cline_end = 90.0; c_surface = 1520.0; c_min = 1490.0
    c_layer = c_surface + g * layer
    print n
    for (i = 0; i < n; i++) {
        z = i * dz
        if (z <= layer)
            c = c_surface + g * z
        else if (z < cline_end) {
            t = (z - layer) / (cline_end - layer)
            c = c_layer + (c_min - c_layer) * (1 - cos(pi * t)) / 2
        } else
            c = c_min + g * (z - cline_end)
        printf "%.2f\n", c
    }
}' > "$out/ssp.txt"

# Two source frequencies, one field texel row.
printf '2\n100\n200\n' > "$out/f0.txt"
