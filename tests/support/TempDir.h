// A temporary folder for a test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qbtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

    // Creates the file (and its folders) with the given content; returns its path.
    std::string Write(const std::string &rel, const std::string &content) const;
    // A file of n bytes of a repeatable pattern.
    std::string WritePattern(const std::string &rel, size_t n, uint32_t seed = 1) const;
    std::string MakeDir(const std::string &rel) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string &path);
// Runs a shell command, returns its exit status; its standard output goes to *out.
int Shell(const std::string &command, std::string *out = nullptr);
bool HaveTool(const std::string &name);

} // namespace qbtest
