/*
 * Wraps OpenSSL's one-call SHA-256 and HMAC, and writes the raw 32-byte digests as text. The
 * digest functions return bytes, which a caller passes to Hex or Base64, or through AsText as the
 * key or data of a further HMAC.
 */
#include "storage/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace korvane::storage {

Sha256Digest Sha256(std::string_view data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

Sha256Digest HmacSha256(std::string_view key, std::string_view data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(), &length);
    return digest;
}

std::string Hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const uint8_t byte : digest) {
        // The high half of the byte comes first: 0xA7 gives 10 and 7, so "a7".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

std::string Base64(const Sha256Digest& digest) {
    // 32 bytes give 44 characters and the terminator EVP_EncodeBlock writes.
    std::string text(45, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest.data(),
                                       static_cast<int>(digest.size()));
    // EVP_EncodeBlock's count leaves out the terminator, so this cuts the 45 characters to 44.
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace korvane::storage
