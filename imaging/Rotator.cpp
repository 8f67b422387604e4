#include "imaging/Rotator.h"

unsigned char* CRotator::RotateClockwise(const unsigned char*, int, int, int) const {
    return nullptr; // not built yet
}
unsigned char* CRotator::RotateHalfTurn(const unsigned char*, int, int, int) const {
    return nullptr;
}
unsigned char* CRotator::RotateCounterClockwise(const unsigned char*, int, int, int) const {
    return nullptr;
}
