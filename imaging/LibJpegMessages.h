#pragma once

// The JPEG library's fatal messages in the user's language, found by their
// message code rather than their English text.

#include "imaging/LibJpegGlue.h"

#include <string>

namespace korvane::libjpeg {

// The catalogue id (Korean) of an error code; null for a code without one.
// Each id takes the parameters of the library's own text, in its order.
const char* MessageId(int code);

// The message of err's current code with its parameters, translated; a code
// without an id gets a sentence that gives its number.
std::string MessageText(const jpeg_error_mgr& err);

// For the error manager's format_message: MessageText into the library's
// buffer of JMSG_LENGTH_MAX bytes.
void FormatMessageInUserLanguage(j_common_ptr cinfo, char* buffer);

}  // namespace korvane::libjpeg
