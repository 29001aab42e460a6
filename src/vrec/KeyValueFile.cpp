/*
 * Holds an ordered list of key and value pairs and moves it to and from text. parse and load fill
 * it from "key=value" lines, the getters read the first match or all matches, and set and add edit
 * it. serialize and save write the pairs back in their order. Comments exist only in memory,
 * because parse skips '#' lines.
 */
#include "KeyValueFile.h"

#include "VrecError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qb::vrec {

// Only the first entry with this key is replaced, keeping its position; later duplicates keep
// their values.
void KeyValueFile::set(const std::string &key, const std::string &value) {
    for (auto &e : entries_)
        if (e.first == key) {
            e.second = value;
            return;
        }
    entries_.emplace_back(key, value);
}

void KeyValueFile::add(const std::string &key, const std::string &value) {
    entries_.emplace_back(key, value);
}

// Stored under the key "#", which serialize turns back into a "# text" line.
void KeyValueFile::comment(const std::string &text) {
    entries_.emplace_back("#", text);
}

std::optional<std::string> KeyValueFile::get(const std::string &key) const {
    for (const auto &e : entries_)
        if (e.first == key) return e.second;
    return std::nullopt;
}

std::string KeyValueFile::text(const std::string &key, const std::string &fallback) const {
    auto v = get(key);
    return v ? *v : fallback;
}

// An empty value counts as missing. Base 0 reads "0x1F" as 31, and trailing text such as "12abc"
// throws. origin_ is set only by parse, so the message names no file for one built in memory.
int64_t KeyValueFile::number(const std::string &key, int64_t fallback) const {
    auto v = get(key);
    if (!v || v->empty()) return fallback;
    try {
        std::size_t used = 0;
        int64_t n = std::stoll(*v, &used, 0);
        if (used != v->size()) throw std::invalid_argument("trailing");
        return n;
    } catch (const std::exception &) {
        throw VrecError(origin_ + ": " + key + " is not a number: " + *v);
    }
}

std::vector<std::string> KeyValueFile::all(const std::string &key) const {
    std::vector<std::string> out;
    for (const auto &e : entries_)
        if (e.first == key) out.push_back(e.second);
    return out;
}

std::string KeyValueFile::serialize() const {
    std::string out;
    for (const auto &[k, v] : entries_) {
        if (k == "#")
            out += "# " + v + "\n";
        else
            out += k + "=" + v + "\n";
    }
    return out;
}

KeyValueFile KeyValueFile::parse(const std::string &content, const std::string &origin) {
    KeyValueFile f;
    f.origin_ = origin;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Splitting at the first '=' lets values contain '=', so "a=b=c" gives key a and value
        // "b=c". Empty lines and lines starting with '#' are skipped; any other line without '='
        // throws.
        auto eq = line.find('=');
        if (eq == std::string::npos) throw VrecError(origin + ": line without '=': " + line);
        f.entries_.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return f;
}

KeyValueFile KeyValueFile::load(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw VrecError("cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    return parse(ss.str(), path.string());
}

namespace {
// Best effort: a path that cannot be opened is skipped, and fsync's result is not checked.
void syncPath(const std::filesystem::path &path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
} // namespace

// The write loop resumes after partial writes and EINTR. With durable, the data is fsynced before
// the rename and the folder after it, so both the new contents and the rename itself are flushed.
void KeyValueFile::save(const std::filesystem::path &path, bool durable) const {
    const std::filesystem::path tmp = path.string() + ".tmp";
    const std::string content = serialize();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw VrecError("cannot write " + tmp.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            throw VrecError("cannot write " + tmp.string() + ": " + std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (durable) ::fsync(fd);
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        throw VrecError("cannot replace " + path.string() + ": " + std::strerror(errno));
    if (durable) syncPath(path.parent_path(), O_RDONLY | O_DIRECTORY);
}

} // namespace qb::vrec
