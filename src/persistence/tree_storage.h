// Parameters as children of a preset tree element: each value is the "Value"
// attribute of the child named by its key, read and written by the element's
// child-value accessors. An LSS value is a "SIZE_LSS_<key>" child and a
// "DATA_LSS_<key>" child holding hexadecimal text.
#pragma once

#include "persistence/parameter_list.h"

namespace targeton {

class TreeStorage {
public:
    explicit TreeStorage(PresetElement* element) : element(element) {}

    void Load(ParameterType type, const char* key, void* value) const;
    void Save(ParameterType type, const char* key, const void* value) const;

private:
    PresetElement* element;
};

}  // namespace targeton
