#pragma once

namespace korvane {

// Resource and control identifiers of the desktop program. The controls carry
// their identifier as a dynamic property ("controlId") and as their object
// name, so that tests and accessibility tools find them by the same numbers.

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_KORVANE_DIALOG = 102;
inline constexpr int IDD_PREVIEW = 103;
inline constexpr int IDD_FAILURE_LIST = 104;

// Strings and icons.
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDR_MAINFRAME = 128;

// Menu commands.
inline constexpr int IDM_ABOUTBOX = 0x0010;

// Controls of the main dialog.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDC_SOURCE_FOLDER = 1000;
inline constexpr int IDC_BROWSE_SOURCE = 1001;
inline constexpr int IDC_RESULT_FOLDER = 1002;
inline constexpr int IDC_BROWSE_RESULT = 1003;
inline constexpr int IDC_QUALITY = 1004;
inline constexpr int IDC_START = 1005;
inline constexpr int IDC_SIZE = 1006;
inline constexpr int IDC_RESIZE = 1007;
inline constexpr int IDC_PROGRESS = 1008;
inline constexpr int IDC_SUBFOLDERS = 1009;
inline constexpr int IDC_ROTATION = 1010;
// Added beside the template's controls: the progress text, the options
// that show below the template, and the preview.
inline constexpr int IDC_PROGRESS_TEXT = 1011;
inline constexpr int IDC_OPTIONS = 1012;
inline constexpr int IDC_METADATA = 1013;
inline constexpr int IDC_NO_GPS = 1014;
inline constexpr int IDC_NO_ENLARGE = 1015;
inline constexpr int IDC_SKIP_EXISTING = 1016;
inline constexpr int IDC_PREVIEW = 1017;
// The lossless re-coding and progressive results.
inline constexpr int IDC_LOSSLESS = 1018;
inline constexpr int IDC_PROGRESSIVE = 1019;
inline constexpr int IDC_TRIM = 1020;
inline constexpr int IDC_STATIC = -1;

}  // namespace korvane
