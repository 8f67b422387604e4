#pragma once

#include <cstdint>

namespace korvane::fastencode {

// Bit i set where coefficient i (natural order) of a block of 64 is nonzero;
// vector compares, compiled for each instruction set.
uint64_t NonzeroMask(const int16_t* block);

}  // namespace korvane::fastencode
