#pragma once

#include <functional>
#include <string>
#include <vector>

// Runs a program to its end with stdin from /dev/null, collecting what it
// prints. status is the exit code, or 128 + the signal that ended it.
struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
};
ProgramResult RunProgram(const std::vector<std::string>& args);

// A program running in the background, its output going to files.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& args);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    void Signal(int signal) const;
    int Pid() const { return m_pid; }
    // Waits until the program no longer catches the signal, which is how a
    // handler installed with SA_RESETHAND shows that it has run.
    bool WaitUntilNotCaught(int signal) const;
    // Waits until a signal sent earlier is no longer pending: its handler
    // has been entered, so a second one cannot merge with it.
    bool WaitUntilDelivered(int signal) const;
    ProgramResult Wait();
    // Where its standard error goes, to be read while it runs.
    const std::string& ErrPath() const { return m_errPath; }

private:
    int m_pid = -1;
    std::string m_outPath, m_errPath;
};

// Runs a program on a pseudo-terminal: everything it writes there, stdout and
// stderr together.
std::string RunOnTerminal(const std::vector<std::string>& args, int& status);
// The same, showing the test the screen so far after every write, and when
// the program has written nothing for a second.
std::string RunOnTerminal(const std::vector<std::string>& args, int& status,
                          const std::function<void(const std::string& screen)>& onScreen);

std::string KorvaneBatchPath();

// The program run to its end (stdin and stdout on /dev/null); the peak
// resident memory it reached, or -1.
long PeakResidentKiB(const std::vector<std::string>& args, int& status);
