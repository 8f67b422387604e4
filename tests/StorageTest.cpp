/*
 * Exercises the S3 side of the program: signing, endpoints, credentials, object times, addresses,
 * the client, paged listings and the marks on finished results. Parsing and lookup rules are
 * tables of cases run without a store. The client tests start a FakeS3, wrap it in a StoreClient
 * that signs with the store's own keys and records waits, and then put objects before reading or
 * listing them. Signatures and object access are also compared with botocore and the AWS command
 * line as independent references.
 */
#include "storage/Credentials.h"
#include "storage/Digest.h"
#include "storage/ObjectTime.h"
#include "storage/S3Client.h"
#include "storage/S3Listing.h"
#include "storage/S3Location.h"
#include "storage/S3Results.h"
#include "storage/SigV4.h"
#include "tests/support/FakeS3.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <clocale>
#include <map>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvane::storage;

namespace {

// An empty token stands for long-term keys without a session. The result is shared and const, so
// nobody holding it can change it.
std::shared_ptr<const Credentials> MakeCredentials(const std::string& id, const std::string& secret,
                                                   const std::string& token = {}) {
    auto credentials = std::make_shared<Credentials>();
    credentials->accessKeyId = Secret(id);
    credentials->secretAccessKey = Secret(secret);
    credentials->sessionToken = Secret(token);
    return credentials;
}

// A client of the test store whose waits between tries are counted, not slept.
struct StoreClient {
    // An empty secret means the store's own, so only a test of refusals passes one. The sleeper
    // captures this object's address, so a StoreClient must stay where it was built: after a copy
    // or move the waits would still go to the old object.
    explicit StoreClient(const FakeS3& store, const std::string& secret = {})
        : client(Settings(store),
                 MakeCredentials(store.AccessKey(), secret.empty() ? store.SecretKey() : secret)) {
        client.SetSleeper([this](std::chrono::milliseconds wait) { waits.push_back(wait); });
    }
    // Static because it is called while the client member is still being constructed, before the
    // object is complete.
    static S3Settings Settings(const FakeS3& store) {
        std::string reason;
        S3Settings settings;
        settings.endpoint = *ParseEndpoint(store.Endpoint(), reason);
        settings.region = store.Region();
        return settings;
    }
    CS3Client client;
    // One entry for each pause between tries, in order; a request that succeeds at once adds none.
    std::vector<std::chrono::milliseconds> waits;
};

// A repeatable body of binary bytes. For seed 1 it starts 7, 138, 18 (269 mod 251). It repeats
// every 251 bytes, so a block lost or moved by a round size such as 4096 shows as a mismatch. It
// contains zero bytes too, so code that stops at the first zero would be caught.
std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7) % 251);
    return bytes;
}

}  // namespace

// Our signer against botocore's on requests whose canonical forms differ in
// every way that matters: encoded paths, queries that sort and encode,
// headers with runs of spaces, a session token.
TEST(SigV4Test, SignaturesAreBotocores) {
    struct Case {
        const char* name;
        std::string method, key;
        std::vector<std::pair<std::string, std::string>> query, headers;
        std::string body, token;
    };
    const std::vector<Case> cases = {
        {"plain get", "GET", "2024/01-02/IMG_0001.jpg", {}, {}, "", ""},
        {"key to encode", "GET", "trip/a b+c%d/사진 (1).jpg", {}, {}, "", ""},
        {"listing",
         "GET",
         "",
         {{"list-type", "2"},
          {"prefix", "2024/a b"},
          {"max-keys", "3"},
          {"continuation-token", "x/y=z&w"},
          {"encoding-type", "url"}},
         {},
         "",
         ""},
        {"put with metadata",
         "PUT",
         "out/IMG.jpg",
         {},
         {{"X-Amz-Meta-Korvane-Source-Etag", "\"abc\""}, {"x-amz-checksum-sha256", "q  r   s"}},
         "some bytes",
         ""},
        {"session token", "HEAD", "k", {}, {}, "", "FQoGZXIvYXdzE//token+/="},
    };
    // Both signers get the same fixed moment, since the date is part of what is signed; reading
    // the clock on each side could give two different signatures.
    const std::time_t when = 1798810200;  // 2027-01-02 ...
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestToSign request;
        request.method = c.method;
        request.host = "127.0.0.1:9000";
        // Without a key the request addresses the bucket itself, as a listing does, and the path
        // must not end in a slash, because the path is signed as it stands.
        request.encodedPath = "/bucket" + (c.key.empty() ? "" : "/" + UriEncode(c.key, true));
        request.query = c.query;
        request.headers = c.headers;
        // A request without a body still carries a hash, that of zero bytes.
        request.payloadSha256Hex = Hex(Sha256(c.body));
        const auto credentials =
            MakeCredentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", c.token);
        const SignedRequest ours = SignRequest(request, *credentials, "eu-test-1", when);

        nlohmann::json input;
        input["method"] = c.method;
        const std::string query = CanonicalQuery(c.query);
        // The address is built from our own encoded path and query, so botocore signs the very
        // request the client would send.
        input["url"] = request.encodedPath + (query.empty() ? "" : "?" + query);
        input["headers"]["host"] = request.host;
        for (const auto& [name, value] : c.headers)
            input["headers"][name] = value;
        input["payload_sha256"] = request.payloadSha256Hex;
        input["amz_date"] = AmzDate(when);
        input["region"] = "eu-test-1";
        input["access_key"] = "AKIDEXAMPLE";
        input["secret_key"] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
        input["session_token"] = c.token;
        TempDir dir;
        WriteText(dir / "request.json", input.dump());
        const ProgramResult botocore = RunProgram(
            {"/usr/bin/python3", KORVANE_SOURCE_DIR "/tests/fake-s3/sign_with_botocore.py",
             dir / "request.json"});
        // Fatal, because a script that failed has printed no signature worth comparing.
        ASSERT_EQ(botocore.status, 0) << botocore.err;
        // The signer appends the authorization header last, and the comparison below takes it by
        // that position.
        ASSERT_EQ(ours.headers.back().first, "authorization");
        // The script prints the header as one line, hence the added newline.
        EXPECT_EQ(ours.headers.back().second + "\n", botocore.out);
    }
}

TEST(S3EndpointTest, PlainHttpOnlyToLoopbackUnlessAllowed) {
    struct Case {
        const char* url;
        bool parses, allowed, allowedWithFlag;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9000", true, true, true},
        {"http://127.8.9.10", true, true, true},
        {"http://localhost:9000/", true, true, true},
        {"http://[::1]:9000", true, true, true},
        {"http://10.0.0.5:9000", true, false, true},
        {"http://store.example", true, false, true},
        {"https://store.example", true, true, true},
        {"ftp://store.example", false, false, false},
        {"http://user@store.example", false, false, false},
        {"http://store.example/path", false, false, false},
        {"store.example", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string reason;
        const auto endpoint = ParseEndpoint(c.url, reason);
        ASSERT_EQ(endpoint.has_value(), c.parses) << reason;
        if (!endpoint) continue;
        EXPECT_EQ(EndpointAllowed(*endpoint, false, reason), c.allowed);
        EXPECT_EQ(EndpointAllowed(*endpoint, true, reason), c.allowedWithFlag);
    }
}

TEST(CredentialsTest, FromTheEnvironmentThenTheProfileAndNeverInAReason) {
    TempDir home;
    MakeDir(home / ".aws");
    // Three profiles for the cases: a default pair, a work pair with a token, written without
    // spaces round the equals sign, and one that has an id but no secret.
    WriteText(
        home / ".aws/credentials",
        "[default]\naws_access_key_id = AKFILEDEFAULT\naws_secret_access_key = s3cr3tdefault\n"
        "[work]\naws_access_key_id=AKFILEWORK\naws_secret_access_key=s3cr3twork\n"
        "aws_session_token = t0ken\n[broken]\naws_access_key_id = AKONLY\n");
    // The config file spells the section "profile work" where the credentials file says just
    // "work", so the lookup has to handle both forms.
    WriteText(home / ".aws/config", "[default]\nregion = eu-one\n[profile work]\nregion=eu-two\n");
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        const char* id;  // nullptr: no credentials
        const char* secret;
        const char* token;
        const char* region;
    };
    // Half a pair in the environment is a failure, not a reason to fall back to the default
    // profile: mixing sources could sign with keys the user didn't mean. The region is found on
    // its own, so that case still gets eu-one, while a profile with no config section ends at
    // us-east-1.
    const Case cases[] = {
        {"environment first",
         {{"AWS_ACCESS_KEY_ID", "AKENV"},
          {"AWS_SECRET_ACCESS_KEY", "envsecret"},
          {"AWS_REGION", "eu-env"}},
         "AKENV",
         "envsecret",
         "",
         "eu-env"},
        {"default profile", {}, "AKFILEDEFAULT", "s3cr3tdefault", "", "eu-one"},
        {"named profile", {{"AWS_PROFILE", "work"}}, "AKFILEWORK", "s3cr3twork", "t0ken", "eu-two"},
        {"default region variable",
         {{"AWS_DEFAULT_REGION", "eu-dflt"}},
         "AKFILEDEFAULT",
         "s3cr3tdefault",
         "",
         "eu-dflt"},
        {"half a pair", {{"AWS_SECRET_ACCESS_KEY", "lonelysecret"}}, nullptr, "", "", "eu-one"},
        {"profile without a secret", {{"AWS_PROFILE", "broken"}}, nullptr, "", "", "us-east-1"},
        {"no such profile", {{"AWS_PROFILE", "none"}}, nullptr, "", "", "us-east-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CredentialSources sources;
        sources.home = home.path();
        // Lookups go to the case's own map, with nullopt for an unset variable, so AWS settings of
        // the machine running the tests can't change the outcome.
        sources.environment = [&](const char* name) -> std::optional<std::string> {
            auto it = c.environment.find(name);
            if (it == c.environment.end()) return std::nullopt;
            return it->second;
        };
        std::string reason;
        const auto credentials = LoadCredentials(sources, reason);
        // Checked ahead of the branch below because a region is expected even where no credentials
        // are found.
        EXPECT_EQ(ResolveRegion(sources), c.region);
        if (!c.id) {
            EXPECT_FALSE(credentials);
            EXPECT_FALSE(reason.empty());
            // The shortened entries match the start of several values at once: "s3cr3t" covers the
            // secrets of both profiles and "AKFILE" both of their ids.
            for (const char* secret : {"lonelysecret", "s3cr3t", "AKONLY", "AKFILE"})
                EXPECT_EQ(reason.find(secret), std::string::npos) << reason;
            continue;
        }
        ASSERT_TRUE(credentials) << reason;
        EXPECT_EQ(credentials->accessKeyId.Reveal(), c.id);
        EXPECT_EQ(credentials->secretAccessKey.Reveal(), c.secret);
        EXPECT_EQ(credentials->sessionToken.Reveal(), c.token);
    }
}

TEST(S3ClientTest, WhatIsPutComesBackWithItsMetadata) {
    FakeS3 store;
    StoreClient s3(store);
    const std::string body = Pattern(300000, 1);
    const std::map<std::string, std::string> metadata = {{"korvane-source-etag", "\"0123\""},
                                                         {"korvane-settings", "q80"}};
    // The key holds slashes, a space, a plus sign and Korean letters, so put, head and get must
    // all encode it the same way or the later calls would miss the object.
    S3Status status = s3.client.Put("photos", "2024/01-02/사진 1+2.jpg", body, metadata);
    ASSERT_TRUE(status.Ok()) << status.reason;

    S3ObjectHead head;
    status = s3.client.Head("photos", "2024/01-02/사진 1+2.jpg", head);
    ASSERT_TRUE(status.Ok()) << status.reason;
    EXPECT_EQ(head.size, body.size());
    EXPECT_EQ(head.metadata, metadata);

    std::string got;
    // Get fills both the body and the head, so one request is enough to have an object and its
    // metadata.
    status = s3.client.Get("photos", "2024/01-02/사진 1+2.jpg", got, head);
    ASSERT_TRUE(status.Ok()) << status.reason;
    EXPECT_EQ(got, body);
    // A first try that failed and was quietly repeated would otherwise go unnoticed.
    EXPECT_EQ(status.attempts, 1);

    // A missing object has an outcome of its own, so callers can tell it from a refusal or a
    // fault.
    status = s3.client.Head("photos", "2024/01-02/none.jpg", head);
    EXPECT_EQ(status.outcome, S3Outcome::NotFound);
}

TEST(S3ClientTest, ListingPagesThroughEveryKeyOnce) {
    FakeS3::Options options;
    // The store gives at most three keys a page although the client asks for 1000, which forces
    // the continuation token into use.
    options.pageSize = 3;
    FakeS3 store(options);
    StoreClient s3(store);
    // "a b", "a+b" and "a%20b" are three separate keys that would fall together if a name were
    // decoded once too often, and "&<>" has to survive the XML of the answer. The key under other/
    // must not be listed at all.
    std::vector<std::string> keys = {"lib/a b.jpg",  "lib/a+b.jpg",   "lib/a%20b.jpg",
                                     "lib/사진.jpg", "lib/x/y/z.jpg", "lib/&<>.jpg",
                                     "other/no.jpg"};
    for (int i = 0; i < 5; ++i)
        keys.push_back("lib/n" + std::to_string(i) + ".jpg");
    // Each body is its own key, so the listed size can be checked against the key's length in
    // bytes.
    for (const auto& key : keys)
        ASSERT_TRUE(s3.client.Put("photos", key, key, {}).Ok());

    std::vector<std::string> listed;
    std::string token;
    int pages = 0;
    // An empty token asks for the first page and an empty one coming back marks the last. The
    // limit of 100 keeps a token that never runs out from hanging the test.
    do {
        S3ListPage page;
        const S3Status status = s3.client.ListPage("photos", "lib/", token, 1000, page);
        ASSERT_TRUE(status.Ok()) << status.reason;
        EXPECT_LE(page.objects.size(), 3u);
        for (const auto& object : page.objects) {
            listed.push_back(object.key);
            EXPECT_EQ(object.size, object.key.size());
        }
        token = page.nextToken;
        ++pages;
    } while (!token.empty() && pages < 100);
    std::vector<std::string> expected;
    for (const auto& key : keys)
        if (key.rfind("lib/", 0) == 0) expected.push_back(key);
    // The store lists in byte order, and std::string compares its characters as unsigned bytes, so
    // the Korean key sorts to the same place in both.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    // Eleven keys lie under the prefix, in pages of 3, 3, 3 and 2.
    EXPECT_EQ(pages, 4);
}

TEST(S3ClientTest, AWrongSecretIsRefusedAtOnce) {
    FakeS3 store;
    StoreClient s3(store, "not-the-secret");
    const S3Status status = s3.client.Put("photos", "k.jpg", "bytes", {});
    EXPECT_EQ(status.outcome, S3Outcome::Refused);
    EXPECT_EQ(status.httpStatus, 403);
    EXPECT_EQ(status.code, "SignatureDoesNotMatch");
    // Trying again with the same secret can't succeed, so a refusal ends the request on its first
    // try.
    EXPECT_EQ(status.attempts, 1);
    // Neither the right secret nor the wrong one may reach a message that could end up in a log.
    EXPECT_EQ(status.reason.find(store.SecretKey()), std::string::npos);
    EXPECT_EQ(status.reason.find("not-the-secret"), std::string::npos);
}

// Each fault of the store's table, served a few times: the client tries
// again with growing waits and then succeeds, or gives up as transient when
// the fault outlasts its tries; a refusal is never tried again.
TEST(S3ClientTest, FaultsAreTriedAgainWithinBounds) {
    struct Case {
        const char* fault;
        const char* method;
        // How many matching requests the store spoils before it answers properly.
        int times;
        S3Outcome outcome;
        // Counts the first try too, so two faults followed by success make 3. A fault served 100
        // times outlasts the client, which stops at 6.
        int attempts;
    };
    const Case cases[] = {
        {"slowdown", "GET", 2, S3Outcome::Ok, 3},
        {"error500", "PUT", 1, S3Outcome::Ok, 2},
        {"reset", "GET", 1, S3Outcome::Ok, 2},
        {"truncate", "GET", 2, S3Outcome::Ok, 3},
        {"slowdown", "PUT", 100, S3Outcome::Transient, 6},
        {"signature", "GET", 1, S3Outcome::Refused, 1},
    };
    const std::string body = Pattern(200000, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " on " + c.method);
        FakeS3 store;
        StoreClient s3(store);
        // Done before the fault is set, so the GET cases have an object to read and this put uses
        // up none of the PUT faults.
        ASSERT_TRUE(s3.client.Put("photos", "k.jpg", body, {}).Ok());
        store.SetFaults(
            nlohmann::json::array(
                {{{"method", c.method}, {"key", "k.jpg"}, {"fault", c.fault}, {"times", c.times}}})
                .dump());
        S3Status status;
        if (std::string(c.method) == "PUT") {
            status = s3.client.Put("photos", "k.jpg", body, {});
        } else {
            std::string got;
            S3ObjectHead head;
            status = s3.client.Get("photos", "k.jpg", got, head);
            if (status.Ok()) {
                // For the truncated answers this shows that bytes from a broken try are not left
                // in front of the complete body.
                EXPECT_EQ(got, body);
            }
        }
        EXPECT_EQ(status.outcome, c.outcome) << status.reason;
        EXPECT_EQ(status.attempts, c.attempts);
        // One pause lies between each two tries, with none after the last.
        EXPECT_EQ(s3.waits.size(), static_cast<size_t>(c.attempts - 1));
        // Only the upper bounds are checked, which leaves the client free to wait less. They
        // double from 200 ms: the five waits of the longest case may reach 200, 400, 800, 1600 and
        // 3200, and the cap of 5000 would first matter for a sixth.
        for (size_t i = 0; i < s3.waits.size(); ++i)
            EXPECT_LE(s3.waits[i].count(), std::min<int64_t>(5000, 200 << i));
    }
}

// Debian's AWS command line reads what we wrote and writes what we read,
// against the same store and its signature checks.
TEST(S3ClientTest, TheAwsCommandLineReadsAndWritesTheSameObjects) {
    if (!FileExists("/usr/bin/aws")) GTEST_SKIP() << "awscli is not installed";
    FakeS3 store;
    StoreClient s3(store);
    TempDir dir;
    // The high threshold makes the tool send a file as one plain put instead of a multipart
    // upload.
    WriteText(dir / "config", "[default]\ns3 =\n  multipart_threshold = 1GB\n");
    const std::string ours = Pattern(120000, 5);
    ASSERT_TRUE(s3.client.Put("photos", "ours/a b.jpg", ours, {}).Ok());
    const std::string env = "/usr/bin/env";
    // Running under env -i clears the inherited environment, and HOME and the config file point
    // into the temporary folder, so the user's own profiles and keys play no part.
    const std::vector<std::string> aws = {env,
                                          "-i",
                                          "PATH=/usr/bin:/bin",
                                          "HOME=" + dir.path(),
                                          "AWS_CONFIG_FILE=" + (dir / "config"),
                                          "AWS_ACCESS_KEY_ID=" + store.AccessKey(),
                                          "AWS_SECRET_ACCESS_KEY=" + store.SecretKey(),
                                          "AWS_DEFAULT_REGION=" + store.Region(),
                                          "/usr/bin/aws",
                                          "--endpoint-url",
                                          store.Endpoint(),
                                          "s3",
                                          "cp"};
    // Copies the common arguments and adds the source and destination, so each call starts from
    // the same command.
    auto run = [&](std::vector<std::string> tail) {
        std::vector<std::string> args = aws;
        args.insert(args.end(), tail.begin(), tail.end());
        return RunProgram(args);
    };
    ProgramResult result = run({"s3://photos/ours/a b.jpg", dir / "got.jpg"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Compares bytes, so this direction shows that another client accepts our put and reads it
    // back unchanged.
    EXPECT_EQ(ReadBytes(dir / "got.jpg"), Bytes(ours.begin(), ours.end()));

    const std::string theirs = Pattern(90000, 9);
    WriteText(dir / "theirs.jpg", theirs);
    result = run({dir / "theirs.jpg", "s3://photos/theirs/사진.jpg"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string got;
    S3ObjectHead head;
    ASSERT_TRUE(s3.client.Get("photos", "theirs/사진.jpg", got, head).Ok());
    EXPECT_EQ(got, theirs);
}

// A store's two spellings of an object's time, which a local result carries:
// the same second either way, read the same under any locale; anything that
// is not such a time is unknown (-1), never a wrong second.
TEST(ObjectTimeTest, ListingsAndHeadersGiveTheSameSecond) {
    // Both spellings of a row must give the same answer. Fractions of a second are dropped (08.5
    // gives ...648), and that row lies just past the signed 32-bit range. The refused rows include
    // 29 February of a common year, hour 24, a point with no digits after it, and a zone other
    // than Z or GMT.
    const struct {
        const char* iso;
        const char* http;
        int64_t seconds;
    } times[] = {
        {"2027-01-02T23:24:14.000Z", "Sat, 02 Jan 2027 23:24:14 GMT", 1798932254},
        {"2024-02-29T00:00:00Z", "Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
        {"1970-01-01T00:00:00.123456Z", "Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"2038-01-19T03:14:08.5Z", "Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},
        {"2023-02-29T10:00:00.000Z", "Wed, 29 Feb 2023 10:00:00 GMT", -1},
        {"2027-13-02T23:24:14.000Z", "Sat, 02 Foo 2027 23:24:14 GMT", -1},
        {"2027-01-02T24:00:00.000Z", "Sat, 02 Jan 2027 24:00:00 GMT", -1},
        {"2027-01-02 23:24:14.000Z", "Sat, 02 Jan 2027 23:24:14 UTC", -1},
        {"2027-01-02T23:24:14.Z", "Sat,  2 Jan 2027 23:24:14 GMT", -1},
        {"2027-01-02T23:24:14+01:00", "Saturday, 02-Jan-27 23:24:14 GMT", -1},
        {"", "", -1},
    };
    // Under a Korean locale the names of days and months differ, so a parser that leaned on the
    // locale would fail on "Sat" or "Jan".
    for (const char* locale : {"C", "ko_KR.UTF-8"}) {
        const char* set = std::setlocale(LC_ALL, locale);
        // The locale may not be installed, and then its round is skipped.
        if (!set) continue;
        for (const auto& time : times) {
            SCOPED_TRACE(std::string(locale) + ": " + time.iso + " / " + time.http);
            EXPECT_EQ(ParseIsoTime(time.iso), time.seconds);
            EXPECT_EQ(ParseHttpDate(time.http), time.seconds);
        }
    }
    // The locale belongs to the whole process, so it is set back for the tests that follow.
    std::setlocale(LC_ALL, "C");
}

TEST(S3LocationTest, AddressesAndTheKeysBelowThem) {
    struct Url {
        const char* text;
        const char* bucket;  // nullptr: refused
        const char* prefix;
    };
    // An accepted prefix is either empty or ends in exactly one slash, whether or not the address
    // had it, so joining it with a relative path needs no further check. Refused are bucket names
    // with capitals, a leading hyphen or only two letters, and paths with ".." or an empty part.
    const Url urls[] = {
        {"s3://photos", "photos", ""},
        {"s3://photos/", "photos", ""},
        {"s3://photos/2024/trip", "photos", "2024/trip/"},
        {"s3://photos/2024/trip/", "photos", "2024/trip/"},
        {"s3://my.photo-library/x", "my.photo-library", "x/"},
        {"s3://Photos/x", nullptr, ""},
        {"s3://ph", nullptr, ""},
        {"s3://-photos", nullptr, ""},
        {"s3://photos/a/../b", nullptr, ""},
        {"s3://photos//a", nullptr, ""},
        {"/local/folder", nullptr, ""},
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url.text);
        std::string reason;
        const auto location = ParseS3Url(url.text, reason);
        ASSERT_EQ(location.has_value(), url.bucket != nullptr) << reason;
        if (!location) continue;
        EXPECT_EQ(location->bucket, url.bucket);
        EXPECT_EQ(location->prefix, url.prefix);
    }

    // The slash at the end of the prefix is what keeps "library/a.jpg" out of the tree: it shares
    // the letters "lib" but not "lib/".
    const S3Location tree{"photos", "lib/"};
    struct Key {
        std::string key;
        const char* relative;  // nullptr: refused
    };
    // A key becomes a path on the local disk, so anything that could climb out of the folder, name
    // a folder or hide a control character is refused. The key with a zero byte is given its
    // length, 11, because a string built from the literal alone would end at "lib/a".
    const Key keys[] = {
        {"lib/2024/IMG_0001.jpg", "2024/IMG_0001.jpg"},
        {"lib/사진 (1).jpg", "사진 (1).jpg"},
        {"lib/..", nullptr},
        {"lib/../etc/passwd", nullptr},
        {"lib/a/../../b.jpg", nullptr},
        {"lib/./a.jpg", nullptr},
        {"lib//etc/passwd", nullptr},
        {"lib/a/", nullptr},
        {"lib/", nullptr},
        {"lib/a\nb.jpg", nullptr},
        {std::string("lib/a\0b.jpg", 11), nullptr},
        {"other/a.jpg", nullptr},
        {"library/a.jpg", nullptr},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.key);
        std::string reason;
        const auto relative = RelativePathOfKey(tree, key.key, reason);
        ASSERT_EQ(relative.has_value(), key.relative != nullptr) << reason;
        if (!relative) {
            EXPECT_FALSE(reason.empty());
            continue;
        }
        EXPECT_EQ(*relative, key.relative);
        // The way back must give the same key, or a result would be stored under another name than
        // its source.
        EXPECT_EQ(KeyOfRelativePath(tree, *relative), key.key);
    }
}

// A tree of many objects is listed a page at a time, keys that name no file
// inside it come with their reason, and the listing's memory is one page.
TEST(S3ListingTest, ATreeIsListedPageByPageWithBadKeysRefused) {
    FakeS3::Options options;
    options.pageSize = 7;
    FakeS3 store(options);
    StoreClient s3(store);
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i)
        keys.push_back("lib/" + std::to_string(1000 + i) + ".jpg");
    // Three keys that are valid in a store but name no file in a local tree: one climbs out, one
    // has an empty part and one ends like a folder.
    keys.push_back("lib/../escape.jpg");
    keys.push_back("lib//double.jpg");
    keys.push_back("lib/sub/");
    for (const auto& key : keys)
        ASSERT_TRUE(s3.client.Put("photos", key, "x", {}).Ok());

    CS3Listing listing(s3.client, S3Location{"photos", "lib/"}, 1000);
    std::vector<std::string> files, refused;
    // A listing that broke off would look like a smaller tree, so the status is checked once the
    // loop ends.
    while (auto object = listing.Next()) {
        // An empty relative path marks a refused key. It is handed out with its reason instead of
        // being dropped, so the caller can report it, and the listing goes on.
        if (object->relativePath.empty()) {
            EXPECT_FALSE(object->refusal.empty());
            refused.push_back(object->key);
        } else {
            files.push_back(object->relativePath);
        }
    }
    EXPECT_TRUE(listing.Status().Ok()) << listing.Status().reason;
    EXPECT_EQ(files.size(), 40u);
    EXPECT_EQ(files.front(), "1000.jpg");
    // In byte order "." and "/" come before the digits, so the first two are met ahead of the
    // forty files and "sub/" after them.
    EXPECT_EQ(refused,
              (std::vector<std::string>{"lib/../escape.jpg", "lib//double.jpg", "lib/sub/"}));
    EXPECT_EQ(listing.PagesRead(), 7);  // 43 keys, 7 a page
}

TEST(S3ListingTest, TheEndpointComesFromTheCommandLineThenTheEnvironment) {
    // The map is captured by value because the returned function outlives the argument it was made
    // from.
    auto sources = [](std::map<std::string, std::string> values) {
        CredentialSources s;
        s.environment = [values](const char* name) -> std::optional<std::string> {
            auto it = values.find(name);
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
        return s;
    };
    // An endpoint given on the command line wins; after it comes the S3 variable, then the general
    // one, and with none of them the address is built from the region.
    EXPECT_EQ(
        ChooseEndpoint("http://127.0.0.1:1", sources({{"AWS_ENDPOINT_URL", "http://x"}}), "r"),
        "http://127.0.0.1:1");
    EXPECT_EQ(ChooseEndpoint("",
                             sources({{"AWS_ENDPOINT_URL", "http://x"},
                                      {"AWS_ENDPOINT_URL_S3", "http://s3only"}}),
                             "r"),
              "http://s3only");
    EXPECT_EQ(ChooseEndpoint("", sources({{"AWS_ENDPOINT_URL", "http://x"}}), "r"), "http://x");
    EXPECT_EQ(ChooseEndpoint("", sources({}), "eu-west-3"), "https://s3.eu-west-3.amazonaws.com");
}

// A result put with its metadata is recognised by one HEAD as current for
// the same source and settings, and for nothing else.
TEST(S3ResultsTest, OneHeadTellsWhetherAResultIsCurrent) {
    FakeS3 store;
    StoreClient s3(store);
    ASSERT_TRUE(
        s3.client.Put("photos", "out/a.jpg", "result", ResultMetadata("\"e1\"", "d1")).Ok());
    S3ObjectHead head;
    ASSERT_TRUE(s3.client.Head("photos", "out/a.jpg", head).Ok());
    EXPECT_TRUE(IsCurrentResult(head, "\"e1\"", "d1"));
    EXPECT_FALSE(IsCurrentResult(head, "\"e2\"", "d1"));  // the source changed
    EXPECT_FALSE(IsCurrentResult(head, "\"e1\"", "d2"));  // other settings
    // An unknown source tag matches nothing, so the result counts as out of date and is made
    // again.
    EXPECT_FALSE(IsCurrentResult(head, "", "d1"));
    ASSERT_TRUE(s3.client.Put("photos", "out/b.jpg", "someone else's", {}).Ok());
    ASSERT_TRUE(s3.client.Head("photos", "out/b.jpg", head).Ok());
    // An object without these marks was not made by this program, so it is never taken for a
    // current result.
    EXPECT_FALSE(IsCurrentResult(head, "\"e1\"", "d1"));
}

// A process that holds credentials leaves no core dump and cannot be read
// by another process of its user.
TEST(S3ResultsTest, ASecretHoldingProcessIsNotDumpable) {
    // The protection changes the whole process, so it is tried in a child and the test runner
    // itself stays as it was.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code alone: _exit skips exit handlers and the flushing of
    // buffers copied from the parent, which would otherwise print twice.
    if (child == 0) _exit(ProtectProcessSecrets() && prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    // The exit code means something only if the child ended by itself, so that is checked first; a
    // child killed by a signal counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
