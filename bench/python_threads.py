#!/usr/bin/python3
"""Fits per second of molvane.fit on one thread and on T threads of one
Python process (concurrent.futures.ThreadPoolExecutor; the fit releases the
GIL), on the voigt3 spectrum of bench/peers, and prints the parallel rate
as a multiple of the single-thread rate and of T times it.

    /usr/bin/python3 bench/python_threads.py BUILD_DIR [FITS] [THREADS]

FITS (default 400) fits in each measurement; THREADS defaults to the
number of cores. The goal: the parallel rate is at least 0.8 x THREADS x
the single-thread rate. Other processes on the machine lower it.
"""
import concurrent.futures
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import numpy as np  # noqa: E402
import peers  # noqa: E402


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    sys.path.insert(0, os.path.join(os.path.abspath(sys.argv[1]), "python"))
    import molvane
    fits = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    threads = int(sys.argv[3]) if len(sys.argv) > 3 else os.cpu_count()
    case = peers.CASES["voigt3"]
    y, noise = peers.synthetic(case)
    spectrum = np.concatenate([y, noise]).astype(np.complex64)
    control = peers.control_text(case)
    molvane.fit(spectrum, control)  # warm up

    t0 = time.perf_counter()
    for _ in range(fits):
        molvane.fit(spectrum, control)
    single = fits / (time.perf_counter() - t0)

    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        list(pool.map(lambda _: molvane.fit(spectrum, control), range(threads)))  # threads started
        t0 = time.perf_counter()
        list(pool.map(lambda _: molvane.fit(spectrum, control), range(fits)))
        parallel = fits / (time.perf_counter() - t0)
    print("voigt3, %d fits: one thread %.1f fits/s, %d threads %.1f fits/s" % (fits, single, threads, parallel))
    print("parallel rate = %.2f x the single-thread rate = %.2f x threads x single (goal >= 0.8)"
          % (parallel / single, parallel / (threads * single)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
