#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

// The records of a --report file, one JSON object a line.
inline std::vector<nlohmann::json> ReadRecords(const std::string& path) {
    std::vector<nlohmann::json> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        records.push_back(nlohmann::json::parse(line));
    return records;
}
