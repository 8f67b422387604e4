#pragma once

#include <string>
#include <vector>

// A child memory cgroup (v2 memory.max, or v1 memory.limit_in_bytes) below
// the test's own, removed when the object goes. Wrap() gives the command
// that runs a program inside it. Ok() is false where the test may not make
// one; Why() says why.
class MemoryCgroup {
public:
    explicit MemoryCgroup(unsigned long long limitBytes);
    ~MemoryCgroup();
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;

    bool Ok() const { return !m_folder.empty(); }
    const std::string& Why() const { return m_why; }
    std::vector<std::string> Wrap(const std::vector<std::string>& args) const;

private:
    std::string m_folder;
    std::string m_why;
};
