#include "MkIso.h"

#include "NCDBurner.h"
#include "NameRules.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qb::mkiso {

std::string Usage() {
    return "Usage: quarnel-mkiso -o IMAGE [-V LABEL] [-P PUBLISHER] [--no-joliet] PATH...\n"
           "\n"
           "Writes an ISO 9660 image with Joliet names of the given files and folders.\n"
           "Each folder becomes a directory of its own name at the image root, with its\n"
           "whole subtree; each file goes to the root.\n"
           "\n"
           "  -o IMAGE       the image file to write (replaced only once complete)\n"
           "  -V LABEL       volume label (default \"QuarnelBurn\")\n"
           "  -P PUBLISHER   publisher identifier (default \"Quarnel!\")\n"
           "  --no-joliet    ISO 9660 names only, no Joliet hierarchy\n"
           "  -h, --help     this text\n"
           "\n"
           "Names the image cannot hold (too long, too many entries, characters Joliet\n"
           "forbids) are left out and listed on stderr; the image is still written.\n"
           "\n"
           "Exit status:\n"
           "  0  the image is complete\n"
           "  1  the image was written, with omissions listed on stderr\n"
           "  2  failure: no image was written\n";
}

bool ParseArgs(const std::vector<std::string> &Args, Options &Opts, bool &Help,
               std::string &Error) {
    Help = false;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string &a = Args[i];
        auto value = [&](std::string &into) {
            if (i + 1 >= Args.size()) {
                Error = "option " + a + " needs a value";
                return false;
            }
            into = Args[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            Help = true;
            return true;
        } else if (a == "-o") {
            if (!value(Opts.Output)) return false;
        } else if (a == "-V") {
            if (!value(Opts.Label)) return false;
        } else if (a == "-P") {
            if (!value(Opts.Publisher)) return false;
        } else if (a == "--no-joliet") {
            Opts.Joliet = false;
        } else if (a == "--") {
            Opts.Paths.insert(Opts.Paths.end(), Args.begin() + static_cast<long>(i) + 1,
                              Args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            Error = "unknown option " + a;
            return false;
        } else {
            Opts.Paths.push_back(a);
        }
    }
    if (Opts.Output.empty()) {
        Error = "no image file given (-o IMAGE)";
        return false;
    }
    if (Opts.Paths.empty()) {
        Error = "nothing to put into the image";
        return false;
    }
    return true;
}

namespace {

struct Omission {
    std::string Path;
    std::string Reason;
};

class Builder {
public:
    Builder(const Options &opts, std::ostream &err) : opts_(opts), err_(err) {
        burner_.OnDebugMessage = [this](TSCSIDevice *, const std::string &m, int) { last_ = m; };
        burner_.IdVolume = opts.Label;
        burner_.IdSystem = "Burned with QuarnelBurn!";
        burner_.IdPublisher = opts.Publisher;
        burner_.IdPreparer = "Prepared with QuarnelBurn";
        burner_.JolietFileSystem = opts.Joliet;
        burner_.DateCreation = burner_.DateModification = Now();
        struct stat st {};
        if (::stat(opts.Output.c_str(), &st) == 0) {
            outputDev_ = st.st_dev;
            outputIno_ = st.st_ino;
        }
    }

    int Build() {
        // Every argument must exist before anything is written.
        for (const std::string &p : opts_.Paths) {
            struct stat st {};
            if (::stat(p.c_str(), &st) != 0)
                return Fail("cannot read " + p + ": " + std::strerror(errno));
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
                return Fail("cannot add " + p + ": not a regular file or folder");
        }
        for (const std::string &p : opts_.Paths) {
            struct stat st {};
            ::stat(p.c_str(), &st);
            if (S_ISDIR(st.st_mode)) {
                if (!AddTree(p)) return Status::Failed;
            } else if (!AddFile(burner_.RootDir(), p)) {
                return Status::Failed;
            }
        }
        burner_.Prepare(true, nullptr);
        return Write();
    }

private:
    int Fail(const std::string &message) {
        err_ << "quarnel-mkiso: " << message << "\n";
        return Status::Failed;
    }

    void Omit(const std::string &path, const std::string &reason) {
        omissions_.push_back({path, reason});
    }

    bool IsOutput(const struct stat &st) const {
        return outputIno_ != 0 && st.st_dev == outputDev_ && st.st_ino == outputIno_;
    }

    // Returns false only on a failure that stops the whole image.
    bool AddFile(TDEntry *dir, const std::string &path) {
        TSearchRec rec;
        if (!FindFirstRecord(path, rec)) {
            Fail("cannot read " + path + ": " + std::strerror(errno));
            return false;
        }
        if (JolietName(rec.Name) != rec.Name) {
            Omit(path, "the name holds a character Joliet forbids (* / ; : ?)");
            return true;
        }
        if (rec.Name.find('\\') != std::string::npos) {
            Omit(path, "the name holds a backslash");
            return true;
        }
        if (::access(path.c_str(), R_OK) != 0) {
            Fail("cannot read " + path + ": " + std::strerror(errno));
            return false;
        }
        last_.clear();
        const bool existed = burner_.FindFile(dir, rec.Name) != nullptr;
        if (!burner_.InsertFile(dir, rec, path, 0, false)) {
            if (!last_.empty())
                Omit(path, Reason(last_));
            else if (existed)
                Omit(path, "another entry of that name is already in its folder");
            else
                Omit(path, "the name has 128 characters or more");
        }
        return true;
    }

    static std::string Reason(const std::string &message) {
        std::string r = message;
        std::transform(r.begin(), r.end(), r.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return r;
    }

    TDEntry *AddDir(TDEntry *parent, const std::string &path) {
        TSearchRec rec;
        if (!FindFirstRecord(path, rec)) return nullptr;
        std::string name = rec.Name;
        const std::string joliet = JolietName(name);
        if (joliet != name) {
            err_ << "quarnel-mkiso: folder " << path << " renamed to " << joliet
                 << " to comply with Joliet\n";
            name = joliet;
        }
        rec.Name = name;
        rec.ShortName = TNCDBurner::MakeShortName(name);
        last_.clear();
        TDEntry *dir = burner_.CreateDir(parent, rec);
        if (!dir) Omit(path, last_.empty() ? "the folder cannot be created" : Reason(last_));
        return dir;
    }

    bool AddTree(const std::string &top) {
        struct Pending {
            TDEntry *parent;
            std::string path;
        };
        std::vector<Pending> stack{{burner_.RootDir(), top}};
        std::set<std::pair<dev_t, ino_t>> visited;
        while (!stack.empty()) {
            Pending p = std::move(stack.back());
            stack.pop_back();
            struct stat st {};
            if (::stat(p.path.c_str(), &st) != 0) {
                Fail("cannot read " + p.path + ": " + std::strerror(errno));
                return false;
            }
            if (!visited.insert({st.st_dev, st.st_ino}).second) {
                Omit(p.path, "a link back to a folder already in the image");
                continue;
            }
            TDEntry *dir = AddDir(p.parent, p.path);
            if (!dir) continue;
            DIR *h = ::opendir(p.path.c_str());
            if (!h) {
                Fail("cannot read folder " + p.path + ": " + std::strerror(errno));
                return false;
            }
            std::vector<std::string> names;
            while (dirent *de = ::readdir(h)) {
                const std::string n = de->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            ::closedir(h);
            std::sort(names.begin(), names.end());
            std::vector<Pending> subdirs;
            for (const std::string &n : names) {
                const std::string child = p.path + (p.path.back() == '/' ? "" : "/") + n;
                struct stat cs {};
                if (::stat(child.c_str(), &cs) != 0) {
                    if (::lstat(child.c_str(), &cs) == 0 && S_ISLNK(cs.st_mode)) {
                        Omit(child, "a link to nothing");
                        continue;
                    }
                    Fail("cannot read " + child + ": " + std::strerror(errno));
                    return false;
                }
                if (IsOutput(cs)) {
                    Omit(child, "the image being written");
                } else if (S_ISDIR(cs.st_mode)) {
                    subdirs.push_back({dir, child});
                } else if (S_ISREG(cs.st_mode)) {
                    if (!AddFile(dir, child)) return false;
                } else {
                    Omit(child, "not a regular file or folder");
                }
            }
            // Depth-first, children in name order.
            for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it)
                stack.push_back(*it);
        }
        return true;
    }

    int Write() {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        auto lastShown = start - std::chrono::seconds(1);
        if (opts_.Progress) {
            burner_.OnImageProgress = [&](int64_t done, int64_t total) {
                const auto now = clock::now();
                if (done < total && now - lastShown < std::chrono::milliseconds(200)) return;
                lastShown = now;
                const double secs = std::chrono::duration<double>(now - start).count();
                const double mbs = secs > 0 ? done / 1048576.0 / secs : 0.0;
                char line[96];
                std::snprintf(line, sizeof line, "\r%3d%%  %8.1f MB/s",
                              total ? static_cast<int>(done * 100 / total) : 100, mbs);
                err_ << line << std::flush;
            };
        }
        try {
            burner_.SaveToISOFile(opts_.Output, true);
        } catch (const EInOutError &e) {
            if (opts_.Progress) err_ << "\n";
            return Fail(e.what());
        }
        if (opts_.Progress) err_ << "\n";
        for (const Omission &o : omissions_)
            err_ << "quarnel-mkiso: left out " << o.Path << ": " << o.Reason << "\n";
        if (!omissions_.empty()) {
            err_ << "quarnel-mkiso: " << opts_.Output << " written; " << omissions_.size()
                 << (omissions_.size() == 1 ? " entry" : " entries") << " left out\n";
            return Status::WithOmissions;
        }
        return Status::Complete;
    }

    const Options &opts_;
    std::ostream &err_;
    TNCDBurner burner_;
    std::string last_;
    std::vector<Omission> omissions_;
    dev_t outputDev_ = 0;
    ino_t outputIno_ = 0;
};

} // namespace

int Run(const Options &Opts, std::ostream &Err) {
    Builder b(Opts, Err);
    return b.Build();
}

} // namespace qb::mkiso
