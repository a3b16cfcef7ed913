#include "common/RandomPort.h"

#include <cstdlib>

int RandomPort(int low, int high) {
    if (high < low)
        return low;
    // Discarding a varying number of draws spreads the values of programs
    // that were seeded in the same second.
    int skip = std::rand() % 300;
    while (skip-- > 0)
        std::rand();
    return low + std::rand() % (high - low + 1);
}
