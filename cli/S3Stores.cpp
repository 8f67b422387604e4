/*
 * Connects a batch run to S3-style storage: ConnectStores checks the source and result URLs, loads
 * credentials, probes each tree and then puts a source and a sink object into the settings. Both
 * objects draw their clients from one shared pool, a client per request, while a listing keeps its
 * client until it ends. The sink stores a digest of the settings with each result, and later
 * compares it to tell whether a result is still current. Failures of requests become an
 * ObjectFailure with a kind and a translated reason.
 */
#include "cli/S3Stores.h"

#include "KorvaneVersion.h"
#include "batch/ObjectStore.h"
#include "fileio/Paths.h"
#include "i18n/Messages.h"
#include "storage/Digest.h"
#include "storage/S3Client.h"
#include "storage/S3Listing.h"
#include "storage/S3Location.h"
#include "storage/S3Results.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <sstream>
#include <vector>

namespace korvane {

namespace {

using namespace storage;

// The clients of a run's jobs: each request takes one that no other thread
// uses (a libcurl handle is one thread's), and gives it back with its
// connection kept alive.
class CClientPool {
public:
    CClientPool(S3Settings settings, std::shared_ptr<const Credentials> credentials)
        : m_settings(std::move(settings)), m_credentials(std::move(credentials)) {}

    // Holds one client and hands it back when destroyed. In a call such as Take()->Get(...) the
    // lease is a temporary that lives to the end of the full expression, so the client is out of
    // the pool for the whole request. The pool must outlive its leases. With copying deleted, Take
    // can return one by value only because the result is built in place.
    class Lease {
    public:
        Lease(CClientPool& pool, std::unique_ptr<CS3Client> client)
            : m_pool(pool), m_client(std::move(client)) {}
        ~Lease() { m_pool.GiveBack(std::move(m_client)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        CS3Client& operator*() const { return *m_client; }
        CS3Client* operator->() const { return m_client.get(); }

    private:
        CClientPool& m_pool;
        std::unique_ptr<CS3Client> m_client;
    };

    // Never waits for a client: when none is idle a new one is made, so the pool grows to the
    // largest number of leases held at the same time. The client given back last is taken first.
    Lease Take() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.empty())
            return Lease(*this, std::make_unique<CS3Client>(m_settings, m_credentials));
        std::unique_ptr<CS3Client> client = std::move(m_idle.back());
        m_idle.pop_back();
        return Lease(*this, std::move(client));
    }

private:
    void GiveBack(std::unique_ptr<CS3Client> client) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_idle.push_back(std::move(client));
    }

    S3Settings m_settings;
    std::shared_ptr<const Credentials> m_credentials;
    std::mutex m_mutex;
    // Only clients that no lease holds; guarded by m_mutex.
    std::vector<std::unique_ptr<CS3Client>> m_idle;
};

// Transient is asked first and wins over the outcome, so a failure that may pass is reported as
// the storage being down, not as a fault of the one object.
FailureKind KindOf(const S3Status& status) {
    if (status.Transient()) return FailureKind::StorageDown;
    return status.outcome == S3Outcome::NotFound ? FailureKind::CannotOpen
                                                 : FailureKind::StorageRefused;
}

// What the store said, and how many tries it took.
std::string Detail(const S3Status& status) {
    // A missing bucket is also NotFound, but there the store's own reason is kept, as "no such
    // object" would point the user to the wrong thing.
    const bool noObject = status.outcome == S3Outcome::NotFound && status.code != "NoSuchBucket";
    std::string detail = noObject ? std::string(Tr("객체가 없습니다")) : status.reason;
    if (status.attempts > 1) detail += FormatText(Tr(" (%d번 시도)"), status.attempts);
    return detail;
}

ObjectFailure FailureOf(const S3Status& status, std::string reason) {
    return {KindOf(status), std::move(reason)};
}

std::string UrlOf(const S3Location& tree, const std::string& key) {
    return "s3://" + tree.bucket + "/" + key;
}

std::string ReadFailure(const S3Status& status, const std::string& url) {
    return FormatText(Tr("%s을(를) 읽을 수 없습니다: %s"), url.c_str(), Detail(status).c_str());
}

// Walks a tree's objects with one client leased for its whole life, so requests of other threads
// use other clients meanwhile.
class CS3Names : public CObjectNames {
public:
    CS3Names(CClientPool& pool, const S3Location& tree)
        : m_client(pool.Take()), m_tree(tree), m_listing(*m_client, tree) {}

    // False says only that no more names come; the caller must then ask Failed to tell the end of
    // the tree from a broken listing.
    bool Next(StoreObject& object) override {
        std::optional<storage::ListedObject> listed = m_listing.Next();
        if (!listed) return false;
        // A refused object carries its full key here, for the message, so relative is a path for
        // Fetch only while refusal is empty.
        object.relative = listed->refusal.empty() ? listed->relativePath : listed->key;
        object.refusal = listed->refusal;
        object.size = listed->size;
        object.version = {listed->etag, listed->modified};
        return true;
    }
    bool Failed(ObjectFailure& failure) const override {
        if (m_listing.Status().Ok()) return false;
        failure = FailureOf(m_listing.Status(), FormatText(Tr("%s의 목록을 읽을 수 없습니다: %s"),
                                                           UrlOf(m_tree, m_tree.prefix).c_str(),
                                                           Detail(m_listing.Status()).c_str()));
        return true;
    }

private:
    // Must stay declared above m_listing, which is built on this client: members are initialised
    // in the order of declaration and destroyed in reverse.
    CClientPool::Lease m_client;
    S3Location m_tree;
    CS3Listing m_listing;
};

class CS3Source : public CObjectSource {
public:
    CS3Source(std::shared_ptr<CClientPool> pool, S3Location tree)
        : m_pool(std::move(pool)), m_tree(std::move(tree)) {}

    // The returned object refers to the pool without owning a share of it, so it must be gone
    // before the last owner of the pool is.
    std::unique_ptr<CObjectNames> List() const override {
        return std::make_unique<CS3Names>(*m_pool, m_tree);
    }

    // The whole object is downloaded first and then copied into an anonymous memory file, so for a
    // moment it takes up its size twice. On failure bytes and version are left as they were.
    bool Fetch(const std::string& relative, UniqueFd& bytes, ObjectVersion& version,
               ObjectFailure& failure) override {
        const std::string key = KeyOfRelativePath(m_tree, relative);
        std::string body;
        S3ObjectHead head;
        const S3Status status = m_pool->Take()->Get(m_tree.bucket, key, body, head);
        if (!status.Ok()) {
            failure = FailureOf(status, ReadFailure(status, UrlOf(m_tree, key)));
            return false;
        }
        // Into memory the job reads as a file; the body itself goes at once.
        UniqueFd memory(memfd_create("korvane-object", MFD_CLOEXEC));
        size_t written = 0;
        while (memory && written < body.size()) {
            // write may take fewer bytes than asked, so each turn goes on from where the last one
            // ended. An empty object skips the loop and becomes an empty file.
            const ssize_t n = write(memory.Get(), body.data() + written, body.size() - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        if (!memory || written != body.size()) {
            failure.kind = FailureKind::OutOfMemory;
            failure.reason = FormatText(Tr("%s을(를) 메모리에 담을 수 없습니다: %s"),
                                        UrlOf(m_tree, key).c_str(), ErrnoText(errno).c_str());
            return false;
        }
        // The file offset now stands at the end of the body, so a reader has to rewind, map the
        // file or read at absolute offsets.
        bytes = std::move(memory);
        // Taken from the same Get as the body, so tag and bytes belong together even if the object
        // is replaced afterwards.
        version = {head.etag, head.modified};
        return true;
    }

    // Asks for the object's head alone, so the version can be checked without fetching the body
    // again.
    bool Version(const std::string& relative, ObjectVersion& version,
                 ObjectFailure& failure) override {
        const std::string key = KeyOfRelativePath(m_tree, relative);
        S3ObjectHead head;
        const S3Status status = m_pool->Take()->Head(m_tree.bucket, key, head);
        if (!status.Ok()) {
            failure = FailureOf(status, ReadFailure(status, UrlOf(m_tree, key)));
            return false;
        }
        version = {head.etag, head.modified};
        return true;
    }

private:
    std::shared_ptr<CClientPool> m_pool;
    S3Location m_tree;
};

class CS3Sink : public CResultSink {
public:
    CS3Sink(std::shared_ptr<CClientPool> pool, S3Location tree, std::string settingsDigest)
        : m_pool(std::move(pool)), m_tree(std::move(tree)), m_digest(std::move(settingsDigest)) {}

    // A failed request counts as not current, just like a missing result: the file is then
    // processed rather than skipped on a guess. resultBytes is set only when the answer is true.
    bool IsCurrent(const std::string& relative, const std::string& sourceTag,
                   uint64_t& resultBytes) override {
        S3ObjectHead head;
        const S3Status status =
            m_pool->Take()->Head(m_tree.bucket, KeyOfRelativePath(m_tree, relative), head);
        if (!status.Ok() || !IsCurrentResult(head, sourceTag, m_digest)) return false;
        resultBytes = head.size;
        return true;
    }

    bool Put(const std::string& relative, const std::vector<unsigned char>& bytes,
             const std::string& sourceTag, ObjectFailure& failure) override {
        const std::string key = KeyOfRelativePath(m_tree, relative);
        const std::string_view body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // The metadata holds the source's tag and the settings digest, the two values that
        // IsCurrent compares on a later run. Both sides must go on using the same m_digest.
        const S3Status status =
            m_pool->Take()->Put(m_tree.bucket, key, body, ResultMetadata(sourceTag, m_digest));
        if (status.Ok()) return true;
        failure = FailureOf(status, FormatText(Tr("%s에 쓸 수 없습니다: %s"),
                                               UrlOf(m_tree, key).c_str(), Detail(status).c_str()));
        return false;
    }

private:
    std::shared_ptr<CClientPool> m_pool;
    S3Location m_tree;
    std::string m_digest;
};

// One page of one key: the tree answers, and these credentials may read it.
StoreCheck Probe(CClientPool& pool, const S3Location& tree, std::string& error) {
    // The page is thrown away; only the status counts.
    S3ListPage page;
    const S3Status status = pool.Take()->ListPage(tree.bucket, tree.prefix, {}, 1, page);
    if (status.Ok()) return StoreCheck::Ok;
    error = FormatText(Tr("%s에 닿을 수 없습니다: %s"), UrlOf(tree, tree.prefix).c_str(),
                       Detail(status).c_str());
    return status.Transient() ? StoreCheck::Transient : StoreCheck::Refused;
}

// Two trees overlap when one prefix begins with the other: "a/" and "a/b/" do, "a/" and "b/"
// don't. An empty prefix overlaps everything in its bucket.
bool Overlaps(const S3Location& a, const S3Location& b) {
    return a.bucket == b.bucket && (a.prefix.compare(0, b.prefix.size(), b.prefix) == 0 ||
                                    b.prefix.compare(0, a.prefix.size(), a.prefix) == 0);
}

}  // namespace

// Each value is written with its name, so neighbouring numbers can't run together into the same
// text. A setting that changes the result's bytes has to be added here, or results made with its
// old value would pass as current. Any change to this text, the program's version included,
// changes the digest and makes earlier results count as outdated.
std::string ResultSettingsDigest(const BatchSettings& s, int rotation) {
    std::ostringstream text;
    text << "korvane " KORVANE_VERSION << " q=" << s.m_nQuality << " resize=" << s.m_bResize
         << " size=" << s.m_nSizeLimit << " noenlarge=" << s.m_bNoEnlarge << " rotate=" << rotation
         << " metadata=" << static_cast<int>(s.m_metadata) << " nogps=" << s.m_bNoGps
         << " stripicc=" << s.m_bStripIcc << " damaged=" << s.m_bAcceptDamaged
         << " minsaving=" << s.m_nMinSaving << " goal=" << static_cast<int>(s.m_target.goal)
         << " maxbytes=" << s.m_target.maxBytes << " ssim=" << s.m_target.minSsim
         << " range=" << s.m_target.rangeMin << "-" << s.m_target.rangeMax
         << " subsampling=" << static_cast<int>(s.m_subsampling) << " lossless=" << s.m_bLossless
         << " progressive=" << s.m_bProgressive << " trim=" << s.m_bTrim;
    return Hex(Sha256(text.str()));
}

// Cheap checks of the URLs and options come first, then credentials, then the network. The
// settings are changed only at the end, so a refusal or a failed probe leaves them untouched.
// problem.error is filled on each failure, problem.tree only when a probe fails.
StoreCheck ConnectStores(BatchSettings& settings, int rotation, const S3Options& s3, bool inPlace,
                         StoreProblem& problem) {
    std::string& error = problem.error;
    const bool sourceInStore = IsS3Url(TrimWhiteSpace(settings.m_strSourceFolder));
    const bool resultInStore = IsS3Url(TrimWhiteSpace(settings.m_strResultFolder));
    // A run between local folders ends here, before any credentials are looked for and before the
    // option check below.
    if (!sourceInStore && !resultInStore) return StoreCheck::Ok;
    std::string reason;
    std::optional<S3Location> source, result;
    if (sourceInStore &&
        !(source = ParseS3Url(TrimWhiteSpace(settings.m_strSourceFolder), reason))) {
        error = FormatText(Tr("SOURCE를 쓸 수 없습니다: %s"), reason.c_str());
        return StoreCheck::Refused;
    }
    if (resultInStore &&
        !(result = ParseS3Url(TrimWhiteSpace(settings.m_strResultFolder), reason))) {
        error = FormatText(Tr("RESULT를 쓸 수 없습니다: %s"), reason.c_str());
        return StoreCheck::Refused;
    }
    if (source && result && Overlaps(*source, *result)) {
        error = Tr("s3:// SOURCE와 RESULT는 서로 겹치지 않아야 합니다");
        return StoreCheck::Refused;
    }
    if (inPlace || settings.m_bNoOverwrite) {
        error = Tr("--in-place와 --no-overwrite는 s3:// SOURCE나 RESULT와 함께 쓸 수 없습니다");
        return StoreCheck::Refused;
    }

    const CredentialSources sources = ProcessCredentialSources();
    std::optional<Credentials> credentials = LoadCredentials(sources, reason);
    if (!credentials) {
        error = FormatText(Tr("객체 저장소의 자격 증명이 없습니다: %s"), reason.c_str());
        return StoreCheck::Refused;
    }
    // Before anything else holds them: no core dump, no other process's look.
    if (!ProtectProcessSecrets()) {
        error = Tr("자격 증명을 코어 덤프에서 지킬 수 없어 시작하지 않았습니다");
        return StoreCheck::Refused;
    }
    S3Settings store;
    // Resolved before the endpoint, because ChooseEndpoint takes the region as an input.
    store.region = ResolveRegion(sources);
    const std::string endpointUrl = ChooseEndpoint(s3.endpoint, sources, store.region);
    std::optional<S3Endpoint> endpoint = ParseEndpoint(endpointUrl, reason);
    // The order matters: EndpointAllowed may dereference the endpoint only once parsing has
    // succeeded. Whichever step fails leaves its reason for the message.
    if (!endpoint || !EndpointAllowed(*endpoint, s3.allowHttp, reason)) {
        error = FormatText(Tr("객체 저장소의 주소를 쓸 수 없습니다: %s"), reason.c_str());
        return StoreCheck::Refused;
    }
    store.endpoint = *endpoint;
    // The credentials are moved out, so the local optional must not be used below; the pool's
    // clients share this one constant copy.
    auto pool = std::make_shared<CClientPool>(
        store, std::make_shared<const Credentials>(std::move(*credentials)));
    // The source is probed before the result and the first failure ends the loop, so when both are
    // out of reach only the source is reported.
    for (const std::optional<S3Location>* tree : {&source, &result})
        if (*tree)
            if (const StoreCheck check = Probe(*pool, **tree, error); check != StoreCheck::Ok) {
                problem.tree = WithoutTrailingSlashes(UrlOf(**tree, (*tree)->prefix));
                return check;
            }
    // Reached only when each given tree has answered. The source and the sink each own a share of
    // the pool, which keeps it alive after this function returns.
    if (source) settings.m_objectSource = std::make_shared<CS3Source>(pool, *source);
    // The digest is worked out once, here, so the settings it covers must be final before this
    // call; a later change would not reach the sink.
    if (result)
        settings.m_resultSink =
            std::make_shared<CS3Sink>(pool, *result, ResultSettingsDigest(settings, rotation));
    return StoreCheck::Ok;
}

}  // namespace korvane
