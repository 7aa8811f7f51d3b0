// A whole preset written into an INI file as one change. The plug-in stores a
// preset entry by entry (one profile write per parameter), so two writers of
// one file could leave a section holding some entries of each, and a disk
// that fills between two entries would leave part of the change. Here the
// plug-in writes into a scratch copy of the file instead, and the file is
// replaced once, under its lock, with the copy's bytes.
#pragma once

#include <functional>
#include <string>

namespace host {

// Locks `file`, runs `checks` (which throw HostError for a file that may not
// be written: under the lock, so that they never see it in the instant
// another writer replaces it), copies it (when it exists) to a scratch file,
// lets `save` write into the copy by its path, lets `verify` check the copy,
// then replaces `file` with the copy whole. Throws HostError; `file` is then
// as it was. On Windows too, where the profile functions are the system's:
// there the copy has an ASCII name, so that a file of any name and length can
// be written by the 8-bit functions, and `file` is replaced by ReplaceFileW.
void WriteIniTransaction(const std::string& file, const std::function<void()>& checks,
                         const std::function<void(const std::string& path)>& save,
                         const std::function<bool(const std::string& path)>& verify, const std::string& failure);

// The same for the registry's own file `file` (where the registry is kept in
// files): the plug-in stores its key's values with TARGETON_REGISTRY_DIR
// pointing at a scratch directory that holds a copy of the file, `verify`
// checks them there, and `file` is replaced once. A check made after the
// plug-in's own write of the file would see whatever another writer stored in
// between, and report a preset that landed as lost. On Windows, `save` and
// `verify` run against the system's registry.
// The name by which the 8-bit profile functions read `file`: `file` itself,
// or on Windows, where its name is not ASCII or reaches MAX_PATH, a copy of
// it in a scratch (made on the first call for the file, the same for the
// rest of the run, removed when the program ends). Throws HostError when the
// file cannot be read or copied.
std::string ProfileReadName(const std::string& file);

void WriteRegistryTransaction(const std::string& file, const std::function<void()>& save,
                              const std::function<bool()>& verify, const std::string& failure);

}  // namespace host
