#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Small textual work on an XMP packet carried in an APP1 segment: finding
// the prefixes bound to a namespace, and the pieces of the packet that the
// gain-map container and GPS removal rewrite. No XML parser: only the forms
// XMP writers use (attributes in double or single quotes, simple elements).

constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};

bool IsXmpPayload(const std::vector<unsigned char>& payload);

// Every prefix P with xmlns:P="uri" (or '...') in the text.
std::vector<std::string> PrefixesOf(std::string_view text, std::string_view uri);

// The phone's gain-map description: the hdrgm: parameters or the container
// directory (Google's Container and Item namespaces).
bool DescribesGainMap(const std::vector<unsigned char>& payload);

// The gain-map description, or a phone camera's (GCamera) description of a
// motion photo's video: what the packet says of data behind the picture.
bool DescribesAppendedData(const std::vector<unsigned char>& payload);

// The packet holds a container directory (whose lengths a result must
// keep true).
bool HasContainerDirectory(const std::vector<unsigned char>& payload);

// Item:Length of the directory's items after the first, in its order; false
// when there is no directory, an item without a length, or an Item:Padding
// other than 0 (data this program cannot place).
bool ReadContainerItems(const std::vector<unsigned char>& payload, std::vector<uint64_t>& lengths);

// GCamera:MicroVideoOffset: the video's distance from the file's end.
bool ReadMicroVideoOffset(const std::vector<unsigned char>& payload, uint64_t& offset);
bool SetMicroVideoOffset(std::vector<unsigned char>& payload, uint64_t offset);

// Sets Item:Length of the container directory's items after the first (the
// primary picture) to lengths[0], lengths[1], ... in the directory's order,
// where the item has such a property. False, leaving the payload unchanged,
// when the packet has no directory or would outgrow a segment; the growth
// is taken from the packet's trailing padding where there is some.
bool SetContainerItemLengths(std::vector<unsigned char>& payload,
                             std::span<const uint64_t> lengths);

}  // namespace korvane
