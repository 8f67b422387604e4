#include "imaging/fastdecode/CoefficientDecoder.h"

#include "imaging/fastdecode/ScanDecoder.h"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace korvane::fastdecode {

namespace {

// libjpeg's bookkeeping of which bits of each coefficient are known: every
// scan must continue where the last one on its coefficients stopped, and the
// file must end with every bit known.
bool ProgressionIsPlain(const Layout& layout) {
    const Frame& frame = layout.frame;
    const size_t count = frame.components.size();
    if (!frame.progressive) {
        std::vector<int> seen(count, 0);
        for (const Scan& scan : layout.scans)
            for (int c : scan.components)
                ++seen[c];
        for (int times : seen)
            if (times != 1) return false;
        return true;
    }
    // For each component and coefficient, the lowest bit position coded so far; -1 means no scan
    // has touched it.
    std::vector<std::array<int, 64>> known(count);
    for (auto& bits : known)
        bits.fill(-1);
    for (const Scan& scan : layout.scans) {
        for (int c : scan.components) {
            if (scan.ss > 0 && known[c][0] < 0) return false;
            for (int k = scan.ss; k <= scan.se; ++k) {
                // A first scan must have ah 0, and a refinement must start from the last al. Scans
                // with ah/al of 0/2, 2/1 and 1/0 take an entry from -1 through 2 and 1 to 0.
                const int expected = known[c][k] < 0 ? 0 : known[c][k];
                if (scan.ah != expected) return false;
                known[c][k] = scan.al;
            }
        }
    }
    // An entry still at -1 fails here too, so a coefficient that was never coded also declines the
    // file.
    for (const auto& bits : known)
        for (int bit : bits)
            if (bit != 0) return false;
    return true;
}

// A sequential scan writes every block of an interleaved component's plane
// whole (each block zeroed as it is decoded), and of a component alone in
// its scan those of its own size: the plane needs no zeroing first, which
// would walk the picture's coefficients once more.
bool DecodesWholePlane(const Layout& layout, size_t component) {
    if (layout.frame.progressive) return false;
    const FrameComponent& own = layout.frame.components[component];
    for (const Scan& scan : layout.scans)
        for (int c : scan.components)
            if (static_cast<size_t>(c) == component)
                return scan.components.size() > 1 || (own.planeWidth == own.widthInBlocks &&
                                                      own.planeHeight == own.heightInBlocks);
    return false;
}

bool Overlap(const Scan& a, const Scan& b) {
    // Both ends of a band are inclusive: 1 to 5 and 6 to 63 are independent, while 1 to 5 and 5 to
    // 63 share coefficient 5.
    if (a.se < b.ss || b.se < a.ss) return false;
    for (int c : a.components)
        for (int d : b.components)
            if (c == d) return true;
    return false;
}

// The scans as a graph: each runs once every earlier scan on the same
// coefficients of the same component has finished or, where none of them has
// restart intervals, as soon as they have all started, following them row
// by row (a wave).
class ScanGraph {
public:
    ScanGraph(const Layout& layout, const unsigned char* file, CoefficientImage& image,
              const std::function<bool()>& stop, const RowsReady& rowsReady)
        : m_layout(layout),
          m_file(file),
          m_image(image),
          m_stop(stop),
          m_rowsReady(rowsReady),
          m_unstarted(layout.scans.size()),
          m_unfinished(layout.scans.size()),
          m_progress(layout.scans.size()),
          m_followers(layout.scans.size()),
          m_waves(layout.scans.size()),
          m_inWave(layout.scans.size(), false) {
        const auto& scans = layout.scans;
        for (size_t j = 0; j < scans.size(); ++j) {
            int before = 0;
            bool wave = scans[j].restartInterval == 0;
            for (size_t i = 0; i < j; ++i) {
                if (!Overlap(scans[i], scans[j])) continue;
                m_followers[i].push_back(j);
                m_waves[j].predecessors.push_back(&m_progress[i]);
                wave = wave && scans[i].restartInterval == 0;
                ++before;
            }
            m_unstarted[j].store(before);
            m_unfinished[j].store(before);
            if (before == 0) m_roots.push_back(j);
            m_progress[j].store(0);
            m_inWave[j] = wave && before > 0;
            m_waves[j].progress = &m_progress[j];
            m_waves[j].abandoned = &m_failed;
            if (m_rowsReady) m_waves[j].published = [this] { PublishReadyRows(); };
        }
    }

    CoefficientResult Run() {
        // Only the scans that wait for none: the counts of the others may
        // reach zero meanwhile, where the scan that ends last starts them.
        for (size_t j : m_roots)
            Start(j);
        m_tasks.wait();
        if (m_stopped) return CoefficientResult::Stopped;
        return m_failed ? CoefficientResult::Declined : CoefficientResult::Decoded;
    }

private:
    void Start(size_t scan) {
        m_tasks.run([this, scan] {
            // Wave followers are released from inside the running task, so their predecessors have
            // threads already. fetch_sub returns the old value, so the one caller that sees 1 has
            // removed the last predecessor.
            for (size_t next : m_followers[scan])
                if (m_inWave[next] && m_unstarted[next].fetch_sub(1) == 1) Start(next);
            if (m_failed) return;
            if (m_stop && m_stop()) {
                m_stopped = true;
                m_failed = true;
                return;
            }
            const Scan& header = m_layout.scans[scan];
            const bool decoded =
                header.restartInterval == 0
                    ? DecodeScanInWave(m_layout.frame, header, m_file, m_image, m_waves[scan])
                    : DecodeScan(m_layout.frame, header, m_file, m_image, true);
            if (!decoded) {
                m_failed = true;
                return;
            }
            // A scan with restart intervals publishes no rows on its way.
            m_progress[scan].store(m_layout.frame.mcusHigh, std::memory_order_release);
            if (m_rowsReady) PublishReadyRows();
            for (size_t next : m_followers[scan])
                if (!m_inWave[next] && m_unfinished[next].fetch_sub(1) == 1) Start(next);
        });
    }

    // The rows every scan has passed; told when they are more than told so
    // far (one caller wins each step, so counts never go down).
    void PublishReadyRows() {
        // With scans at MCU rows 12, 7 and 40 this gives 7; one that has not begun keeps it at 0.
        int ready = m_layout.frame.mcusHigh;
        for (const std::atomic<int>& progress : m_progress)
            ready = std::min(ready, progress.load(std::memory_order_acquire));
        // The minimum was taken outside the lock and may be stale by now; a value that is not
        // higher is dropped. The callback runs under the lock, so its calls never overlap.
        std::lock_guard<std::mutex> lock(m_readyLock);
        if (ready <= m_rowsTold) return;
        m_rowsTold = ready;
        m_rowsReady(ready);
    }

    const Layout& m_layout;
    const unsigned char* m_file;
    CoefficientImage& m_image;
    const std::function<bool()>& m_stop;
    const RowsReady& m_rowsReady;
    std::mutex m_readyLock;
    int m_rowsTold = 0;
    std::vector<std::atomic<int>> m_unstarted, m_unfinished, m_progress;
    std::vector<std::vector<size_t>> m_followers;
    std::vector<ScanWave> m_waves;
    std::vector<bool> m_inWave;
    std::vector<size_t> m_roots;
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stopped{false};
    tbb::task_group m_tasks;
};

// Scans without restart intervals on one thread: they take turns every
// kRowsPerTurn MCU rows of the frame, so that each row of coefficients is
// decoded by every scan while it is in the cache, and rowsReady hears of
// the rows as they are done.
constexpr int kRowsPerTurn = 1;

bool TakeTurns(const Layout& layout) {
    return std::all_of(layout.scans.begin(), layout.scans.end(),
                       [](const Scan& scan) { return scan.restartInterval == 0; });
}

CoefficientResult DecodeInTurns(const Layout& layout, const unsigned char* file,
                                CoefficientImage& image, const std::function<bool()>& stop,
                                const RowsReady& rowsReady) {
    std::vector<std::unique_ptr<ScanByRows>> scans;
    for (const Scan& scan : layout.scans) {
        scans.push_back(std::make_unique<ScanByRows>(layout.frame, scan, image));
        if (!scans.back()->Open(file)) return CoefficientResult::Declined;
    }
    const int rows = layout.frame.mcusHigh;
    for (int done = 0; done < rows;) {
        if (stop && stop()) return CoefficientResult::Stopped;
        done = std::min(rows, done + kRowsPerTurn);
        for (const auto& scan : scans)
            if (!scan->DecodeFrameRows(done)) return CoefficientResult::Declined;
        if (rowsReady && done < rows) rowsReady(done);
    }
    for (const auto& scan : scans)
        if (!scan->Finish()) return CoefficientResult::Declined;
    if (rowsReady) rowsReady(rows);
    return CoefficientResult::Decoded;
}

}  // namespace

CoefficientResult DecodeCoefficients(const Layout& layout, const unsigned char* file,
                                     CoefficientImage& image, bool parallel,
                                     const std::function<bool()>& stop,
                                     const RowsReady& rowsReady) {
    if (!ProgressionIsPlain(layout)) return CoefficientResult::Declined;
    image.planes.clear();
    image.planes.resize(layout.frame.components.size());
    for (size_t c = 0; c < image.planes.size(); ++c) {
        const FrameComponent& component = layout.frame.components[c];
        if (!image.planes[c].Allocate(component.planeWidth, component.planeHeight,
                                      !DecodesWholePlane(layout, c)))
            return CoefficientResult::Declined;
    }
    // On one thread, whether asked or because the arena has no other.
    const bool oneThread = !parallel || tbb::this_task_arena::max_concurrency() == 1;
    if (oneThread && TakeTurns(layout))
        return DecodeInTurns(layout, file, image, stop, parallel ? rowsReady : RowsReady{});
    if (parallel) return ScanGraph(layout, file, image, stop, rowsReady).Run();
    for (const Scan& scan : layout.scans) {
        if (stop && stop()) return CoefficientResult::Stopped;
        if (!DecodeScan(layout.frame, scan, file, image, false)) return CoefficientResult::Declined;
    }
    return CoefficientResult::Decoded;
}

}  // namespace korvane::fastdecode
