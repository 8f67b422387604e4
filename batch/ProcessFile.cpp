#include "batch/BatchEngine.h"
bool CBatchEngine::ProcessFile(const std::string&, const std::string&, const std::string&) { return false; }
