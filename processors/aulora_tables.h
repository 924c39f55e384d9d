// aulora~'s constants: the branch times, the line sizes and their layout in memory,
// the chunk length and the bounds on the controls.
#pragma once
#include <cstdint>

namespace aulora_tables {

// Total loop time and allpass time of each branch, in seconds.
constexpr float kTotalTime[8] = {0.153129f, 0.210389f, 0.127837f, 0.256891f,
                                 0.174713f, 0.192303f, 0.125f,    0.219991f};
constexpr float kAllpassTime[8] = {0.020346f, 0.024421f, 0.031604f, 0.027333f,
                                   0.022904f, 0.029291f, 0.013458f, 0.019123f};
// Power-of-two line lengths: each holds its branch's length at 48000 Hz.
constexpr uint32_t kFeedbackSize[8] = {8192, 16384, 8192, 16384, 8192, 8192, 8192, 16384};
constexpr uint32_t kAllpassSize[8] = {1024, 2048, 2048, 2048, 2048, 2048, 1024, 1024};
constexpr uint32_t kInputSize = 8192;

constexpr int kChunk = 64;
// Every line is followed by a copy of its first kGuard samples, so that any kChunk + 1
// consecutive samples can be read (and kChunk written) as one run, wherever they
// start; the copy is kept up to date with every write.
constexpr uint32_t kGuard = 68;

// The feedback and allpass lines are rings one sample longer than the delay they hold:
// the value read at a delay of D is the one written D samples ago whatever the ring's
// length, and a sample is written into the place read one sample before it. A chunk
// reads all of its delayed samples before it writes its own, so it reads and writes
// the same run of memory: each chunk brings in one run per line, not two. (The
// power-of-two sizes above only decide how the delays wrap at high rates.)
constexpr uint32_t kSlack = 1;

struct LineOffsets {
    uint32_t feedback[8], allpass[8], feedbackTotal, allpassTotal;
};
constexpr LineOffsets lineOffsets()
{
    LineOffsets o{};
    for (int k = 0; k < 8; ++k) {
        o.feedback[k] = o.feedbackTotal;
        o.feedbackTotal += kFeedbackSize[k] + kSlack + kGuard;
        o.allpass[k] = o.allpassTotal;
        o.allpassTotal += kAllpassSize[k] + kSlack + kGuard;
    }
    return o;
}
constexpr LineOffsets kLines = lineOffsets();

// Allpass coefficient: +0.6 on the even (left-fed) branches, -0.6 on the odd ones.
constexpr float kGamma = 0.6f;

// Decay times below this (and times that are not numbers) act as this. Much shorter
// ones round the damping pole of the longest branches to 1 with no input, so those
// branches hold whatever they carry instead of decaying; 0 makes the pass gain 0 and
// the low shelf infinite, and a negative time makes the network grow without bound.
// From here up the formulas are used exactly as they are.
constexpr float kShortestDecay = 0.25f;

// Level and mix targets are held inside these bounds: far beyond them the gain and
// the mixing weights overflow single precision, and the smoothers would need seconds
// to come back from there.
constexpr float kLevelBound = 1000.0f;  // dB
constexpr float kMixBound = 1000.0f;

}  // namespace aulora_tables
