#!/usr/bin/env python3
"""The sine and cosine of floats, correctly rounded to the extended format's 64-bit
significand, from Python's integer arithmetic alone (pi by Machin's formula, the
reduction by pi/2 and the series in fixed point of more than 700 bits), against the
results in a file of tools/sincos/survey.cpp's lines:

    BITS SIN_SE SIN_SIG COS_SE COS_SIG PATH

    python3 tools/sincos/reference.py FILE      # prints the count checked and differing
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from exactpi import pi_scaled  # noqa: E402

BITS = 760   # fixed-point fraction bits


PI = pi_scaled(BITS)
HALF_PI = PI >> 1


def sin_cos_fixed(r):
    """sin r and cos r * 2^BITS for |r| <= pi/4 (r in units of 2^-BITS)."""
    r2 = (r * r) >> BITS
    s, term, k = 0, r, 1
    while term:
        s += term
        term = -(term * r2 >> BITS) // ((k + 1) * (k + 2))
        k += 2
    c, term, k = 0, 1 << BITS, 0
    while term:
        c += term
        term = -(term * r2 >> BITS) // ((k + 1) * (k + 2))
        k += 2
    return s, c


def to_extended(value, error):
    """(se, sig) of the nearest extended number to value * 2^-BITS, or None when the
    fixed-point value's error (in its units) could reach a midpoint."""
    negative = value < 0
    v = -value if negative else value
    if v == 0:
        return None
    length = v.bit_length()
    drop = length - 64
    sig, rest = v >> drop, v & ((1 << drop) - 1)
    half = 1 << (drop - 1)
    if abs(rest - half) <= error:
        return None
    exponent = length - BITS + 16382
    if rest > half:
        sig += 1
        if sig >> 64:
            sig >>= 1
            exponent += 1
    return ((0x8000 if negative else 0) | exponent, sig)


def reference(bits):
    sign = bits >> 31
    e8 = (bits >> 23) & 0xFF
    m = bits & 0x7FFFFF
    if e8:
        m |= 1 << 23
        e = e8 - 150
    else:
        e = -149
    w = m << (e + BITS) if e + BITS >= 0 else None  # w in units of 2^-BITS, exactly
    quadrant = (2 * w + HALF_PI) // (2 * HALF_PI)  # the nearest multiple of pi/2
    r = w - quadrant * HALF_PI
    s, c = sin_cos_fixed(r)
    s, c = [(s, c), (c, -s), (-s, -c), (-c, s)][quadrant % 4]
    if sign:
        s = -s
    # The reduction's error is a unit of HALF_PI per multiple; the series' a unit a term.
    error = abs(quadrant) + (1 << 20)
    return to_extended(s, error), to_extended(c, error)


def main(argv):
    checked = differ = unresolved = 0
    with open(argv[1]) as f:
        for line in f:
            words = line.split()
            bits = int(words[0], 16)
            got = ((int(words[1], 16), int(words[2], 16)), (int(words[3], 16), int(words[4], 16)))
            want = reference(bits)
            checked += 1
            if None in want:
                unresolved += 1
                continue
            if want != got:
                differ += 1
                if differ <= 10:
                    print("differs: %08x want %s got %s" % (bits, want, got))
    print("checked %d, differ %d, unresolved by the reference %d" % (checked, differ, unresolved))
    return 1 if differ or unresolved else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
