/*
 * Reads and rewrites byte counts in an XMP packet by searching its text, without building an XML
 * tree. The functions that take a payload check the XMP signature before they trust its text.
 * Prefixes are looked up from namespace URIs, and the tags and properties found with them are
 * passed on as positions in the packet. The readers parse the digits at those positions, while the
 * setters turn them into replacements for Rewrite, which changes the payload only if the result
 * still fits a segment. No state is kept between calls.
 */
#include "jpegfile/XmpText.h"

#include "jpegfile/MetadataSegments.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace korvane {

namespace {

constexpr std::string_view kContainerNs = "http://ns.google.com/photos/1.0/container/";
constexpr std::string_view kItemNs = "http://ns.google.com/photos/1.0/container/item/";
constexpr std::string_view kGainMapNs = "http://ns.adobe.com/hdr-gain-map/1.0/";
constexpr std::string_view kCameraNs = "http://ns.google.com/photos/1.0/camera/";

bool IsNameEnd(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '>';
}

// Where a start tag <name ...> begins at or after `from`, the whole name matched.
size_t FindStartTag(std::string_view text, const std::string& name, size_t from) {
    // The character after the name must end it, so a search for an Item tag does not stop at a tag
    // whose longer name merely starts with Item.
    const std::string open = "<" + name;
    for (size_t at = text.find(open, from); at != std::string_view::npos;
         at = text.find(open, at + 1))
        if (at + open.size() < text.size() && IsNameEnd(text[at + open.size()])) return at;
    return std::string_view::npos;
}

// The position and length refer to the text before any replacement is made.
struct Replacement {
    size_t at;
    size_t length;
    std::string text;
};

// The value of the property `name` inside [from, to): an attribute's quoted
// value or a simple element's content.
bool FindPropertyValue(std::string_view text, const std::string& name, size_t from, size_t to,
                       size_t& valueAt, size_t& valueLength) {
    // Matches are found relative to this range and shifted back by from. With from 100,
    // Item:Length= at 10 and its quote at 22, a value of 2048 is reported at 123 with length 4.
    const std::string_view range = text.substr(from, to - from);
    const std::string attribute = name + "=";
    for (size_t at = range.find(attribute); at != std::string_view::npos;
         at = range.find(attribute, at + 1)) {
        // Whitespace must come before the name, or a longer attribute name with the same ending
        // would match.
        if (at > 0 && !std::isspace(static_cast<unsigned char>(range[at - 1]))) continue;
        const size_t quote = at + attribute.size();
        if (quote >= range.size() || (range[quote] != '"' && range[quote] != '\'')) continue;
        const size_t close = range.find(range[quote], quote + 1);
        if (close == std::string_view::npos) return false;
        valueAt = from + quote + 1;
        valueLength = close - quote - 1;
        return true;
    }
    // The element form is tried when no attribute matched. Its start tag must be exactly the name,
    // without attributes of its own.
    const std::string open = "<" + name + ">";
    const size_t at = range.find(open);
    if (at == std::string_view::npos) return false;
    const size_t close = range.find("</" + name + ">", at);
    if (close == std::string_view::npos) return false;
    valueAt = from + at + open.size();
    valueLength = close - at - open.size();
    return true;
}

}  // namespace

bool IsXmpPayload(const std::vector<unsigned char>& payload) {
    return payload.size() >= kXmpSignature.size() &&
           std::memcmp(payload.data(), kXmpSignature.data(), kXmpSignature.size()) == 0;
}

// A packet may bind any prefix to a namespace, and several prefixes to the same one, so callers
// search with each prefix returned. The URI must match in full: the item namespace begins with the
// container namespace, and a partial match would mix up the two.
std::vector<std::string> PrefixesOf(std::string_view text, std::string_view uri) {
    std::vector<std::string> prefixes;
    for (size_t at = text.find("xmlns:"); at != std::string_view::npos;
         at = text.find("xmlns:", at + 1)) {
        const size_t equals = text.find('=', at);
        if (equals == std::string_view::npos || equals + 1 >= text.size()) break;
        const char quote = text[equals + 1];
        if (quote != '"' && quote != '\'') continue;
        const size_t close = text.find(quote, equals + 2);
        if (close == std::string_view::npos) break;
        if (text.substr(equals + 2, close - equals - 2) != uri) continue;
        // Skips the six characters of "xmlns:" and takes what stands before the equals sign.
        // Whitespace ahead of that sign is trimmed below.
        std::string prefix(text.substr(at + 6, equals - at - 6));
        while (!prefix.empty() && std::isspace(static_cast<unsigned char>(prefix.back())))
            prefix.pop_back();
        if (!prefix.empty() &&
            std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end())
            prefixes.push_back(prefix);
    }
    return prefixes;
}

bool DescribesGainMap(const std::vector<unsigned char>& payload) {
    if (!IsXmpPayload(payload)) return false;
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    // A plain search for the URI, so a mention anywhere in the packet is enough. The container
    // search also hits the item namespace, which starts with the same text.
    return text.find(kGainMapNs) != std::string_view::npos ||
           text.find(kContainerNs) != std::string_view::npos;
}

namespace {

// A property's value inside an item: where it stands in the text.
struct ItemField {
    // The position and length mean something only when this is true.
    bool found = false;
    size_t at = 0;
    size_t length = 0;
};

// The items of the container directory after the first (the primary
// picture), in the directory's order: their Item:Length and Item:Padding.
struct DirectoryItems {
    bool found = false;  // the packet has a container directory
    // Both lists run in parallel with one entry per item. A missing property is kept as an entry
    // that is not found, so the indexes still follow the directory's order.
    std::vector<ItemField> lengths;
    std::vector<ItemField> paddings;
};

DirectoryItems FindDirectoryItems(std::string_view text) {
    DirectoryItems items;
    const std::vector<std::string> containers = PrefixesOf(text, kContainerNs);
    const std::vector<std::string> itemPrefixes = PrefixesOf(text, kItemNs);
    // Without a prefix for both namespaces, neither the items nor their properties could be named.
    if (containers.empty() || itemPrefixes.empty()) return items;
    for (const std::string& container : containers) {
        const size_t directory = FindStartTag(text, container + ":Directory", 0);
        if (directory == std::string_view::npos) continue;
        items.found = true;
        size_t end = text.find("</" + container + ":Directory", directory);
        // A directory without an end tag is taken to reach the end of the packet.
        if (end == std::string_view::npos) end = text.size();
        std::vector<size_t> starts;
        // When no tag is left the search returns npos, which is not below end, so the loop stops
        // there.
        for (size_t at = FindStartTag(text, container + ":Item", directory); at < end;
             at = FindStartTag(text, container + ":Item", at + 1))
            starts.push_back(at);
        // Starts at 1 to pass over the primary picture. A directory with a single item thus gives
        // found with empty lists.
        for (size_t k = 1; k < starts.size(); ++k) {
            // An item's range ends where the next item starts, or at the directory's end for the
            // last one, so a missing property is not picked up from its neighbour.
            const size_t to = k + 1 < starts.size() ? starts[k + 1] : end;
            ItemField length;
            ItemField padding;
            for (const std::string& item : itemPrefixes) {
                if (!length.found)
                    length.found = FindPropertyValue(text, item + ":Length", starts[k], to,
                                                     length.at, length.length);
                if (!padding.found)
                    padding.found = FindPropertyValue(text, item + ":Padding", starts[k], to,
                                                      padding.at, padding.length);
            }
            items.lengths.push_back(length);
            items.paddings.push_back(padding);
        }
        break;
    }
    return items;
}

// A decimal number of at most 19 digits, nothing else.
bool ParseCount(std::string_view digits, uint64_t& value) {
    // Nineteen digits reach at most 9999999999999999999, which is below the 64-bit limit of
    // 18446744073709551615, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 19) return false;
    value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The view points into the payload and must not be used after the payload is changed.
std::string_view TextOf(const std::vector<unsigned char>& payload) {
    return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

// The packet with the replacements made, a longer one taking its room from
// the trailing padding where it can; false when it would outgrow a segment.
bool Rewrite(std::vector<unsigned char>& payload, std::vector<Replacement> replacements) {
    const std::string_view text = TextOf(payload);
    std::string rewritten(text);
    // Replacing from the back keeps the positions of the earlier replacements valid when a number
    // changes its length.
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.at > b.at; });
    for (const Replacement& r : replacements)
        rewritten.replace(r.at, r.length, r.text);
    // A longer number takes its room from the packet's padding if it can.
    if (rewritten.size() > text.size()) {
        const size_t trailer = rewritten.rfind("<?xpacket end");
        if (trailer != std::string::npos) {
            size_t padding = 0;
            while (padding < trailer &&
                   std::isspace(static_cast<unsigned char>(rewritten[trailer - padding - 1])))
                ++padding;
            // Removes no more whitespace than the text grew by. When 999 becomes 1000 the packet
            // is one byte longer, and one padding byte ahead of the trailer is dropped to restore
            // its size.
            const size_t take = std::min(padding, rewritten.size() - text.size());
            rewritten.erase(trailer - take, take);
        }
    }
    // Checked before the assignment, so a refused rewrite leaves the payload as it was.
    if (rewritten.size() > kMaxSegmentPayload) return false;
    payload.assign(rewritten.begin(), rewritten.end());
    return true;
}

// GCamera:MicroVideoOffset, where the packet gives it.
bool FindMicroVideoOffset(std::string_view text, ItemField& field) {
    for (const std::string& prefix : PrefixesOf(text, kCameraNs))
        if (FindPropertyValue(text, prefix + ":MicroVideoOffset", 0, text.size(), field.at,
                              field.length))
            return field.found = true;
    return false;
}

}  // namespace

bool DescribesAppendedData(const std::vector<unsigned char>& payload) {
    return DescribesGainMap(payload) ||
           (IsXmpPayload(payload) && TextOf(payload).find(kCameraNs) != std::string_view::npos);
}

bool HasContainerDirectory(const std::vector<unsigned char>& payload) {
    return IsXmpPayload(payload) && FindDirectoryItems(TextOf(payload)).found;
}

// Gives the lengths of the items after the primary picture. On false the list may already hold
// earlier items, so it counts only when the result is true.
bool ReadContainerItems(const std::vector<unsigned char>& payload, std::vector<uint64_t>& lengths) {
    lengths.clear();
    if (!IsXmpPayload(payload)) return false;
    const std::string_view text = TextOf(payload);
    const DirectoryItems items = FindDirectoryItems(text);
    if (!items.found) return false;
    for (size_t k = 0; k < items.lengths.size(); ++k) {
        uint64_t length = 0;
        uint64_t padding = 0;
        if (!items.lengths[k].found ||
            !ParseCount(text.substr(items.lengths[k].at, items.lengths[k].length), length))
            return false;
        // Non-zero padding is refused because the caller gets lengths alone and adds them up to an
        // exact byte count. An item without the property counts as having none.
        if (items.paddings[k].found &&
            (!ParseCount(text.substr(items.paddings[k].at, items.paddings[k].length), padding) ||
             padding != 0))
            return false;
        lengths.push_back(length);
    }
    return true;
}

// The offset is valid only on true, since a failed parse may have changed it already.
bool ReadMicroVideoOffset(const std::vector<unsigned char>& payload, uint64_t& offset) {
    if (!IsXmpPayload(payload)) return false;
    const std::string_view text = TextOf(payload);
    ItemField field;
    return FindMicroVideoOffset(text, field) &&
           ParseCount(text.substr(field.at, field.length), offset);
}

// lengths[0] belongs to the directory's second item, the same order ReadContainerItems returns.
// The shorter of the two lists ends the update, and items without a length property stay
// untouched.
bool SetContainerItemLengths(std::vector<unsigned char>& payload,
                             std::span<const uint64_t> lengths) {
    if (!IsXmpPayload(payload)) return false;
    const DirectoryItems items = FindDirectoryItems(TextOf(payload));
    if (!items.found) return false;
    std::vector<Replacement> replacements;
    for (size_t k = 0; k < items.lengths.size() && k < lengths.size(); ++k)
        if (items.lengths[k].found)
            replacements.push_back(
                {items.lengths[k].at, items.lengths[k].length, std::to_string(lengths[k])});
    return Rewrite(payload, std::move(replacements));
}

// Replaces a value the packet already has and never adds the property: without one it returns
// false and leaves the payload alone.
bool SetMicroVideoOffset(std::vector<unsigned char>& payload, uint64_t offset) {
    if (!IsXmpPayload(payload)) return false;
    ItemField field;
    if (!FindMicroVideoOffset(TextOf(payload), field)) return false;
    return Rewrite(payload, {{field.at, field.length, std::to_string(offset)}});
}

}  // namespace korvane
