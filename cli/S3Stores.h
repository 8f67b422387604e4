#pragma once

#include "batch/BatchSettings.h"

#include <string>

namespace korvane {

// How the command line reaches an S3-compatible store.
struct S3Options {
    std::string endpoint;    // --s3-endpoint; empty: AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL
    bool allowHttp = false;  // --s3-allow-http: plain HTTP beyond a loopback address
};

// Why the stores of a run could not be reached before any file was read.
enum class StoreCheck {
    Ok,
    Refused,    // a bad URL, endpoint or credentials, or the store said no: exit 2
    Transient,  // unreachable or failing after every retry: a scheduler may try again
};

// Why ConnectStores did not connect: the text for the user, and the tree
// (s3://bucket/prefix) that did not answer, when one did not.
struct StoreProblem {
    std::string error;
    std::string tree;
};

// Sets the settings' object source and result sink for a SOURCE or RESULT
// written s3://bucket/prefix (nothing for local folders): credentials and
// region from the standard variables and files, the endpoint, and one request
// to each tree to see that it answers. The credentials are kept out of core
// dumps. rotation is part of the settings a result records.
StoreCheck ConnectStores(BatchSettings& settings, int rotation, const S3Options& s3, bool inPlace,
                         StoreProblem& problem);

// A digest of everything that shapes a result's bytes (the program's version
// included), recorded with each result in a store so that skip-existing can
// tell a result of other settings.
std::string ResultSettingsDigest(const BatchSettings& settings, int rotation);

}  // namespace korvane
