// Operations on real arrays and on complex arrays held as pairs of real
// arrays: element-wise arithmetic, rotation, cross-correlation, time-domain
// truncation of a spectrum, phase correction and frequency shift.
#pragma once

// Element-wise; an output may be the same array as an input.
void Zero_Vector(int n, double* v);
void Copy_Vector(int n, const double* src, double* dst);
void Sum_Vector(int n, double* out, const double* a, const double* b);
void Dif_Vector(int n, double* out, const double* a, const double* b);
void Multiply_Vector(int n, double* out, const double* a, const double* b);
void Absolute_Vector(int n, const double* re, const double* im, double* out);
// (re + i im) *= (bre + i bim), in place.
void Complex_Multiply(int n, double* re, double* im, const double* bre, const double* bim);

// First strict maximum: max starts at -1e200; index is written only when a
// larger element is found.
void Max_Vector(int n, const double* v, int& index, double& max);

// new v[j] = old v[(j + s) mod n]. A negative s is replaced by s + n and
// written back. s is brought into range modulo n, so any value is safe.
void Rotate_Vector(int n, int& s, double* v);
// dst[k] = src[(k - s) mod n].
void Rotate_Conv_Vector(int n, int s, const double* src, double* dst);
// Cross-correlation: out[n/2 + s] = sum_k a[(k - s) mod n] * b[k] for
// s = lo .. hi; every other entry of out is 0. Shifts whose entry would fall
// outside out are skipped.
void Convolution(int n, int lo, int hi, const double* a, const double* b, double* out);

// Keeps the first trunc time points of the spectrum (re, im), in place.
void Truncate_Spectrum(int n, int trunc, double* re, double* im, const double* table);

// Removes a zero-order phase phi0 and a first-order phase phi1 (degrees):
// point k is multiplied by exp(-i (phi0 + phi1 k / n) pi / 180).
void Correct_Zo_Phase(int verbose, int n, double phi0, double phi1, double* re, double* im);

// Time signal of a spectrum (conjugated input, unscaled forward transform).
void Calculate_Time_Domain(int n, double* re, double* im, const double* table);
// Spectrum of a time signal (conjugated input, transform scaled by 1/n).
void Calculate_Frequency_Domain(int n, double* re, double* im, const double* table);
// c[k] = cos(2 pi shift k / n), s[k] = sin(2 pi shift k / n).
void Generate_Complex_Shift(int n, double shift, double* c, double* s);
// dst[m] = src[(m + shift) mod n], band-limited for a fractional shift.
// src and dst may be the same arrays.
void Shift_Original(int n, const double* src_re, const double* src_im, double shift,
                    double* dst_re, double* dst_im, const double* table);
