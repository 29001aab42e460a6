// TIsoImage: construction and the image tree operations.
#include "IsoImage.h"

#include "NameRules.h"
#include "TextCodec.h"

namespace qb {

namespace {
constexpr int32_t kMaxDirRecord = 255; // a directory record's length is one byte
constexpr size_t kLongNameLimit = 128;
constexpr size_t kRrMaxName = 255; // NAME_MAX: the longest name Rock Ridge keeps

int64_t RecordLength(int64_t identifierLength) {
    return 33 + identifierLength + (identifierLength % 2 == 0 ? 1 : 0);
}
} // namespace

TIsoImage::TIsoImage(TImageUse Use) : RockRidge(Use == TImageUse::Read) {
    ClearAll();
}

TIsoImage::~TIsoImage() = default;

void TIsoImage::BuilderMsg(const std::string &Message, int Level) {
    LastRefusal_ = Message;
    if (OnMessage) OnMessage(Message, Level);
}

bool TIsoImage::ClearAll() {
    TImageTree &tree = Tree_;
    tree.TimeZoneDiff = LocalTimeZoneDiff();
    HeaderStream.clear();
    TreeChanged();
    Shortened_.clear();
    tree.Clear();
    TDEntry *root = tree.NewDir();
    root->ShortName = "CD_ROOT";
    root->LongName = "CD Root Directory";
    root->Path = "\\";
    root->Parent = root;
    return true;
}

int TIsoImage::GetDirsCount() const {
    return Tree_.DirCounter() - 1;
}

int TIsoImage::GetFilesCount() const {
    return Tree_.FileCounter();
}

TDEntry *TIsoImage::FindDir(const std::string &Path) const {
    if (Path.empty() || Path == "\\") return RootDir();
    std::string key = Path;
    if (key.back() == '\\') key.pop_back();
    return Tree_.DirByPath(AsciiUpper(key));
}

TFEntry *TIsoImage::FindFile(const TDEntry *Dir, const std::string &Name) const {
    if (!Dir) return nullptr;
    return Tree_.EntryByName(Dir, AsciiUpper(Name));
}

namespace {
// What no ISO 9660 name of the image holds (";" would even end the name for
// its readers: it comes before the version).
bool IsoForbids(char32_t c) {
    return c == '*' || c == ':' || c == ';' || c == '?';
}

// A character of a short ISO 9660 name: upper case, "_" for the above and
// for anything outside printable ASCII.
char ShortNameChar(char32_t c) {
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    if (c < 33 || c > 122 || IsoForbids(c)) return '_';
    return static_cast<char>(c);
}

// A whole name as an ISO 9660 name: upper-cased ASCII letters, "_" for the
// characters above; other bytes as they are.
std::string WholeShortName(const std::string &Name) {
    std::string out = AsciiUpper(Name);
    for (char &c : out)
        if (IsoForbids(static_cast<unsigned char>(c))) c = '_';
    return out;
}
} // namespace

std::string TIsoImage::MakeShortName(const std::string &Name) {
    std::string out;
    if (CharLength(Name) == Name.size()) {
        // ASCII: one character a byte, no decoding.
        for (size_t i = 0; i < Name.size() && i < 13; ++i)
            out.push_back(ShortNameChar(static_cast<unsigned char>(Name[i])));
        return out;
    }
    const auto cps = DecodeUtf8(Name);
    const size_t n = cps.size() < 13 ? cps.size() : 13;
    for (size_t i = 0; i < n; ++i)
        out.push_back(ShortNameChar(cps[i]));
    return out;
}

bool TIsoImage::JolietRecordFits(const std::string &LongName, bool IsDir) {
    const int64_t jolL = 2 * (static_cast<int64_t>(CharLength(LongName)) + (IsDir ? 0 : 2));
    return RecordLength(jolL) <= kMaxDirRecord;
}

// A record longer than 255 bytes cannot be written: refuse the entry while
// it is inserted rather than corrupt the directory later.  Only the
// hierarchies the image carries count: without Joliet a long name's record
// is the ISO 9660 one alone (the layout drops what would not fit should
// Joliet be switched on afterwards).
bool TIsoImage::RecordsFit(const std::string &ShortName, const std::string &LongName, bool IsDir,
                           const std::string &What) {
    const int64_t isoL = static_cast<int64_t>(CharLength(ShortName)) + (IsDir ? 0 : 2);
    // With Rock Ridge a name Joliet cannot hold is kept whole there; the
    // layout gives it shortened Joliet and ISO 9660 names.
    if (RockRidge && !JolietRecordFits(LongName, IsDir) &&
        LongName.size() <= kRrMaxName + (IsDir ? 0 : 1))
        return true;
    const bool jolietFits = !JolietFileSystem || JolietRecordFits(LongName, IsDir);
    if (RecordLength(isoL) <= kMaxDirRecord && jolietFits) return true;
    BuilderMsg("NAME TOO LONG FOR A DIRECTORY RECORD " + What, 3);
    return false;
}

TDEntry *TIsoImage::CreateDir(TDEntry *Parent, const std::string &Name, int32_t Attr) {
    std::string name = Name;
    if (!name.empty() && name.front() == '\\') name.erase(0, 1);
    if (!name.empty() && name.back() == '\\') name.pop_back();
    return CreateDir(Parent, FolderRecord(name, Attr));
}

TSearchRec TIsoImage::FolderRecord(const std::string &Name, int32_t Attr) {
    TSearchRec rec;
    rec.Name = Name;
    rec.ShortName = MakeShortName(Name);
    rec.Time = PackDosDateTime(DecodeDateTime(Now()));
    rec.Attr = Attr;
    return rec;
}

TDEntry *TIsoImage::CreateDir(TDEntry *Parent, const TSearchRec &Rec) {
    if (!Parent) return nullptr;
    std::string path = Parent->Path + "\\" + Rec.Name;
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') path.erase(0, 1);
    if (TDEntry *existing = FindDir(path)) return existing;

    TImageTree &tree = Tree_;
    // Both records are checked before either is made, so that a full table
    // never leaves a directory without its entry.
    if (tree.DirCounter() >= MaxDirectories) {
        BuilderMsg("MAXIMUM DIRECTORIES CAN BE " + std::to_string(MaxDirectories), 3);
        return nullptr;
    }
    if (tree.FileCounter() >= MaxEntries) {
        BuilderMsg("MAXIMUM FILES CAN BE " + std::to_string(MaxEntries), 3);
        return nullptr;
    }
    if (const std::string problem = NameProblem(Rec.Name); !problem.empty()) {
        BuilderMsg("INVALID NAME " + PrintableName(Rec.Name) + ": " + AsciiUpper(problem), 3);
        return nullptr;
    }
    const std::string shortName = Rec.ShortName.empty() ? AsciiUpper(Rec.Name) : Rec.ShortName;
    if (!RecordsFit(shortName, Rec.Name, true, path)) return nullptr;

    TDEntry *dir = tree.NewDir();
    TFEntry *entry = tree.NewEntry();
    dir->LongName = Rec.Name;
    dir->ShortName = shortName;
    dir->Parent = Parent;
    entry->LongName = Rec.Name;
    entry->ShortName = shortName;
    entry->NameKey = AsciiUpper(Rec.Name);
    entry->Attr = Rec.Attr;
    entry->FileSize = entry->FileSizeJ = 0;
    entry->Dir = dir;
    entry->DateTime = UnpackDosDateTime(Rec.Time);
    entry->RrName = Rec.Name;
    entry->Unix = Rec.Unix;
    tree.Append(Parent, entry);
    dir->Path = AsciiUpper(path);
    tree.IndexDir(dir);
    TreeChanged();
    return dir;
}

TFEntry *TIsoImage::AddGeneratedFile(TDEntry *Dir, const std::string &Name, TDateTime DateTime,
                                     std::shared_ptr<const TFileGenerator> Generator) {
    if (!Dir || !Generator) return nullptr;
    // The entry takes the place of one of its name (the earlier session's
    // README, say) whatever ReplaceFile says, and has no local file for the
    // caller's handler to look at.
    TSearchRec rec;
    rec.Name = Name;
    rec.Attr = 0;
    const bool replace = ReplaceFile;
    TImageAddFileEvent handler = std::move(OnAddFile);
    ReplaceFile = true;
    OnAddFile = nullptr;
    TFEntry *entry = AddFile(Dir, rec, std::string(), 0);
    ReplaceFile = replace;
    OnAddFile = std::move(handler);
    if (!entry) return nullptr;
    entry->DateTime = DateTime;
    entry->Generator = std::move(Generator);
    return entry;
}

int TIsoImage::InsertFile(const std::string &DestPath, const std::string &SourceFile,
                          bool /*KeepPath*/) {
    TDEntry *dir = FindDir(DestPath);
    if (!dir) {
        BuilderMsg("INVALID DESTINATION PATH", 4);
        return 0;
    }
    TSearchRec rec;
    if (!FindFirstRecord(SourceFile, rec)) return -1;
    InsertFile(dir, rec, SourceFile, 0, false);
    return 1;
}

bool TIsoImage::InsertFile(TDEntry *Dir, const TSearchRec &Rec, const std::string &FullPath,
                           int32_t ImportedExtent, bool /*ArchiveMark*/) {
    return AddFile(Dir, Rec, FullPath, ImportedExtent) != nullptr;
}

TFEntry *TIsoImage::AddFile(TDEntry *Dir, const TSearchRec &Rec, const std::string &FullPath,
                            int32_t ImportedExtent) {
    if (!Dir) return nullptr;
    std::string key = AsciiUpper(Rec.Name);
    TFEntry *existing = Tree_.EntryByName(Dir, key);
    std::string shortName = Rec.ShortName.empty() ? WholeShortName(Rec.Name) : Rec.ShortName;
    std::string longName = Rec.Name;
    bool dotAdded = false;
    if (!(Rec.Attr & faDirectory)) {
        if (shortName.find('.') == std::string::npos) shortName += '.';
        if (longName.find('.') == std::string::npos) {
            longName += '.';
            dotAdded = true;
        }
    }
    TDateTime dateTime = UnpackDosDateTime(Rec.Time);
    const bool replace = existing && ReplaceFile;
    // With Rock Ridge a name of up to 255 bytes is kept (the dot added
    // above for Joliet aside).
    bool skip = RockRidge ? longName.size() > kRrMaxName + (dotAdded ? 1 : 0)
                          : CharLength(longName) >= kLongNameLimit;
    if (OnAddFile) {
        OnAddFile(FullPath, longName, shortName, dateTime, Rec.Attr, Rec.Size, skip);
        key = AsciiUpper(longName); // the handler may have renamed it
    } else if (dotAdded) {
        key += '.';
    }
    if (skip) return nullptr;

    const std::string upperShort = AsciiUpper(shortName);
    // What the builder's messages name.
    const std::string &what = FullPath.empty() ? longName : FullPath;
    // A name the next continuation could not import would vanish there.
    if (const std::string problem = NameProblem(longName); !problem.empty()) {
        BuilderMsg("INVALID NAME " + PrintableName(what) + ": " + AsciiUpper(problem), 3);
        return nullptr;
    }
    if (Rec.Size > MaxImageFileSize) {
        BuilderMsg("FILE TOO LARGE FOR AN IMAGE (1 TB OR MORE) " + what, 3);
        return nullptr;
    }
    if (!RecordsFit(upperShort, longName, (Rec.Attr & faDirectory) != 0, what)) return nullptr;

    TImageTree &tree = Tree_;
    TFEntry *entry = nullptr;
    if (replace) {
        if (existing->Dir) return nullptr; // a directory is never replaced by a file
        entry = existing;
    } else {
        if (existing) return nullptr;
        entry = tree.NewEntry();
        if (!entry) {
            BuilderMsg("MAXIMUM FILES CAN BE " + std::to_string(MaxEntries), 3);
            return nullptr;
        }
        entry->LongName = longName;
        entry->NameKey = std::move(key);
        tree.Append(Dir, entry);
    }
    entry->ShortName = upperShort;
    if (replace) {
        entry->LongName = longName;
        tree.Rename(Dir, entry);
    }
    entry->FileSize = entry->FileSizeJ = Rec.Size;
    entry->Attr = Rec.Attr;
    entry->DateTime = dateTime;
    entry->SourcePath = FullPath;
    entry->Generator.reset();
    // Rock Ridge keeps the name as it is: without the dot added for Joliet.
    entry->RrName = longName;
    if (dotAdded && longName.size() > 1 && longName.back() == '.' &&
        longName.find('.') == longName.size() - 1)
        entry->RrName.pop_back();
    entry->Unix = Rec.Unix;
    if (ImportedExtent != 0) {
        entry->Extent = entry->ExtentJ = ImportedExtent;
        entry->Imported = true;
    } else {
        entry->Imported = false;
    }
    TreeChanged();
    return entry;
}

bool TIsoImage::RemoveFile(const std::string &DirPath, const std::string &Name) {
    TDEntry *dir = FindDir(DirPath);
    TFEntry *entry = FindFile(dir, Name);
    if (!dir || !entry) return false;
    Tree_.Remove(dir, entry);
    TreeChanged();
    return true;
}

} // namespace qb
