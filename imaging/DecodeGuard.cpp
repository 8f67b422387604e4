#include "imaging/DecodeGuard.h"

#include "i18n/Messages.h"
#include "imaging/LibJpegMessages.h"
#include "imaging/MemoryBudget.h"

#include <chrono>
#include <climits>

namespace korvane {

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
    const int code = cinfo->err->msg_code;
    guard.outOfMemory = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE;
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

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Called by the library for every row it delivers and every chunk of input
// it absorbs, so a stop request is seen within a fraction of a second.
void MonitorProgress(j_common_ptr cinfo) {
    DecodeGuard& guard = GuardOf(cinfo);
    if (guard.jobState &&
        guard.jobState->load(std::memory_order_relaxed) == DecodeOptions::kStopRequested) {
        const int64_t now = SteadyNowNs();
        if (guard.stopSeenAt == 0) guard.stopSeenAt = now;
        if (now - guard.stopSeenAt >= guard.stopGraceNs) {
            guard.stopped = true;
            FailWith(cinfo, StoppedReason());
        }
    }
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > guard.maxScans) FailWith(cinfo, TooManyScansReason());
}

}  // namespace

const char* TooManyScansReason() {
    return Tr("스캔이 너무 많음");
}

const char* StoppedReason() {
    return Tr("중지됨");
}

const char* DamageReason(int messageCode) {
    switch (messageCode) {
        case JWRN_JPEG_EOF:  // the data ends before EOI
            return Tr("파일이 중간에 끊김");
        case JWRN_HIT_MARKER:       // a marker inside the entropy-coded data
        case JWRN_MUST_RESYNC:      // a restart marker out of sequence
        case JWRN_EXTRANEOUS_DATA:  // bytes between segments where a marker belongs
        case JWRN_HUFF_BAD_CODE:    // a code no table holds
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:  // scans that repeat or skip what came before
        case JWRN_NOT_SEQUENTIAL:
            return Tr("손상된 데이터");
        default:  // JFIF version, Adobe transform, ICC profile: metadata only
            return nullptr;
    }
}

void DecodeGuard::Prepare(const DecodeOptions& options, jpeg_decompress_struct& cinfo) {
    jpeg_std_error(&err);
    err.format_message = libjpeg::FormatMessageInUserLanguage;  // by code, not English text
    err.error_exit = JumpBackWithMessage;
    err.output_message = DiscardMessage;
    libraryEmitMessage = err.emit_message;
    err.emit_message = WatchWarnings;
    progress.progress_monitor = MonitorProgress;
    memoryCap = options.memoryBudget != 0 ? options.memoryBudget : DefaultMemoryBudget();
    maxScans = options.maxScans;
    acceptDamaged = options.acceptDamaged;
    jobState = options.jobState;
    stopSeenAt = 0;
    stopGraceNs = static_cast<int64_t>(options.stopGraceMs) * 1'000'000;
    stopped = false;
    outOfMemory = false;
    reason[0] = '\0';
    cinfo.err = &err;
}

void DecodeGuard::Attach(jpeg_decompress_struct& cinfo) {
    cinfo.progress = &progress;
    // The library refuses (JERR_NO_BACKING_STORE) rather than exceed this.
    const uint64_t cap = memoryCap > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : memoryCap;
    cinfo.mem->max_memory_to_use = static_cast<long>(cap);
}

uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.progressive_mode && !jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo)))
        return 0;
    uint64_t bytes = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& component = cinfo.comp_info[i];
        bytes += static_cast<uint64_t>(component.width_in_blocks) * component.height_in_blocks *
                 DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

}  // namespace korvane
