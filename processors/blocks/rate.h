// The rate clamp that most processors use for their constants.
#pragma once
#include <cstdint>

namespace blocks {

// The sample rate limited to 1 ... 192000.
inline int32_t clampRate(int32_t rate) { return rate < 1 ? 1 : (rate > 192000 ? 192000 : rate); }

}  // namespace blocks
