/*
 * Fills a test S3 store from local data and reads it back as maps that a test can compare. The
 * uploads and the reading functions build their own client straight from the store's endpoint,
 * region and keys; the AWS variables serve the programs a test starts. Readers share one paged
 * listing and cut the prefix off the keys, so that a bucket and a local tree line up name by name.
 * Request counts come from the store's log instead.
 */
#include "tests/support/StoreTree.h"

#include "storage/S3Client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>

using namespace korvane::storage;

namespace {

// The destructor unsets exactly these names, so a variable added to the constructor must be added
// here too or it outlives the object.
constexpr const char* kVariables[] = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION",
                                      "AWS_ENDPOINT_URL"};

CS3Client ClientOf(const FakeS3& store) {
    std::string reason;
    S3Settings settings;
    settings.endpoint = *ParseEndpoint(store.Endpoint(), reason);
    settings.region = store.Region();
    auto credentials = std::make_shared<Credentials>();
    credentials->accessKeyId = Secret(store.AccessKey());
    credentials->secretAccessKey = Secret(store.SecretKey());
    return CS3Client(settings, credentials);
}

}  // namespace

// An empty secret selects the store's own key, so a deliberately wrong one has to be non-empty.
// The last argument, 1, makes setenv replace a value that is already there.
StoreEnvironment::StoreEnvironment(const FakeS3& store, const std::string& secret) {
    setenv("AWS_ACCESS_KEY_ID", store.AccessKey().c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", (secret.empty() ? store.SecretKey() : secret).c_str(), 1);
    setenv("AWS_REGION", store.Region().c_str(), 1);
    setenv("AWS_ENDPOINT_URL", store.Endpoint().c_str(), 1);
}

// Unsets the variables without bringing back earlier values, so two of these objects must not
// overlap: the first to go would take the other's settings with it.
StoreEnvironment::~StoreEnvironment() {
    for (const char* name : kVariables)
        unsetenv(name);
}

// A failed ASSERT_TRUE returns from this function only; the calling test is marked as failed but
// runs on.
void PutObject(const FakeS3& store, const std::string& bucket, const std::string& key,
               const Bytes& bytes) {
    CS3Client client = ClientOf(store);
    const S3Status status =
        client.Put(bucket, key,
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {});
    ASSERT_TRUE(status.Ok()) << key << ": " << status.reason;
}

// The key is a plain concatenation, so a prefix meant as a folder needs its own trailing slash:
// with "in/", root/a/b.jpg is put at in/a/b.jpg. Folders are skipped, so an empty one leaves no
// object. The first failed upload ends the loop, with the earlier objects already stored.
void PutTree(const FakeS3& store, const std::string& root, const std::string& bucket,
             const std::string& prefix) {
    CS3Client client = ClientOf(store);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const Bytes bytes = ReadBytes(entry.path());
        const std::string key =
            prefix + std::filesystem::relative(entry.path(), root).generic_string();
        const S3Status status = client.Put(
            bucket, key,
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {});
        ASSERT_TRUE(status.Ok()) << key << ": " << status.reason;
    }
}

namespace {

// Every object below the prefix, in the listing's order, one page at a time.
void ForEachObject(CS3Client& client, const std::string& bucket, const std::string& prefix,
                   const std::function<void(const S3ObjectEntry&)>& visit) {
    std::string token;
    // The test comes last because an empty token both asks for the first page and marks the end of
    // the listing.
    do {
        S3ListPage page;
        const S3Status listed = client.ListPage(bucket, prefix, token, 1000, page);
        EXPECT_TRUE(listed.Ok()) << listed.reason;
        // EXPECT_TRUE records a failure without leaving, so this return ends the paging; the
        // caller keeps what earlier pages gave it.
        if (!listed.Ok()) return;
        for (const S3ObjectEntry& object : page.objects)
            visit(object);
        token = page.nextToken;
    } while (!token.empty());
}

}  // namespace

// Sends one GET per listed object to the same store whose log RequestCounts and ObjectGets read,
// so a test that checks those counts should take them first.
ObjectImage ObjectsBelow(const FakeS3& store, const std::string& bucket,
                         const std::string& prefix) {
    CS3Client client = ClientOf(store);
    ObjectImage image;
    ForEachObject(client, bucket, prefix, [&](const S3ObjectEntry& object) {
        std::string body;
        S3ObjectHead head;
        const S3Status got = client.Get(bucket, object.key, body, head);
        EXPECT_TRUE(got.Ok()) << object.key << ": " << got.reason;
        // Listed keys start with the prefix, so dropping its length leaves the path below it:
        // out/a/b.jpg under "out/" becomes a/b.jpg. The entry is made even when the GET failed,
        // which the line above has recorded.
        image[object.key.substr(prefix.size())] = Bytes(body.begin(), body.end());
    });
    return image;
}

size_t CountObjects(const FakeS3& store, const std::string& bucket, const std::string& prefix) {
    CS3Client client = ClientOf(store);
    size_t count = 0;
    ForEachObject(client, bucket, prefix, [&](const S3ObjectEntry&) { ++count; });
    return count;
}

std::map<std::string, int64_t> ObjectTimes(const FakeS3& store, const std::string& bucket,
                                           const std::string& prefix) {
    CS3Client client = ClientOf(store);
    std::map<std::string, int64_t> times;
    ForEachObject(client, bucket, prefix, [&](const S3ObjectEntry& object) {
        times[object.key.substr(prefix.size())] = object.modified;
    });
    return times;
}

// generic_string separates with '/', as the keys do, so the result compares directly with that of
// ObjectsBelow. Folders are left out because the store has no entry for them after PutTree.
ObjectImage FilesBelow(const std::string& root) {
    ObjectImage image;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            image[std::filesystem::relative(entry.path(), root).generic_string()] =
                ReadBytes(entry.path());
    return image;
}

// Empty when the images match. The first pass finds missing and differing names, the second the
// extra ones: expected {a, b} against actual {b, c}, with b equal, gives "missing: a" and then
// "unexpected: c".
std::string ObjectDifferences(const ObjectImage& expected, const ObjectImage& actual) {
    std::string text;
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end())
            text += "missing: " + name + "\n";
        else if (found->second != bytes)
            text += "differs: " + name + "\n";
    }
    for (const auto& [name, bytes] : actual)
        if (!expected.count(name)) text += "unexpected: " + name + "\n";
    return text;
}

// A method that was not used has no entry, rather than an entry of 0.
std::map<std::string, int> RequestCounts(const FakeS3& store) {
    std::map<std::string, int> counts;
    for (const std::string& line : store.RequestLog())
        ++counts[nlohmann::json::parse(line)["method"].get<std::string>()];
    return counts;
}

// A listing is a GET as well; the list-type= parameter in its query tells it from the GET of an
// object.
int ObjectGets(const FakeS3& store) {
    int gets = 0;
    for (const std::string& line : store.RequestLog()) {
        const nlohmann::json request = nlohmann::json::parse(line);
        if (request["method"] == "GET" &&
            request["query"].get<std::string>().find("list-type=") == std::string::npos)
            ++gets;
    }
    return gets;
}
