#include "platform/posix/registry.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/posix/file_replace.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/registry_location.h"
#include "targeton/value_text.h"

using targeton::posix::RegistryKey;
using targeton::posix::RegistryValue;

namespace {

using Path = std::vector<std::string>;

// A change made through a handle, replayed on the file's current contents when
// the handle is closed (a deletion is written at once).
struct Change {
    enum class Kind { CreateKey, SetValue, DeleteKey };
    Kind kind;
    Path path;            // of the key created, changed or deleted
    RegistryValue value;  // for SetValue
};

using targeton::posix::FileStamp;
using targeton::posix::MakeDirectories;
using targeton::posix::RegistryDirectory;
using targeton::posix::StampOf;

struct Root {
    const char* name;
    uint32_t handle;
    std::shared_ptr<RegistryKey> tree;  // null until first used
    FileStamp stamp;                    // of the file that the tree was read from or last written to
    bool broken = false;
    bool stale = false;  // a write failed: the cache may hold what the file does not
};

struct OpenKey {
    Root* root;
    Path path;
    std::shared_ptr<RegistryKey> key;
    REGSAM access;
    std::vector<Change> pending;
};

std::mutex registryMutex;
Root roots[] = {{"HKEY_CLASSES_ROOT", 0x80000000u, nullptr, {}, false, false},
                {"HKEY_CURRENT_USER", 0x80000001u, nullptr, {}, false, false},
                {"HKEY_LOCAL_MACHINE", 0x80000002u, nullptr, {}, false, false},
                {"HKEY_USERS", 0x80000003u, nullptr, {}, false, false}};
std::set<OpenKey*> openKeys;

// The export file that holds `root`, in the registry directory.
std::string RootFile(const Root& root) { return RegistryDirectory() + "/" + root.name + ".reg"; }

// The steps of a "\\"-separated key path; empty steps are skipped, null gives none.
Path SplitPath(LPCSTR subKey) {
    Path parts;
    if (subKey == nullptr) return parts;
    std::string_view rest = subKey;
    while (!rest.empty()) {
        const size_t slash = rest.find('\\');
        if (slash != 0) parts.emplace_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

// Whether a key or value name can be stored in the file: no line breaks.
bool NameAllowed(std::string_view name) { return !targeton::ascii::HasLineBreak(name); }

// The key at `path` below `from`, created on the way when `create`; null when absent.
std::shared_ptr<RegistryKey> Walk(const std::shared_ptr<RegistryKey>& from, const Path& path, bool create) {
    std::shared_ptr<RegistryKey> key = from;
    for (const std::string& part : path) {
        key = create ? key->SubkeyOrNew(part) : key->FindSubkey(part);
        if (!key) return nullptr;
    }
    return key;
}

// Makes `change` in `tree`: creates the key (and those above it), sets the
// value, or removes the key, which has no subkeys.
void Apply(RegistryKey& tree, const Change& change) {
    auto root = std::shared_ptr<RegistryKey>(&tree, [](RegistryKey*) {});
    if (change.kind == Change::Kind::DeleteKey) {
        if (change.path.empty()) return;
        const Path parentPath(change.path.begin(), change.path.end() - 1);
        if (auto parent = Walk(root, parentPath, false)) {
            auto& subs = parent->subkeys;
            for (size_t i = 0; i < subs.size(); ++i)
                if (targeton::text::SameName(subs[i]->name, change.path.back())) subs.erase(subs.begin() + i--);
            parent->SubkeysChanged();
        }
        return;
    }
    auto key = Walk(root, change.path, true);
    if (change.kind != Change::Kind::SetValue) return;
    if (RegistryValue* existing = key->FindValue(change.value.name)) {
        existing->type = change.value.type;
        existing->data = change.value.data;
    } else {
        key->values.push_back(change.value);
    }
}

// Makes `cache` hold what `fresh` holds, keeping the key objects that open
// handles point to; keys that are gone are marked deleted.
void Merge(RegistryKey& cache, RegistryKey& fresh) {
    cache.values = std::move(fresh.values);
    std::vector<std::shared_ptr<RegistryKey>> merged;
    for (size_t i = 0; i < fresh.subkeys.size(); ++i) {
        auto& sub = fresh.subkeys[i];
        // Mostly the file has not moved its keys around: try the same place first.
        auto existing = i < cache.subkeys.size() && cache.subkeys[i]->name == sub->name ? cache.subkeys[i]
                                                                                        : cache.FindSubkey(sub->name);
        if (existing) {
            Merge(*existing, *sub);
            merged.push_back(existing);
        } else {
            merged.push_back(sub);
        }
    }
    const std::unordered_set<const RegistryKey*> kept = [&] {
        std::unordered_set<const RegistryKey*> set;
        for (const auto& m : merged) set.insert(m.get());
        return set;
    }();
    for (auto& old : cache.subkeys)
        if (!kept.count(old.get())) old->MarkDeleted();
    cache.subkeys = std::move(merged);
    cache.SubkeysChanged();
}

// A root with no values and no subkeys, for a file that does not exist yet.
std::shared_ptr<RegistryKey> EmptyRoot(const std::string& name) {
    auto root = std::make_shared<RegistryKey>();
    root->name = name;
    return root;
}

// The root's file as it is now, parsed into `freshOut` (an empty root when
// there is no file), and the stamp of the very bytes parsed; ERROR_BADDB when
// it cannot be read or is malformed.
LONG Refresh(Root& root, std::shared_ptr<RegistryKey>& freshOut, FileStamp& stamp) {
    const std::string file = RootFile(root);
    std::string text;
    const auto status = targeton::posix::ReadWholeFile(file, text, stamp);
    if (status == targeton::posix::ReadStatus::Failed) return ERROR_BADDB;
    auto parsed = status == targeton::posix::ReadStatus::Missing
                      ? std::optional(EmptyRoot(root.name))
                      : targeton::posix::ParseRegistryExport(text, root.name);
    root.broken = !parsed;
    if (!parsed) return ERROR_BADDB;
    freshOut = *parsed;
    return ERROR_SUCCESS;
}

// Makes `fresh` (the file of `stamp`) plus every open handle's unsaved changes
// the root's cache, keeping the key objects that handles point to.
void Adopt(Root& root, std::shared_ptr<RegistryKey> fresh, const FileStamp& stamp) {
    for (OpenKey* open : openKeys)
        if (open->root == &root)
            for (const Change& c : open->pending) Apply(*fresh, c);
    if (root.tree) {
        Merge(*root.tree, *fresh);
    } else {
        root.tree = std::move(fresh);
    }
    root.stamp = stamp;
    root.stale = false;
}

// Reads the root's file when it is new to this process or has changed.
LONG EnsureLoaded(Root& root) {
    if (root.tree && !root.broken && !root.stale && StampOf(RootFile(root)) == root.stamp) return ERROR_SUCCESS;
    std::shared_ptr<RegistryKey> fresh;
    FileStamp stamp;
    if (LONG rc = Refresh(root, fresh, stamp); rc != ERROR_SUCCESS) return rc;
    Adopt(root, std::move(fresh), stamp);
    return ERROR_SUCCESS;
}

// True when the cached tree is exactly the file as it is now plus `changes`:
// the file has not moved since it was read, no other handle holds unsaved
// changes (they are in the cache too), and the changes, already applied to
// the cache when they were made, delete nothing (deletions are not).
bool CacheIsFilePlus(const Root& root, const std::vector<Change>& changes) {
    if (!root.tree || root.broken || root.stale || StampOf(RootFile(root)) != root.stamp) return false;
    for (const OpenKey* open : openKeys)
        if (open->root == &root && !open->pending.empty()) return false;
    for (const Change& c : changes)
        if (c.kind == Change::Kind::DeleteKey) return false;
    return true;
}

// The size of the root's file when last read or written, for the next text's buffer.
size_t SizeHint(const Root& root) { return root.stamp.exists ? static_cast<size_t>(root.stamp.size) : 0; }

// Under the file lock: the file as it is now, plus `changes`, written back.
LONG WriteBack(Root& root, const std::vector<Change>& changes) {
    const std::string dir = RegistryDirectory();
    if (!MakeDirectories(dir)) return ERROR_CANTWRITE;
    const std::string file = RootFile(root);
    targeton::posix::FileLock lock(file);
    if (!lock.Held()) return ERROR_CANTWRITE;
    // The stamp of the file this write puts in place, not of whatever the
    // path names by the time we look: a writer that does not take the lock
    // may already have replaced it.
    FileStamp written;
    if (CacheIsFilePlus(root, changes)) {
        // The common case of one writer: no second read and parse of the file.
        if (!targeton::posix::ReplaceFileContents(
                file, targeton::posix::FormatRegistryExport(*root.tree, SizeHint(root)), nullptr, &written))
            return ERROR_CANTWRITE;
        root.stamp = written;
        return ERROR_SUCCESS;
    }
    std::shared_ptr<RegistryKey> fresh;
    FileStamp readStamp;  // superseded by the write's own
    if (LONG rc = Refresh(root, fresh, readStamp); rc != ERROR_SUCCESS) return rc;
    for (const Change& c : changes) Apply(*fresh, c);
    if (!targeton::posix::ReplaceFileContents(file, targeton::posix::FormatRegistryExport(*fresh, SizeHint(root)),
                                              nullptr, &written))
        return ERROR_CANTWRITE;
    Adopt(root, std::move(fresh), written);
    return ERROR_SUCCESS;
}

// WriteBack; after a failure the next call reads the file again, so that
// changes that were never stored do not linger in the cache.
LONG Persist(Root& root, const std::vector<Change>& changes) {
    const LONG rc = WriteBack(root, changes);
    if (rc != ERROR_SUCCESS) root.stale = true;
    return rc;
}

// The root that a predefined handle (HKEY_CURRENT_USER...) names; null for others.
Root* PredefinedRoot(HKEY key) {
    const auto value = reinterpret_cast<uintptr_t>(key);
    for (Root& root : roots)
        if (value == static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(root.handle)))) return &root;
    return nullptr;
}

// What a handle names: a predefined root (all access) or an open key.
struct Resolved {
    Root* root = nullptr;
    Path path;
    std::shared_ptr<RegistryKey> key;
    REGSAM access = 0;
    OpenKey* open = nullptr;
};

// Fills `out` for a predefined or open handle, the root's file read when it
// has changed; ERROR_INVALID_HANDLE, ERROR_KEY_DELETED or ERROR_BADDB else.
LONG Resolve(HKEY handle, Resolved& out) {
    if (Root* root = PredefinedRoot(handle)) {
        if (LONG rc = EnsureLoaded(*root); rc != ERROR_SUCCESS) return rc;
        out = {root, {}, root->tree, KEY_ALL_ACCESS, nullptr};
        return ERROR_SUCCESS;
    }
    auto* open = reinterpret_cast<OpenKey*>(handle);
    if (openKeys.count(open) == 0) return ERROR_INVALID_HANDLE;
    if (LONG rc = EnsureLoaded(*open->root); rc != ERROR_SUCCESS) return rc;
    if (open->key->deleted) return ERROR_KEY_DELETED;
    out = {open->root, open->path, open->key, open->access, open};
    return ERROR_SUCCESS;
}

// A new open handle on `key`, registered until RegCloseKey.
HKEY NewHandle(Root* root, Path path, std::shared_ptr<RegistryKey> key, REGSAM access) {
    auto* open = new OpenKey{root, std::move(path), std::move(key), access, {}};
    openKeys.insert(open);
    return reinterpret_cast<HKEY>(open);
}

// The stored spelling of each part of a path below `from`.
Path StoredPath(Path base, const std::shared_ptr<RegistryKey>& from, const Path& parts) {
    std::shared_ptr<RegistryKey> key = from;
    for (const std::string& part : parts) {
        key = key->FindSubkey(part);
        base.push_back(key->name);
    }
    return base;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard guard(registryMutex);
    Resolved parent;
    if (LONG rc = Resolve(key, parent); rc != ERROR_SUCCESS) return rc;
    const Path parts = SplitPath(subKey);
    auto target = Walk(parent.key, parts, false);
    if (!target) return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(parent.root, StoredPath(parent.path, parent.key, parts), target, access);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard guard(registryMutex);
    Resolved parent;
    if (LONG rc = Resolve(key, parent); rc != ERROR_SUCCESS) return rc;
    const Path parts = SplitPath(subKey);
    for (const std::string& part : parts)
        if (!NameAllowed(part)) return ERROR_INVALID_PARAMETER;
    const bool exists = Walk(parent.key, parts, false) != nullptr;
    if (!exists && (parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    auto target = Walk(parent.key, parts, true);
    const Path path = StoredPath(parent.path, parent.key, parts);
    HKEY handle = NewHandle(parent.root, path, target, access);
    if (!exists) reinterpret_cast<OpenKey*>(handle)->pending.push_back({Change::Kind::CreateKey, path, {}});
    if (disposition) *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = handle;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    std::lock_guard guard(registryMutex);
    Resolved k;
    if (LONG rc = Resolve(key, k); rc != ERROR_SUCCESS) return rc;
    if ((k.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const RegistryValue* value = k.key->FindValue(valueName ? valueName : "");
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    if (type) *type = value->type;
    if (size == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const auto needed = static_cast<DWORD>(value->data.size());
    if (data != nullptr && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data != nullptr && needed != 0) std::memcpy(data, value->data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
    const std::string name = valueName ? valueName : "";
    if (!NameAllowed(name)) return ERROR_INVALID_PARAMETER;
    std::lock_guard guard(registryMutex);
    Resolved k;
    if (LONG rc = Resolve(key, k); rc != ERROR_SUCCESS) return rc;
    if ((k.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    Change change{Change::Kind::SetValue, k.path, {name, type, std::string(reinterpret_cast<const char*>(data), size)}};
    Apply(*k.root->tree, change);
    if (k.open) {
        k.open->pending.push_back(std::move(change));
        return ERROR_SUCCESS;
    }
    return Persist(*k.root, {change});  // through a root handle: nothing to close, write now
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    std::lock_guard guard(registryMutex);
    Resolved parent;
    if (LONG rc = Resolve(key, parent); rc != ERROR_SUCCESS) return rc;
    const Path parts = SplitPath(subKey);
    if (parts.empty()) return ERROR_INVALID_PARAMETER;
    auto target = Walk(parent.key, parts, false);
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (!target->subkeys.empty()) return ERROR_ACCESS_DENIED;
    const Path path = StoredPath(parent.path, parent.key, parts);
    // Unsaved changes at or below the key go with it.
    for (OpenKey* open : openKeys) {
        auto& pending = open->pending;
        for (size_t i = 0; i < pending.size(); ++i)
            if (pending[i].path.size() >= path.size() &&
                std::equal(path.begin(), path.end(), pending[i].path.begin(), targeton::text::SameName))
                pending.erase(pending.begin() + i--);
    }
    return Persist(*parent.root, {Change{Change::Kind::DeleteKey, path, {}}});
}

LONG RegCloseKey(HKEY key) {
    std::lock_guard guard(registryMutex);
    if (PredefinedRoot(key)) return ERROR_SUCCESS;
    auto* open = reinterpret_cast<OpenKey*>(key);
    if (openKeys.erase(open) == 0) return ERROR_INVALID_HANDLE;
    std::unique_ptr<OpenKey> closing(open);
    if (closing->pending.empty()) return ERROR_SUCCESS;
    return Persist(*closing->root, closing->pending);
}

namespace targeton::posix {

std::string RegistryRootFile(HKEY root) {
    std::lock_guard guard(registryMutex);
    const Root* r = PredefinedRoot(root);
    return r ? RootFile(*r) : std::string();
}

std::string RegistryFileProblem(HKEY root) {
    const Root* r = PredefinedRoot(root);  // the roots themselves never change
    if (!r) return "not a predefined root";
    const std::string file = RootFile(*r);
    std::string text;
    switch (ReadWholeFile(file, text)) {
        case ReadStatus::Missing:
            return "";
        case ReadStatus::Failed:
            return file + ": cannot be read as a registry file";
        case ReadStatus::Ok:
            break;
    }
    std::string problem;
    if (ParseRegistryExport(text, r->name, &problem)) return "";
    return file + ": " + problem;
}

}  // namespace targeton::posix
