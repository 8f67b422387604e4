#pragma once

// ceil(log2(n)) + 1 for a range of n qualities: the most probes a bisection
// over the range makes, the bound the tests hold SearchQuality to.
inline int MostProbes(int rangeSize) {
    int bits = 0;
    while ((1 << bits) < rangeSize)
        ++bits;
    return bits + 1;
}
