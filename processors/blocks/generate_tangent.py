#!/usr/bin/env python3
"""Writes tangent_tables.h, the constants of the single-precision tangent (tangent.h).

Everything is computed with Python's integers, so that the bits come from nowhere but
this file:

- the binary digits of 2/pi that the argument reduction multiplies a float by, as 32-bit
  words (bit 1 after the binary point first);
- pi/2 as the sum of two doubles, the nearest double and the nearest double to the rest.

It also computes the correctly rounded tangent of a float exactly (--tan), which checks
the inputs that bench/tangent_exhaustive.cpp finds next to the middle between two floats.

    python3 processors/blocks/generate_tangent.py            # rewrite tangent_tables.h
    python3 processors/blocks/generate_tangent.py --check    # exit 1 if it is stale
    python3 processors/blocks/generate_tangent.py --tan BITS # exact tangent of a float
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from exactpi import pi_scaled  # noqa: E402

PI_BITS = 1200      # bits of pi after the binary point
WORDS = 8           # words of 2/pi: the reduction reads words j ... j + 4, j <= 3


PI = pi_scaled(PI_BITS)


def two_over_pi_words():
    # floor(2/pi * 2^(32 WORDS)); pi is known to 2^-PI_BITS, far more than enough for
    # the last word to be exact.
    scale = 32 * WORDS
    value = (1 << (scale + 1 + PI_BITS)) // PI
    return [(value >> (32 * (WORDS - 1 - i))) & 0xFFFFFFFF for i in range(WORDS)]


def nearest_double(numerator, denominator):
    """The double nearest to numerator/denominator > 0 (ties to even), as its bits."""
    exponent = numerator.bit_length() - denominator.bit_length()
    # 2^exponent <= value < 2^(exponent + 1)
    if (numerator << max(0, -exponent)) < (denominator << max(0, exponent)):
        exponent -= 1
    shift = 52 - exponent
    scaled_num = numerator << shift if shift >= 0 else numerator
    scaled_den = denominator if shift >= 0 else denominator << -shift
    q, r = divmod(scaled_num, scaled_den)
    if 2 * r > scaled_den or (2 * r == scaled_den and q & 1):
        q += 1
    if q == 1 << 53:
        q >>= 1
        exponent += 1
    assert 1 << 52 <= q < 1 << 53 and -1022 <= exponent <= 1023
    return ((exponent + 1023) << 52) | (q - (1 << 52)), q, exponent


def double_of(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def half_pi_parts():
    """pi/2 = hi + lo + (less than 2^-105 of it)."""
    half = 1 << (PI_BITS + 1)
    hi_bits, q, e = nearest_double(PI, half)
    # rest = pi/2 - q 2^(e-52), as a fraction over 2^(PI_BITS + 1 + 52 - e)
    den = half << (52 - e)
    rest = PI * (1 << (52 - e)) - q * half
    sign = rest < 0
    lo_bits, _, _ = nearest_double(abs(rest), den)
    if sign:
        lo_bits |= 1 << 63
    return hi_bits, lo_bits


def float_parts(bits):
    """A finite float's sign, 24-bit integer significand m and exponent s: |x| = m 2^s."""
    sign = bits >> 31
    biased = (bits >> 23) & 0xFF
    fraction = bits & 0x7FFFFF
    if biased == 0:
        return sign, fraction, -149
    return sign, fraction | 0x800000, biased - 150


def exact_tangent(bits):
    """The correctly rounded float tangent of the float with these bits (finite, not
    zero), as bits. Raises if the value is too near the middle between two floats to
    tell at this precision, which no float reaches (tan(x) is transcendental)."""
    sign, m, s = float_parts(bits)
    F = 480                          # fixed point: integers count 2^-F
    x = m << (s + F)                 # s >= -149, so s + F > 0
    half_pi = PI >> (PI_BITS - F + 1)  # pi/2 2^F, low by less than a unit
    k, r = divmod(2 * x + half_pi, 2 * half_pi)   # k = round(x / (pi/2))
    r = x - k * half_pi              # |r| <= pi/4, off by at most k + 1 units
    # sine and cosine of r by their series, to a few units of 2^-F
    r2 = r * r >> F

    def series(term, n):
        total = 0
        while term:
            total += term
            term = -(term * r2 >> F)
            term = term // ((n + 1) * (n + 2)) if term >= 0 else -((-term) // ((n + 1) * (n + 2)))
            n += 2
        return total

    sine = series(r, 1)
    cosine = series(1 << F, 0)
    num, den = (sine, cosine) if k % 2 == 0 else (-cosine, sine)
    if den < 0:
        num, den = -num, -den
    negative = (num < 0) != bool(sign)
    num = abs(num)
    # round num/den to a float: find e with 2^23 <= num/den 2^-e < 2^24
    e = num.bit_length() - den.bit_length() - 23
    while True:
        scaled_num = num << -e if e < 0 else num
        scaled_den = den << e if e > 0 else den
        q, rem = divmod(scaled_num, scaled_den)
        if q < 1 << 23:
            e -= 1
        elif q >= 1 << 24:
            e += 1
        else:
            break
    # the value is known to a relative 2^-(F - 2 k.bit_length() - 80) at worst
    margin = scaled_den >> (F - 2 * k.bit_length() - 100)
    assert abs(2 * rem - scaled_den) > 2 * margin, "too near a midpoint"
    if 2 * rem > scaled_den:
        q += 1
    assert -149 <= e and e + 24 <= 128, "tangent outside the normal floats"
    value = q * 2.0 ** e
    out = struct.unpack("<I", struct.pack("<f", value))[0]
    assert struct.unpack("<f", struct.pack("<I", out))[0] == value   # exact
    return out | (0x80000000 if negative else 0)


def render():
    words = two_over_pi_words()
    hi, lo = half_pi_parts()
    lines = [
        "// Written by generate_tangent.py; do not edit.",
        "#pragma once",
        "#include <cstdint>",
        "",
        "namespace blocks {",
        "namespace tangent_tables {",
        "",
        "// 2/pi = 0.w0 w1 w2 ... in binary, 32 bits a word.",
        "constexpr uint32_t kTwoOverPi[%d] = {" % WORDS,
    ]
    for i in range(0, WORDS, 4):
        lines.append("    " + " ".join("0x%08xu," % w for w in words[i:i + 4]))
    lines += [
        "};",
        "",
        "// pi/2 = kHalfPiHigh + kHalfPiLow, to 2^-105 of it (the bits of the doubles).",
        "constexpr uint64_t kHalfPiHigh = 0x%016xull;  // %r" % (hi, double_of(hi)),
        "constexpr uint64_t kHalfPiLow = 0x%016xull;   // %r" % (lo, double_of(lo)),
        "",
        "}  // namespace tangent_tables",
        "}  // namespace blocks",
        "",
    ]
    return "\n".join(lines)


def self_test():
    # the constants agree with the float tangents that can be checked by hand
    assert pi_scaled(64) == 0x3243F6A8885A308D3, hex(pi_scaled(64))
    assert PI >> (PI_BITS - 64) == 0x3243F6A8885A308D3
    hi, lo = half_pi_parts()
    assert double_of(hi) == 1.5707963267948966
    assert abs(double_of(lo) - 6.123233995736766e-17) < 1e-30
    # tan(pi/4 rounded to a float) is just below 1; tan(1) = 1.5574077...
    assert exact_tangent(0x3F800000) == struct.unpack("<I", struct.pack("<f", 1.5574077))[0]
    assert exact_tangent(0xBF800000) == exact_tangent(0x3F800000) | 0x80000000


def main(argv):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tangent_tables.h")
    if "--tan" in argv:
        for text in argv[argv.index("--tan") + 1:]:
            print("0x%08x" % exact_tangent(int(text, 16)))
        return 0
    self_test()
    text = render()
    if "--check" in argv:
        with open(path) as f:
            if f.read() != text:
                print("%s is stale: run %s" % (path, argv[0]))
                return 1
        return 0
    with open(path, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
