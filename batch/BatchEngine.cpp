#include "batch/BatchEngine.h"
CBatchEngine::CBatchEngine() = default;
void CBatchEngine::RunBatch() {}
int CBatchEngine::CountJpegFiles(const std::string&) { return 0; }
void CBatchEngine::ProcessFolder(const std::string&, const std::string&, const std::string&, int&) {}
