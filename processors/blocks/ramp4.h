// Four linear ramps side by side, one per SSE lane (elsewhere one per lane of a GCC
// vector), for processors whose parallel paths each glide toward their own target.
//
// Every lane steps exactly as LinearRamp::step does, to the bit: the same comparison
// (an unordered one counts as unchanged), the same count, and the same quotient and sum,
// which SSE rounds per lane as the scalar unit does. The state lives in registers while
// a block runs; load and store move it from and to four LinearRamp records, so a
// processor keeps its ramps in the scalar layout between blocks.
#pragma once
#include "ramp.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace blocks {

struct LinearRamp4 {
    typedef __m128 Vector;
    __m128 target, count, value;

    void load(const LinearRamp* r)
    {
        target = _mm_setr_ps(r[0].target, r[1].target, r[2].target, r[3].target);
        count = _mm_setr_ps(r[0].count, r[1].count, r[2].count, r[3].count);
        value = _mm_setr_ps(r[0].value, r[1].value, r[2].value, r[3].value);
    }

    void store(LinearRamp* r) const
    {
        float t[4], c[4], v[4];
        _mm_storeu_ps(t, target);
        _mm_storeu_ps(c, count);
        _mm_storeu_ps(v, value);
        for (int i = 0; i < 4; ++i) {
            r[i].target = t[i];
            r[i].count = c[i];
            r[i].value = v[i];
        }
    }

    __m128 step(__m128 newTarget, __m128 length)
    {
        const __m128 changed =
            _mm_or_ps(_mm_cmplt_ps(newTarget, target), _mm_cmpgt_ps(newTarget, target));
        target = newTarget;
        return advance(select(changed, length, _mm_sub_ps(count, _mm_set1_ps(1.0f))));
    }

    // The step for a target that has the bits of the previous step's target, which
    // therefore counts as unchanged: step(target, length) without the comparison.
    __m128 stepSameTarget() { return advance(_mm_sub_ps(count, _mm_set1_ps(1.0f))); }

private:
    // n steps left in each lane: the lanes still moving take the n-th part of the way
    // to the target, the others sit on it.
    __m128 advance(__m128 n)
    {
        const __m128 moving = _mm_cmpgt_ps(n, _mm_setzero_ps());
        __m128 v = target;
        if (_mm_movemask_ps(moving) != 0) {
            // Lanes that have arrived divide too; their quotient is thrown away.
            const __m128 glide = _mm_add_ps(_mm_div_ps(_mm_sub_ps(target, value), n), value);
            v = select(moving, glide, target);
        }
        count = n;
        value = v;
        return v;
    }

    static __m128 select(__m128 mask, __m128 yes, __m128 no)
    {
        return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
    }
};

}  // namespace blocks
#else
#include "lanes.h"

namespace blocks {

struct LinearRamp4 {
    typedef lanes::v4 Vector;
    typedef lanes::Lanes<4>::index Mask;  // all ones where true
    Vector target, count, value;

    void load(const LinearRamp* r)
    {
        target = Vector{r[0].target, r[1].target, r[2].target, r[3].target};
        count = Vector{r[0].count, r[1].count, r[2].count, r[3].count};
        value = Vector{r[0].value, r[1].value, r[2].value, r[3].value};
    }

    void store(LinearRamp* r) const
    {
        for (int i = 0; i < 4; ++i) {
            r[i].target = target[i];
            r[i].count = count[i];
            r[i].value = value[i];
        }
    }

    Vector step(Vector newTarget, Vector length)
    {
        const Mask changed = (newTarget < target) | (newTarget > target);
        target = newTarget;
        return advance(select(changed, length, count - lanes::splat<Vector>(1.0f)));
    }

    Vector stepSameTarget() { return advance(count - lanes::splat<Vector>(1.0f)); }

private:
    Vector advance(Vector n)
    {
        const Mask moving = n > lanes::splat<Vector>(0.0f);
        Vector v = target;
        if (moving[0] | moving[1] | moving[2] | moving[3]) {
            const Vector glide = (target - value) / n + value;
            v = select(moving, glide, target);
        }
        count = n;
        value = v;
        return v;
    }

    static Vector select(Mask mask, Vector yes, Vector no)
    {
        return reinterpret_cast<Vector>((reinterpret_cast<Mask>(yes) & mask) |
                                        (reinterpret_cast<Mask>(no) & ~mask));
    }
};

}  // namespace blocks
#endif
