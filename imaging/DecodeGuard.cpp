#include "imaging/DecodeGuard.h"

#include "imaging/MemoryBudget.h"

#include <jerror.h>

#include <climits>

namespace {

DecodeGuard& GuardOf(j_common_ptr cinfo) {
    return *reinterpret_cast<DecodeGuard*>(cinfo->err);
}

[[noreturn]] void FailWith(j_common_ptr cinfo, const char* reason) {
    DecodeGuard& guard = GuardOf(cinfo);
    std::snprintf(guard.reason, sizeof guard.reason, "%s", reason);
    std::longjmp(guard.jumpBack, 1);
}

[[noreturn]] void JumpBackWithMessage(j_common_ptr cinfo) {
    DecodeGuard& guard = GuardOf(cinfo);
    (*cinfo->err->format_message)(cinfo, guard.reason);
    std::longjmp(guard.jumpBack, 1);
}

void DiscardMessage(j_common_ptr) {}

void WatchWarnings(j_common_ptr cinfo, int level) {
    DecodeGuard& guard = GuardOf(cinfo);
    if (level < 0 && !guard.acceptDamaged) {
        if (const char* reason = DamageReason(cinfo->err->msg_code)) FailWith(cinfo, reason);
    }
    guard.libraryEmitMessage(cinfo, level);  // counts num_warnings as before
}

// Called by the library for every row it delivers and every chunk of input
// it absorbs, so a stop request is seen within a fraction of a second.
void MonitorProgress(j_common_ptr cinfo) {
    DecodeGuard& guard = GuardOf(cinfo);
    if (guard.jobState &&
        guard.jobState->load(std::memory_order_relaxed) == DecodeOptions::kStopRequested)
        FailWith(cinfo, "stopped");
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > guard.maxScans) FailWith(cinfo, "too many scans");
}

uint64_t ResizedSide(uint64_t side, uint64_t longSide, uint64_t limit) {
    return limit * side / longSide;
}

}  // namespace

const char* DamageReason(int messageCode) {
    switch (messageCode) {
        case JWRN_JPEG_EOF:  // the data ends before EOI
            return "truncated";
        case JWRN_HIT_MARKER:       // a marker inside the entropy-coded data
        case JWRN_MUST_RESYNC:      // a restart marker out of sequence
        case JWRN_EXTRANEOUS_DATA:  // bytes between segments where a marker belongs
        case JWRN_HUFF_BAD_CODE:    // a code no table holds
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:  // scans that repeat or skip what came before
        case JWRN_NOT_SEQUENTIAL:
            return "corrupt data";
        default:  // JFIF version, Adobe transform, ICC profile: metadata only
            return nullptr;
    }
}

void DecodeGuard::Prepare(const DecodeOptions& options, jpeg_decompress_struct& cinfo) {
    jpeg_std_error(&err);
    err.error_exit = JumpBackWithMessage;
    err.output_message = DiscardMessage;
    libraryEmitMessage = err.emit_message;
    err.emit_message = WatchWarnings;
    progress.progress_monitor = MonitorProgress;
    budget = options.memoryBudget != 0 ? options.memoryBudget : DefaultMemoryBudget();
    maxScans = options.maxScans;
    acceptDamaged = options.acceptDamaged;
    jobState = options.jobState;
    sizeLimit = options.sizeLimit;
    std::snprintf(reason, sizeof reason, "%s", "decode failed");
    cinfo.err = &err;
}

void DecodeGuard::Attach(jpeg_decompress_struct& cinfo) {
    cinfo.progress = &progress;
    // The library refuses (JERR_NO_BACKING_STORE) rather than exceed this.
    const uint64_t cap = budget > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : budget;
    cinfo.mem->max_memory_to_use = static_cast<long>(cap);
}

bool DecodeGuard::AdmitPicture(const jpeg_decompress_struct& cinfo) {
    if (EstimateDecodeBytes(cinfo, sizeLimit) <= budget) return true;
    std::snprintf(reason, sizeof reason, "%s", kTooLargeReason);
    return false;
}

uint64_t EstimateDecodeBytes(const jpeg_decompress_struct& cinfo, uint32_t sizeLimit) {
    const uint64_t width = cinfo.image_width;
    const uint64_t height = cinfo.image_height;
    uint64_t outWidth = width;
    uint64_t outHeight = height;
    const uint64_t longSide = width > height ? width : height;
    if (sizeLimit != 0 && longSide != 0) {
        outWidth = ResizedSide(width, longSide, sizeLimit);
        outHeight = ResizedSide(height, longSide, sizeLimit);
    }
    uint64_t estimate =
        EstimateDecodeBytes(width, height, cinfo.num_components, false, outWidth, outHeight);
    if (cinfo.progressive_mode || jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo))) {
        // 64 coefficients of 2 bytes per block, at each component's sampling.
        for (int i = 0; i < cinfo.num_components; ++i) {
            const jpeg_component_info& component = cinfo.comp_info[i];
            estimate += static_cast<uint64_t>(component.width_in_blocks) *
                        component.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
        }
    }
    return estimate;
}
