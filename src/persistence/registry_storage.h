// Parameters as the values of one registry key, through the platform's
// registry functions. The key is opened (loading) or created (saving) when the
// storage is made and closed when it goes. Every value has type 0 (REG_NONE):
// the 32-bit keywords and FLOAT as 4 bytes, DOUBLE as 8, STRING as the bytes of
// its text, LSS as its Size bytes. A load takes a value only when its size
// fits the keyword exactly (any size for STRING and LSS).
#pragma once

#include "persistence/parameter_list.h"
#include "platform/platform.h"

namespace targeton {

class RegistryStorage {
public:
    enum class Mode { Read, Write };
    RegistryStorage(HKEY rootKey, const char* section, Mode mode);
    ~RegistryStorage();
    RegistryStorage(const RegistryStorage&) = delete;
    RegistryStorage& operator=(const RegistryStorage&) = delete;

    // False when the key could not be opened (Read) or created (Write).
    bool Opened() const { return opened; }

    void Load(ParameterType type, const char* key, void* value) const;
    void Save(ParameterType type, const char* key, const void* value) const;

private:
    HKEY key = nullptr;
    bool opened = false;
};

}  // namespace targeton
