// Linear ramp toward a target that may change every sample.
//
// Each sample the ramp is given a target T and a length N (samples). When T differs
// from the previous sample's target the count restarts at N, otherwise it counts down
// by one; while the count is positive the value moves by (T - value) / count, so it
// travels a straight line and lands on T when the count reaches 0, then stays there.
// A target that compares unordered with the previous one (a NaN) counts as unchanged.
#pragma once

namespace blocks {

struct LinearRamp {
    float target;  // the previous sample's target
    float count;   // samples still to go; keeps counting below 0 once there
    float value;

    void reset()
    {
        target = 0.0f;
        count = 0.0f;
        value = 0.0f;
    }

    float step(float newTarget, float length)
    {
        const bool changed = newTarget < target || newTarget > target;
        const float n = changed ? length : count - 1.0f;
        const float v = n > 0.0f ? (newTarget - value) / n + value : newTarget;
        target = newTarget;
        count = n;
        value = v;
        return v;
    }
};

}  // namespace blocks
