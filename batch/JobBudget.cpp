/*
 * Blocks a job until its bytes fit in the budget, and gives them back when its lease ends.
 */
#include "batch/JobBudget.h"

#include <algorithm>

namespace korvane {

CJobBudget::Lease CJobBudget::Acquire(size_t bytes) {
    const size_t need = std::min(bytes, m_total);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released.wait(lock, [&] { return m_used + need <= m_total; });
    m_used += need;
    return Lease(this, need);
}

void CJobBudget::Give(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_used -= bytes;
    }
    // Waiters need different amounts, so each has to test again whether its own now fits.
    m_released.notify_all();
}

void CJobBudget::Lease::Release() {
    if (m_budget) m_budget->Give(m_bytes);
    m_budget = nullptr;
}

}  // namespace korvane
