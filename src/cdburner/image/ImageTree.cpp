#include "ImageTree.h"

#include <algorithm>
#include <unordered_set>

namespace qb {

TImageTree &ImageTree() {
    static TImageTree tree;
    return tree;
}

TImageTree::~TImageTree() {
    Clear();
}

void TImageTree::Clear() {
    for (TDEntry *d : Dirs)
        delete d;
    for (TFEntry *f : Files)
        delete f;
    Dirs.clear();
    PathTable.clear();
    PathTableJ.clear();
    Files.clear();
    PathIndex.clear();
    NextOrder = 0;
}

TDEntry *TImageTree::NewDir() {
    if (DirCounter() >= MaxDirectories) return nullptr;
    auto *d = new TDEntry;
    d->Order = NextOrder++;
    Dirs.push_back(d);
    PathTable.push_back(d);
    PathTableJ.push_back(d);
    return d;
}

TFEntry *TImageTree::NewEntry() {
    if (FileCounter() >= MaxEntries) return nullptr;
    auto *f = new TFEntry;
    Files.push_back(f);
    return f;
}

void TImageTree::IndexDir(TDEntry *Dir) {
    PathIndex.emplace(Dir->Path, Dir);
}

void TImageTree::Append(TDEntry *Dir, TFEntry *Entry) {
    Entry->Next = nullptr;
    if (Dir->LastEntry)
        Dir->LastEntry->Next = Entry;
    else
        Dir->FirstEntry = Entry;
    Dir->LastEntry = Entry;
    Dir->ByName.emplace(Entry->NameKey, Entry); // keeps an earlier entry of the same name
}

namespace {

std::string UpperKey(const std::string &s) {
    std::string k(s);
    for (char &c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return k;
}

// After Entry leaves the index under its key, the next entry of the list with
// the same key (if any) takes its place.
void Unindex(TDEntry *Dir, TFEntry *Entry) {
    auto it = Dir->ByName.find(Entry->NameKey);
    if (it == Dir->ByName.end() || it->second != Entry) return;
    Dir->ByName.erase(it);
    for (TFEntry *e = Dir->FirstEntry; e; e = e->Next)
        if (e != Entry && e->NameKey == Entry->NameKey) {
            Dir->ByName.emplace(e->NameKey, e);
            break;
        }
}

} // namespace

void TImageTree::Rename(TDEntry *Dir, TFEntry *Entry) {
    const std::string key = UpperKey(Entry->LongName);
    if (key == Entry->NameKey) return;
    Unindex(Dir, Entry);
    Entry->NameKey = key;
    // The index holds the first entry in list order with this key.
    auto it = Dir->ByName.find(key);
    if (it == Dir->ByName.end()) {
        Dir->ByName.emplace(key, Entry);
    } else {
        for (TFEntry *e = Dir->FirstEntry; e; e = e->Next) {
            if (e == Entry) {
                it->second = Entry;
                break;
            }
            if (e == it->second) break;
        }
    }
}

TDEntry *TImageTree::DirByPath(const std::string &Key) const {
    auto it = PathIndex.find(Key);
    return it == PathIndex.end() ? nullptr : it->second;
}

TFEntry *TImageTree::EntryByName(const TDEntry *Dir, const std::string &Key) const {
    auto it = Dir->ByName.find(Key);
    return it == Dir->ByName.end() ? nullptr : it->second;
}

void TImageTree::Remove(TDEntry *Dir, TFEntry *Entry) {
    // Unlink the entry from its directory's list.
    TFEntry *prev = nullptr;
    for (TFEntry *e = Dir->FirstEntry; e && e != Entry; e = e->Next)
        prev = e;
    if (prev)
        prev->Next = Entry->Next;
    else
        Dir->FirstEntry = Entry->Next;
    if (Dir->LastEntry == Entry) Dir->LastEntry = prev;
    Unindex(Dir, Entry);

    // Collect the subtree without recursion.
    std::unordered_set<const void *> gone;
    gone.insert(Entry);
    std::vector<TDEntry *> pending;
    if (Entry->Dir) pending.push_back(Entry->Dir);
    while (!pending.empty()) {
        TDEntry *d = pending.back();
        pending.pop_back();
        gone.insert(d);
        PathIndex.erase(d->Path);
        for (TFEntry *e = d->FirstEntry; e; e = e->Next) {
            gone.insert(e);
            if (e->Dir) pending.push_back(e->Dir);
        }
    }

    auto isGone = [&](const void *p) { return gone.count(p) != 0; };
    std::erase_if(PathTable, isGone);
    std::erase_if(PathTableJ, isGone);
    std::vector<TDEntry *> deadDirs;
    std::erase_if(Dirs, [&](TDEntry *d) {
        if (!isGone(d)) return false;
        deadDirs.push_back(d);
        return true;
    });
    std::vector<TFEntry *> deadFiles;
    std::erase_if(Files, [&](TFEntry *f) {
        if (!isGone(f)) return false;
        deadFiles.push_back(f);
        return true;
    });
    for (TDEntry *d : deadDirs)
        delete d;
    for (TFEntry *f : deadFiles)
        delete f;
}

} // namespace qb
