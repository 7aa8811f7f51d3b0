// Parameters as entries of one section of an INI profile file, through the
// platform's profile functions. Integers are "%d" text, FLOAT and DOUBLE "%g"
// text, STRING its text, LSS a "SIZE_LSS_<key>" size entry and a
// "DATA_LSS_<key>" structure entry.
#pragma once

#include "persistence/parameter_list.h"

namespace targeton {

class IniStorage {
public:
    IniStorage(const char* profilePath, const char* section) : path(profilePath), section(section) {}

    void Load(ParameterType type, const char* key, void* value) const;
    void Save(ParameterType type, const char* key, const void* value) const;

private:
    const char* path;
    const char* section;
};

}  // namespace targeton
