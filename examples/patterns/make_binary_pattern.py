#!/usr/bin/env python3
"""Makes a binary pattern (.bin) from a parametric pattern (.pat).

The binary pattern is the spectrum P[j] = sum_k x[k] exp(-2 pi i j k / N)
of the time signal x of the pattern's lines, with the line conventions of
molvane: for a line of area A, frequency f, Gaussian width G and Lorentzian
width L (all in points) and phase p0 (degrees), with t = k / N,

    x[k] = A exp(-pi^2 G^2 t^2 - pi L t) exp(i (2 pi f t + pi p0 / 180)).

File frequencies and widths are in Hz and are converted with the spectral
resolution (Hz per point): f = F / hz_pp, L = FWHM_L / hz_pp and
G = FWHM_G / (1.67 hz_pp). Loading the .bin and the .pat file in molvane
then gives the same pattern (to single precision).

usage: make_binary_pattern.py input.pat output.bin points hz_per_point
"""
import cmath
import math
import struct
import sys


def read_pattern(name):
    words = open(name).read().split()
    n = int(words[2])
    pos = 11  # start_pattern number_of_lines n parameters + 7 column titles
    lines = []
    for _ in range(n):
        kind = words[pos + 1]
        nums = [float(w) for w in words[pos + 2:pos + 2 + (5 if kind == "voigt" else 4)]]
        if kind == "voigt":
            area, freq, gw, ph, lw = nums
        elif kind == "lorentz":
            (area, freq, ph, lw), gw = nums, 0.0
        elif kind == "gauss":
            (area, freq, gw, ph), lw = nums, 0.0
        else:
            sys.exit("unknown line type " + kind)
        lines.append((area, freq, gw, ph, lw))
        pos += 2 + len(nums)
    return lines


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    src, dst, n, hz_pp = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    x = [0j] * n
    for area, freq, gw, ph, lw in read_pattern(src):
        f, g, l = freq / hz_pp, gw / (1.67 * hz_pp), lw / hz_pp
        for k in range(n):
            t = k / n
            env = area * math.exp(-math.pi ** 2 * g * g * t * t - math.pi * l * t)
            x[k] += env * cmath.exp(1j * (2 * math.pi * f * t + math.pi * ph / 180))
    with open(dst, "wb") as out:
        for j in range(n):
            p = sum(x[k] * cmath.exp(-2j * math.pi * j * k / n) for k in range(n))
            out.write(struct.pack("<ff", p.real, p.imag))


if __name__ == "__main__":
    main()
