// A preset's values read from one version of their file. The persistence code
// reads a preset value by value, each call opening the file again; writers
// replace the file whole, so between two calls another version may take its
// place. Held around the reads of one preset, these locks keep cooperating
// writers (the profile and registry functions of this layer, and the
// reference host) out until the last value is read.
//
// On Windows the profile and registry functions are the system's, which take
// no such lock: there these do nothing, and the reads are those functions'
// own.
#pragma once

#include "platform/platform.h"
#if !defined(_WIN32)
#include "platform/posix/file_replace.h"
#endif

namespace targeton::platform {

#if defined(_WIN32)

class ProfileReadLock {
public:
    explicit ProfileReadLock(const char*) {}
};

class RegistryReadLock {
public:
    explicit RegistryReadLock(HKEY) {}
};

#else

// A shared lock on the profile file's lock, while the file exists.
class ProfileReadLock {
public:
    explicit ProfileReadLock(const char* fileName) : lock(fileName ? fileName : "", posix::LockMode::Shared) {}

private:
    posix::FileLock lock;
};

// A shared lock on the file of the predefined root `root` (none for another handle).
class RegistryReadLock {
public:
    explicit RegistryReadLock(HKEY root) : lock(posix::RegistryRootFile(root), posix::LockMode::Shared) {}

private:
    posix::FileLock lock;
};

#endif

}  // namespace targeton::platform
