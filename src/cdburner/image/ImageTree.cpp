/*
 * Keeps the image tree's records and indexes in step. Records are built in place inside pooled
 * blocks and reused after removal. Each directory's entries form a singly linked list, and a
 * per-directory open-addressed table with linear probing indexes them by key. NewDir and NewEntry
 * add records to the creation-order tables. Append and Rename keep each directory's list and name
 * index agreeing. Remove unlinks a whole subtree, erases it from every table, then returns its
 * records to the pools.
 */
#include "ImageTree.h"

#include <algorithm>
#include <functional>
#include <new>
#include <unordered_set>

namespace qb {

TImageTree::~TImageTree() {
    Clear();
}

// ---- the name index ----

namespace {

// The place of a removed entry: probing goes on past it.
TFEntry *Gone() {
    // Marks a removed place. The probes compare against it before reading NameKey, so the address
    // is never dereferenced.
    static TFEntry *const gone = reinterpret_cast<TFEntry *>(alignof(TFEntry));
    return gone;
}

} // namespace

// Returns the slot holding Key, or else the first removed place passed on the probe, or else the
// null slot that ended it. Needs a power-of-two, non-empty table with a null slot, which Add's
// growth keeps.
size_t TNameIndex::Slot(std::string_view Key) const {
    const size_t mask = slots_.size() - 1;
    size_t i = std::hash<std::string_view>{}(Key)&mask;
    size_t firstGone = slots_.size();
    for (;; i = (i + 1) & mask) {
        TFEntry *e = slots_[i];
        // A null slot proves Key is absent further on, so an earlier removed place can be reused.
        if (!e) return firstGone < slots_.size() ? firstGone : i;
        if (e == Gone()) {
            if (firstGone == slots_.size()) firstGone = i;
        } else if (e->NameKey == Key) {
            return i;
        }
    }
}

TFEntry *TNameIndex::Find(std::string_view Key) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(Key)&mask;; i = (i + 1) & mask) {
        TFEntry *e = slots_[i];
        if (!e) return nullptr;
        if (e != Gone() && e->NameKey == Key) return e;
    }
}

void TNameIndex::Grow() {
    // Room for the entries at most three quarters full, removed places dropped.
    size_t size = 8;
    // Leaves the table at most 3/8 full after the next insert: with live_ = 5, 8*3 < 48 doubles to
    // 16, and 16*3 < 48 is false, giving 16 slots.
    while (size * 3 < (live_ + 1) * 4 * 2)
        size *= 2;
    std::vector<TFEntry *> old;
    old.swap(slots_);
    slots_.assign(size, nullptr);
    // Rehashing drops every removed place, so only live entries occupy slots.
    taken_ = live_;
    for (TFEntry *e : old)
        if (e && e != Gone()) slots_[Slot(e->NameKey)] = e;
}

void TNameIndex::Add(TFEntry *Entry) {
    // Removed places count too, since they lengthen probes. An empty table grows to 8 first: 4 >
    // 0.
    if ((taken_ + 1) * 4 > slots_.size() * 3) Grow();
    const size_t i = Slot(Entry->NameKey);
    TFEntry *&slot = slots_[i];
    if (slot && slot != Gone()) return; // an earlier entry keeps the key
    // Reusing a removed place leaves taken_ unchanged.
    if (!slot) ++taken_;
    slot = Entry;
    ++live_;
}

void TNameIndex::Set(TFEntry *Entry) {
    if (TFEntry *e = Find(Entry->NameKey); e && e != Entry) {
        // Set reaches here only when Find succeeded, so Slot lands on the other entry's slot.
        slots_[Slot(Entry->NameKey)] = Entry;
        return;
    }
    Add(Entry);
}

void TNameIndex::Remove(const TFEntry *Entry) {
    if (slots_.empty()) return;
    TFEntry *&slot = slots_[Slot(Entry->NameKey)];
    // Nothing happens when a different entry of the same key is the one indexed.
    if (slot != Entry) return;
    slot = Gone();
    --live_;
}

// ---- record pools ----

template <class T> T *TImageTree::TPool<T>::New() {
    void *at;
    if (!free_.empty()) {
        at = free_.back();
        free_.pop_back();
    } else {
        // used_ starts at kBlock, so the first New allocates a block.
        if (used_ == kBlock) {
            blocks_.push_back(std::unique_ptr<Slot[]>(new Slot[kBlock])); // left uninitialised
            used_ = 0;
        }
        at = &blocks_.back()[used_++];
    }
    return new (at) T();
}

template <class T> void TImageTree::TPool<T>::Delete(T *Record) {
    Record->~T();
    // Freed places are reused last-in, first-out.
    free_.push_back(Record);
}

template <class T> void TImageTree::TPool<T>::Release() {
    // Runs no destructors, so Clear must destroy the live records first.
    blocks_.clear();
    free_.clear();
    used_ = kBlock;
}

// ---- the tree ----

void TImageTree::Clear() {
    // Removed records already left these tables, so none is destroyed twice.
    for (TDEntry *d : Dirs)
        d->~TDEntry();
    for (TFEntry *f : Files)
        f->~TFEntry();
    DirPool.Release();
    EntryPool.Release();
    Dirs.clear();
    PathTable.clear();
    PathTableJ.clear();
    Files.clear();
    PathIndex.clear();
    NextOrder = 0;
}

TDEntry *TImageTree::NewDir() {
    if (DirCounter() >= MaxDirectories) return nullptr;
    TDEntry *d = DirPool.New();
    // The stamp orders directories whose path-table keys tie.
    d->Order = NextOrder++;
    Dirs.push_back(d);
    PathTable.push_back(d);
    PathTableJ.push_back(d);
    return d;
}

TFEntry *TImageTree::NewEntry() {
    if (FileCounter() >= MaxEntries) return nullptr;
    TFEntry *f = EntryPool.New();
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
    Dir->ByName.Add(Entry); // keeps an earlier entry of the same name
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
    // The first other entry of the same key in list order is promoted, keeping the index on the
    // first entry in list order.
    if (Dir->ByName.Find(Entry->NameKey) != Entry) return;
    Dir->ByName.Remove(Entry);
    for (TFEntry *e = Dir->FirstEntry; e; e = e->Next)
        if (e != Entry && e->NameKey == Entry->NameKey) {
            Dir->ByName.Add(e);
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
    TFEntry *indexed = Dir->ByName.Find(key);
    if (!indexed) {
        Dir->ByName.Add(Entry);
    } else {
        // Entry takes the key only if the walk meets it before the indexed entry. Take a list X,
        // Y: when Y is renamed to X's key, the walk stops at X, and X stays indexed.
        for (TFEntry *e = Dir->FirstEntry; e; e = e->Next) {
            if (e == Entry) {
                Dir->ByName.Set(Entry);
                break;
            }
            if (e == indexed) break;
        }
    }
}

TDEntry *TImageTree::DirByPath(const std::string &Key) const {
    auto it = PathIndex.find(Key);
    return it == PathIndex.end() ? nullptr : it->second;
}

TFEntry *TImageTree::EntryByName(const TDEntry *Dir, const std::string &Key) const {
    return Dir->ByName.Find(Key);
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
        // Each removed subdirectory also leaves the path index.
        PathIndex.erase(d->Path);
        for (TFEntry *e = d->FirstEntry; e; e = e->Next) {
            gone.insert(e);
            if (e->Dir) pending.push_back(e->Dir);
        }
    }

    auto isGone = [&](const void *p) { return gone.count(p) != 0; };
    // erase_if keeps the survivors' order in one pass per table.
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
    // Records go back to the pools only after no table holds them.
    for (TDEntry *d : deadDirs)
        DirPool.Delete(d);
    for (TFEntry *f : deadFiles)
        EntryPool.Delete(f);
}

} // namespace qb
