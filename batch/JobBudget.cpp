#include "batch/JobBudget.h"

#include <unistd.h>
#include <algorithm>

namespace korvane {

size_t DefaultJobBudgetBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return size_t{1} << 30;
    // Half of the machine: the rest is for the system, the page cache and
    // whatever else runs beside the batch.
    return static_cast<size_t>(pages) / 2 * static_cast<size_t>(pageSize);
}

size_t EstimateJobBytes(const JpegHeader& header, int outWidth, int outHeight, size_t sourceBytes) {
    const double components = header.components > 0 ? header.components : 1;
    const double raster = static_cast<double>(header.width) * header.height * components;
    const double out = static_cast<double>(outWidth) * outHeight * components;
    const double decode = raster + (header.progressive ? 1.3 * raster : 0.0);
    const double resize = raster + out;
    const double turn = 2.0 * out;
    // The encoder's coefficients (2 bytes a sample) beside the raster, and
    // the encoded bytes twice (the encoding and the file built from it).
    const double encode = out + 2.0 * out + out;
    const double peak = std::max({decode, resize, turn, encode}) + 2.0 * sourceBytes;
    constexpr double kMax = static_cast<double>(~size_t{0} / 2);
    return peak >= kMax ? static_cast<size_t>(kMax) : static_cast<size_t>(peak) + 1;
}

CJobBudget::Lease CJobBudget::Acquire(size_t bytes) {
    const size_t need = std::min(bytes, m_total);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released.wait(lock, [&] { return m_used + need <= m_total; });
    m_used += need;
    return Lease(this, need);
}

size_t CJobBudget::InUse() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_used;
}

void CJobBudget::Give(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_used -= bytes;
    }
    m_released.notify_all();
}

void CJobBudget::Lease::Release() {
    if (m_budget) m_budget->Give(m_bytes);
    m_budget = nullptr;
}

}  // namespace korvane
