/*
 * Runs the Python test store as a child process and exchanges files with it in a temporary folder.
 * The constructor makes up a key pair, starts the server and polls until the port file appears, so
 * the endpoint is usable once it returns normally. After that the fault table goes out and the
 * request log comes back through the same folder, with no other channel to the process.
 */
#include "tests/support/FakeS3.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#ifndef KORVANE_SOURCE_DIR
#error "KORVANE_SOURCE_DIR must be defined"
#endif

namespace {

// The modulus is the array size less one, 36, so the string's terminating NUL is never picked.
std::string RandomToken(size_t length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string token;
    for (size_t i = 0; i < length; ++i)
        token += kAlphabet[device() % (sizeof kAlphabet - 1)];
    return token;
}

}  // namespace

FakeS3::FakeS3(const Options& options)
    : m_accessKey("AKTEST" + RandomToken(14)),
      m_secretKey("secret" + RandomToken(34)),
      m_region(options.region) {
    // The key pair through the environment: env execs the server, whose own
    // command line then holds neither key.
    std::vector<std::string> args = {"/usr/bin/env",
                                     "FAKE_S3_ACCESS_KEY=" + m_accessKey,
                                     "FAKE_S3_SECRET_KEY=" + m_secretKey,
                                     "/usr/bin/python3",
                                     KORVANE_SOURCE_DIR "/tests/fake-s3/fake_s3_server.py",
                                     "--port-file",
                                     m_dir / "port",
                                     "--region",
                                     m_region,
                                     "--page-size",
                                     std::to_string(options.pageSize),
                                     "--faults",
                                     m_dir / "faults.json",
                                     "--log",
                                     m_dir / "requests.log"};
    for (const auto& bucket : options.buckets) {
        args.push_back("--bucket");
        args.push_back(bucket);
    }
    m_server = std::make_unique<BackgroundProgram>(args);
    // Waits for the port as long as the server lives: a loaded machine only
    // makes it slower, never a failure.
    while (!FileExists(m_dir / "port")) {
        // ADD_FAILURE records the failure without stopping the test, so after this return the
        // object exists with m_port still 0.
        if (!Running()) {
            ADD_FAILURE() << "the test store did not start: " << m_server->Wait().err;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream(m_dir / "port") >> m_port;
}

bool FakeS3::Running() const {
    // Not reaped here: a zombie still answers kill(0), so look at its state.
    std::ifstream stat("/proc/" + std::to_string(m_server->Pid()) + "/stat");
    // These are the first three fields of the stat line. The name stands in parentheses and must
    // hold no space, or the state would be read from the wrong word.
    std::string pid, name, state;
    stat >> pid >> name >> state;
    // A process that is gone has no stat file; the stream then fails and the answer is false.
    return stat && state != "Z";
}

// The table is written under another name in the same folder and renamed into place, so a reader
// sees the old table or the new one, never half of one.
void FakeS3::SetFaults(const std::string& json) const {
    WriteText(m_dir / "faults.json.tmp", json);
    std::rename((m_dir / "faults.json.tmp").c_str(), (m_dir / "faults.json").c_str());
}

// Each call reads the log from its start, so earlier lines come back again; a log that does not
// exist yet gives an empty list.
std::vector<std::string> FakeS3::RequestLog() const {
    std::vector<std::string> lines;
    std::ifstream in(m_dir / "requests.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
