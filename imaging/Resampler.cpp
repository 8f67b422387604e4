#include "imaging/Resampler.h"

CResampler::CResampler() : m_clamp{} {}

unsigned char* CResampler::Resample(const unsigned char*, int, int, int, int, int) const {
    return nullptr; // not built yet
}

double* CResampler::BuildWeights(int, int) const { return nullptr; }
