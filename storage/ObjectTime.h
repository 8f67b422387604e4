#pragma once

#include <cstdint>
#include <string_view>

namespace korvane::storage {

// When a store last wrote an object, in whole seconds since the epoch, as
// its two forms give it: a listing's ISO 8601 time in UTC
// ("2027-01-02T23:24:14.000Z", the fraction ignored) and a response's
// Last-Modified header, an HTTP date ("Sat, 02 Jan 2027 23:24:14 GMT").
// Both are read without the locale. -1 for anything else.
int64_t ParseIsoTime(std::string_view text);
int64_t ParseHttpDate(std::string_view text);

}  // namespace korvane::storage
