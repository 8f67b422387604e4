#pragma once

#include "tests/support/ProgramRun.h"
#include "tests/support/TestFiles.h"

#include <memory>
#include <string>
#include <vector>

// The test store of tests/fake-s3 on 127.0.0.1, started for one test and
// stopped with it. Its key pair is made up for the test and lives nowhere
// else; every request it gets is checked against it.
class FakeS3 {
public:
    struct Options {
        std::vector<std::string> buckets = {"photos"};
        int pageSize = 1000;
        std::string region = "eu-test-1";
    };
    FakeS3() : FakeS3(Options{}) {}
    explicit FakeS3(const Options& options);

    // http://127.0.0.1:PORT
    std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    const std::string& AccessKey() const { return m_accessKey; }
    const std::string& SecretKey() const { return m_secretKey; }
    const std::string& Region() const { return m_region; }
    // Replaces the fault table (JSON, see the server's documentation).
    void SetFaults(const std::string& json) const;
    // The server's request log, one JSON object a line.
    std::vector<std::string> RequestLog() const;
    bool Running() const;

private:
    TempDir m_dir;
    std::string m_accessKey, m_secretKey, m_region;
    std::unique_ptr<BackgroundProgram> m_server;
    int m_port = 0;
};
