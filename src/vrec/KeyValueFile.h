// The store's small text files: "key=value" lines, '#' comments, keys may
// repeat (tracks). Written to a temporary name and renamed, so a reader never
// sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qb::vrec {

class KeyValueFile {
public:
    void set(const std::string &key, const std::string &value);
    void set(const std::string &key, int64_t value) { set(key, std::to_string(value)); }
    void add(const std::string &key, const std::string &value); // keeps repeated keys
    void comment(const std::string &text);

    std::optional<std::string> get(const std::string &key) const;
    std::string text(const std::string &key, const std::string &fallback = {}) const;
    // Throws VrecError naming the file and key when the value is not a number.
    int64_t number(const std::string &key, int64_t fallback) const;
    std::vector<std::string> all(const std::string &key) const;

    std::string serialize() const;
    static KeyValueFile parse(const std::string &content, const std::string &origin);

    // Reads a file; throws VrecError when it can't be read.
    static KeyValueFile load(const std::filesystem::path &path);
    // Temporary file + rename; with `durable` the file and its folder are synced.
    void save(const std::filesystem::path &path, bool durable) const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::string origin_;
};

} // namespace qb::vrec
