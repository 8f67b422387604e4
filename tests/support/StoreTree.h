#pragma once

#include "tests/support/FakeS3.h"
#include "tests/support/TestFiles.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// The test store's credentials and region in this process's environment for
// as long as the object lives, so that the programs the test runs inherit
// them (never on a command line); the secret may be replaced by a wrong one.
class StoreEnvironment {
public:
    explicit StoreEnvironment(const FakeS3& store, const std::string& secret = {});
    ~StoreEnvironment();
    StoreEnvironment(const StoreEnvironment&) = delete;
    StoreEnvironment& operator=(const StoreEnvironment&) = delete;
};

// Every file below a local folder, put at prefix + its relative path.
void PutTree(const FakeS3& store, const std::string& root, const std::string& bucket,
             const std::string& prefix);
void PutObject(const FakeS3& store, const std::string& bucket, const std::string& key,
               const Bytes& bytes);

// What a user compares: each object below the prefix by its path below it,
// with its bytes; and a local tree's regular files the same way.
using ObjectImage = std::map<std::string, Bytes>;
ObjectImage ObjectsBelow(const FakeS3& store, const std::string& bucket, const std::string& prefix);
ObjectImage FilesBelow(const std::string& root);
// The keys below the prefix, from the listing alone.
size_t CountObjects(const FakeS3& store, const std::string& bucket, const std::string& prefix);
// When the store last wrote each object below the prefix (the listing's
// LastModified, seconds since the epoch), by its path below it.
std::map<std::string, int64_t> ObjectTimes(const FakeS3& store, const std::string& bucket,
                                           const std::string& prefix);
std::string ObjectDifferences(const ObjectImage& expected, const ObjectImage& actual);

// The store's request log, counted by method ("GET", "PUT", "HEAD").
std::map<std::string, int> RequestCounts(const FakeS3& store);
// The GETs of objects in the store's request log (listings left out).
int ObjectGets(const FakeS3& store);
