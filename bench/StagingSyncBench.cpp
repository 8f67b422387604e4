// What the staging file's fsyncs cost: writes COUNT small results through
// CStagingFile into FOLDER, each replacing the file of the same name from
// the previous round, with or without the syncs.
//
//   staging-sync-bench --sync|--no-sync FOLDER [COUNT] [BYTES]
//   hyperfine -w 1 -r 5 'staging-sync-bench --sync F 10000'
//                       'staging-sync-bench --no-sync F 10000'
#include "fileio/StagingFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace korvane;

int main(int argc, char* argv[]) {
    if (argc < 3 ||
        (std::strcmp(argv[1], "--sync") != 0 && std::strcmp(argv[1], "--no-sync") != 0)) {
        std::fprintf(stderr, "usage: %s --sync|--no-sync FOLDER [COUNT] [BYTES]\n", argv[0]);
        return 2;
    }
    CStagingFile::SetSyncEnabled(std::strcmp(argv[1], "--sync") == 0);
    const std::string folder = argv[2];
    const int count = argc > 3 ? std::atoi(argv[3]) : 10000;
    const size_t bytes = argc > 4 ? static_cast<size_t>(std::atol(argv[4])) : 20000;
    const std::vector<unsigned char> content(bytes, 0x5A);
    for (int i = 0; i < count; ++i) {
        CStagingFile staging;
        const std::string dest = folder + "/photo" + std::to_string(i) + ".jpg";
        if (!staging.Create(dest, 0644) ||
            std::fwrite(content.data(), 1, content.size(), staging.Stream()) != content.size() ||
            !staging.Commit()) {
            std::fprintf(stderr, "%s: %s\n", dest.c_str(), staging.Error().c_str());
            return 1;
        }
    }
    return 0;
}
