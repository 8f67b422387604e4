/*
 * Builds a sample picture tree and takes snapshots of trees, so that a test can tell what a run
 * changed. ImageOf turns a tree into a sorted map of contents and times, and Differences compares
 * two such maps. MakeTree derives names, sizes and times from the picture's index, so the same
 * arguments lay out the same pictures.
 */
#include "tests/support/TreeImage.h"

#include "tests/support/JpegFixtures.h"

#include <fcntl.h>

#include <sys/stat.h>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

TreeImage ImageOf(const std::string& root) {
    TreeImage image;
    ForEachBelow(root, [&](const std::string& name, const fs::directory_entry& entry) {
        if (IsStagingName(name)) return;
        std::error_code error;
        TreeEntry& e = image[name];
        e.isFolder = entry.is_directory(error);
        // Folders keep zero times and no bytes, so a folder's changed modification time does not
        // count as a difference.
        if (e.isFolder) return;
        e.bytes = ReadBytes(entry.path().string());
        struct stat st;
        if (stat(entry.path().c_str(), &st) == 0) {
            e.seconds = st.st_mtim.tv_sec;
            e.nanoseconds = st.st_mtim.tv_nsec;
        }
    });
    return image;
}

// Empty when the images are equal; a file with the same bytes but another modification time is
// reported as differing.
std::string Differences(const TreeImage& expected, const TreeImage& actual) {
    std::string text;
    for (const auto& [name, entry] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end())
            text += " missing:" + name;
        else if (!(found->second == entry))
            text += " differs:" + name;
    }
    for (const auto& [name, entry] : actual)
        if (!expected.count(name)) text += " extra:" + name;
    return text;
}

void SetTime(const std::string& path, long long seconds, long nanoseconds) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                               {static_cast<time_t>(seconds), nanoseconds}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string MakeTree(const TempDir& dir, int photos, int width) {
    const std::string tree = dir / "tree";
    // The empty string is the tree's top. "2023" is not in the list below because
    // create_directories makes it as the parent of a deeper folder.
    const char* folders[] = {"", "2023", "2023/여름 바다", "2024/a b", "2024/deep/deeper"};
    MakeDir(tree);
    for (const char* folder : {"2023/여름 바다", "2024/a b", "2024/deep/deeper", "empty/inner"})
        fs::create_directories(tree + "/" + folder);
    const char* prefixes[] = {"photo ", "IMG_", "사진"};
    const char* suffixes[] = {".jpg", ".JPG", ".jpeg"};
    for (int i = 0; i < photos; ++i) {
        // The index picks prefix and suffix together, and the folder separately: 0 gives "photo
        // 1000.jpg" at the top, 1 gives 2023/IMG_1001.JPG.
        const std::string name = prefixes[i % 3] + std::to_string(1000 + i) + suffixes[i % 3];
        const std::string path = tree + "/" + folders[i % 5] + (i % 5 ? "/" : "") + name;
        // Every seventh one is saved coarsely and compactly: its re-encoding
        // at 80 grows, so its source is kept.
        JpegRecipe recipe;
        recipe.width = width + 8 * (i % 4);
        recipe.height = width * 3 / 4;
        recipe.seed = static_cast<unsigned>(i + 1);
        // Of the default 30 pictures, indexes 3, 10, 17 and 24 get quality 20 and optimized
        // coding.
        recipe.quality = i % 7 == 3 ? 20 : 97;
        recipe.optimize = i % 7 == 3;
        WriteJpeg(path, recipe);
        // Must follow WriteJpeg, as writing the file would reset its time. Pictures lie a day
        // apart, each at a quarter second, so a time cut to whole seconds shows up.
        SetTime(path, 1500000000 + i * 86400, 250000000);
    }
    // These two files keep the time of their writing, so two trees made separately can differ in
    // them.
    WriteText(tree + "/2023/broken.jpg", "not a picture");
    WriteText(tree + "/2023/notes.txt", "not a picture either");
    return tree;
}
