/*
 * Maps listed values to children of one preset element, through the getter or setter that matches
 * each type. Numbers and strings use one child named by the key. An LSS block uses two, one for
 * its size and one for its bytes, and a load reads the size first because it decides how much to
 * allocate and whether the bytes are read at all.
 */
#include "persistence/tree_storage.h"

#include <cstdint>
#include <string>

#include "targeton/preset_tree.h"

namespace targeton {

void TreeStorage::Load(ParameterType type, const char* key, void* value) const {
    // Getters leave the value alone when the child or its "Value" is missing.
    switch (type) {
        // Unsigned and signed keywords use separate accessors here, unlike the INI storage, which
        // sends all three through signed text.
        case ParameterType::UInt:
        case ParameterType::DWord:
            element->GetChildValueUInt(key, static_cast<uint32_t*>(value));
            return;
        case ParameterType::Int:
            element->GetChildValueInt(key, static_cast<int32_t*>(value));
            return;
        case ParameterType::Float:
            element->GetChildValueFloat(key, static_cast<float*>(value));
            return;
        case ParameterType::Double:
            element->GetChildValueDouble(key, static_cast<double*>(value));
            return;
        case ParameterType::String:
            element->GetChildValueText(key, static_cast<std::string*>(value));
            return;
        case ParameterType::Lss: {
            auto* block = static_cast<LssBlock*>(value);
            uint32_t size = 0;
            // A missing size empties the block, where the registry storage would leave it alone.
            // Data is then null, whereas a stored size of 0 gives a non-null allocation that must
            // be released.
            if (!element->GetChildValueUInt("SIZE_LSS_" + std::string(key), &size)) {
                block->Size = 0;
                block->Data = nullptr;
                return;
            }
            // Allocated before Size and Data change, so a std::bad_alloc leaves the block as it
            // was.
            auto* data = static_cast<unsigned char*>(::operator new(size));
            block->Size = size;
            block->Data = data;
            // A size beyond the signed range decodes nothing rather than a negative capacity.
            const int32_t capacity = size > INT32_MAX ? 0 : static_cast<int32_t>(size);
            element->GetChildValueBytes("DATA_LSS_" + std::string(key), data, capacity);
            return;
        }
        case ParameterType::Unrecognised:
            return;
    }
}

// The keyword alone decides how the pointer is read, and nothing checks it against the real type:
// a DOUBLE token paired with a float would read 8 bytes where 4 exist.
void TreeStorage::Save(ParameterType type, const char* key, const void* value) const {
    switch (type) {
        case ParameterType::UInt:
        case ParameterType::DWord:
            element->SetChildValueUInt(key, *static_cast<const uint32_t*>(value));
            return;
        case ParameterType::Int:
            element->SetChildValueInt(key, *static_cast<const int32_t*>(value));
            return;
        case ParameterType::Float:
            element->SetChildValueFloat(key, *static_cast<const float*>(value));
            return;
        case ParameterType::Double:
            element->SetChildValueDouble(key, *static_cast<const double*>(value));
            return;
        case ParameterType::String:
            element->SetChildValueText(key, *static_cast<const std::string*>(value));
            return;
        case ParameterType::Lss: {
            const auto* block = static_cast<const LssBlock*>(value);
            element->SetChildValueUInt("SIZE_LSS_" + std::string(key), block->Size);
            // The count is signed: 2147483648 would turn into -2147483648, so sizes above
            // INT32_MAX pass 0 instead.
            const int32_t count = block->Size > INT32_MAX ? 0 : static_cast<int32_t>(block->Size);
            element->SetChildValueBytes("DATA_LSS_" + std::string(key), block->Data, count);
            return;
        }
        // Writes nothing, though the token has still used up its key and value in the list.
        case ParameterType::Unrecognised:
            return;
    }
}

}  // namespace targeton
