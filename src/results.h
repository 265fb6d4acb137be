// The results file and the performance log.
#pragma once

double abs_hankel0(double x);

// Receiver depth sample zi (the row read is z_steps - 1 - zi).
long receiver_sample(double zr, double z_nudge, double delta_z);

// Refuses, before any GL work, a receiver outside the grid and output files
// that cannot be written.
void check_outputs();

void write_log(double elapsed);
void read_back();

// Transmission loss re 1 m of the field modulus m at range r for wavenumber k0.
double transmission_loss(double m, double r, double k0);
