// Interpolated allpass cell, the unit the nested diffusers are built from.
//
// A cell has a gain g, a feed-forward selector b, a line L and a two-element register
// T of delayed values ([0] read in the current sample, [1] one sample earlier). Each
// sample:
//
//     m    = input + g * T[1]   written into L (the caller forms the sum, in the
//                               order its structure needs, from feedback())
//     T[0] = the delayed value: the linear tap of L at the cell's delay, older term
//            first, or for a cell whose delay path runs through other stages, the
//            value that path delivers
//     out  = (-g * m) + T[b]
//     T[1] = T[0]               after the sample
//
// With b = 1 feedback and feed-forward use the same value and the cell is an allpass
// whose loop delay is the tap delay plus one sample. With b = 0 the feed-forward term
// takes the value one sample younger than the one fed back, which brightens the cell.
//
// The cell works on a line and a register that the processor owns; it is set up at
// the start of each block with that block's gain and selector, keeps the register in
// hand during the block and writes it back with finish().
#pragma once
#include <cstdint>

#include "delayline.h"
#include "lineartap.h"

namespace blocks {

// Maps a brightness control onto the register it selects. Inside the control's range
// (0 ... 1) this is the control truncated toward zero. Outside it the control is
// limited rather than wrapped, so every value at or above 1 picks the one-sample-older
// value (1) and everything below 1, a value that is not a number included, the
// younger one (0). The comparison is made on the control itself, not on its int32
// conversion, so 1e10 selects 1 like 2 does instead of falling into the conversion's
// out-of-range result.
inline int cellSelector(float control) { return control >= 1.0f ? 1 : 0; }

template <uint32_t Size> class AllpassCell {
public:
    // Takes the register over for one block; finish() hands it back.
    AllpassCell(DelayLine<Size>& line, float (&delayed)[2], float gain, int selector)
        : line_(line), delayed_(delayed), gain_(gain), negGain_(-gain), selector_(selector & 1),
          now_(delayed[0]), before_(delayed[1])
    {
    }

    // g * T[1]: the recirculated part of the loop sum.
    float feedback() const { return gain_ * before_; }

    void write(uint32_t now, float loopSum) { line_.at(now) = loopSum; }

    // T[0] from the cell's own line.
    void readLine(const LinearTap<Size>& tap, uint32_t now) { now_ = tap.farFirst(line_, now); }

    // T[0] from a delay path that leaves the cell's line.
    void receive(float delayedValue) { now_ = delayedValue; }

    float output(float loopSum) const { return negGain_ * loopSum + (selector_ ? before_ : now_); }

    void advance() { before_ = now_; }

    void finish()
    {
        delayed_[0] = now_;
        delayed_[1] = before_;
    }

private:
    DelayLine<Size>& line_;
    float (&delayed_)[2];
    float gain_;
    float negGain_;
    int selector_;
    float now_;     // T[0]
    float before_;  // T[1]
};

}  // namespace blocks
