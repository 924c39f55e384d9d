"""pi in Python's integer arithmetic, for the generators of the library's constant tables
and the exact references of their tests: the bits come from nowhere but these formulas."""

GUARD = 64  # bits computed beyond those asked for, which absorb the series' truncations


def arctan_inverse(n, bits):
    """arctan(1/n) * 2^bits, truncated, by its alternating series (n > 1)."""
    one = 1 << bits
    total, power, k, sign = 0, one // n, 1, 1
    while power:
        total += sign * (power // k)
        power //= n * n
        k += 2
        sign = -sign
    return total


def pi_scaled(bits):
    """pi * 2^bits rounded down, by Machin's formula pi = 16 arctan 1/5 - 4 arctan 1/239
    (exact but for a run of GUARD ones in pi's digits)."""
    b = bits + GUARD
    return (16 * arctan_inverse(5, b) - 4 * arctan_inverse(239, b)) >> GUARD


def pi_scaled_stormer(bits):
    """The same by Stormer's formula pi/4 = 44 arctan 1/57 + 7 arctan 1/239
    - 12 arctan 1/682 + 24 arctan 1/12943: a check on the first."""
    b = bits + GUARD
    return (4 * (44 * arctan_inverse(57, b) + 7 * arctan_inverse(239, b)
                 - 12 * arctan_inverse(682, b) + 24 * arctan_inverse(12943, b))) >> GUARD
