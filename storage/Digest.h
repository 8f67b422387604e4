#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::storage {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);
Sha256Digest HmacSha256(std::string_view key, std::string_view data);

// Lower-case hexadecimal, as the signature and the payload hash are sent.
std::string Hex(const Sha256Digest& digest);
// Standard base64 with padding, as the checksum header carries a digest.
std::string Base64(const Sha256Digest& digest);

inline std::string_view AsText(const Sha256Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace korvane::storage
