// The report writer's line for names and reasons of any bytes: it must stay
// one line of valid JSON, and the name must come back exactly, as text when
// it is UTF-8 and from "path_bytes" when it is not.
#include "batch/FileReport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace korvane;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

std::string FromHex(const std::string& hex) {
    Require(hex.size() % 2 == 0);
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

// Input: one byte for the outcome, two for the name's length, the name, and
// the rest for the reason.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    FileRecord record;
    record.outcome = static_cast<FileOutcome>(data[0] % 4);
    const size_t nameLength = std::min<size_t>(size - 3, data[1] * 256u + data[2]);
    record.path.assign(reinterpret_cast<const char*>(data + 3), nameLength);
    record.reason.assign(reinterpret_cast<const char*>(data + 3 + nameLength),
                         size - 3 - nameLength);
    record.bytesIn = size;
    record.ms = static_cast<int64_t>(nameLength) - 7;

    const std::string line = FileRecordLine(record);
    Require(!line.empty() && line.back() == '\n');
    for (size_t i = 0; i + 1 < line.size(); ++i)
        Require(static_cast<unsigned char>(line[i]) >= 0x20);  // one line, no control bytes

    const nlohmann::json parsed = nlohmann::json::parse(line);  // throws, so aborts, if not JSON
    Require(parsed["outcome"] == OutcomeName(record.outcome));
    const std::string name = parsed.contains("path_bytes")
                                 ? FromHex(parsed["path_bytes"].get<std::string>())
                                 : parsed["path"].get<std::string>();
    Require(name == record.path);
    Require(parsed.contains("reason") == (record.outcome == FileOutcome::Failed));
    Require(parsed["bytes_in"] == record.bytesIn && parsed["ms"] == record.ms);
    return 0;
}
