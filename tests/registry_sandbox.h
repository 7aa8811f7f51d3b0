// A registry key of its own for each test, below
// HKEY_CURRENT_USER\Software\TargetonTests, deleted afterwards. Natively, the program's registry files go
// to a temporary directory set before any test runs.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "temp_dir.h"

#if !defined(_WIN32)
#include <cstdlib>

inline const TempDir& RegistryDirectoryForTests() {
    static TempDir dir;
    return dir;
}
inline const bool registryDirectorySet = [] {
    setenv("TARGETON_REGISTRY_DIR", RegistryDirectoryForTests().Path().c_str(), 1);
    return true;
}();
#endif

class RegistrySandbox {
public:
    RegistrySandbox() {
        std::random_device random;
        path = "Software\\TargetonTests\\" + std::to_string(random());
    }
    ~RegistrySandbox() {
        // Deepest first: a key with subkeys cannot be deleted.
        for (auto it = created.rbegin(); it != created.rend(); ++it) RegDeleteKeyA(HKEY_CURRENT_USER, it->c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
    }
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    // A key path below the sandbox, remembered for clean-up.
    std::string Key(const std::string& name) {
        created.push_back(path + "\\" + name);
        return created.back();
    }
    const std::string& Path() const { return path; }

private:
    std::string path;
    std::vector<std::string> created;
};
