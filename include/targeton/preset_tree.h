// The preset tree: a small XML-like document model shared between a host and
// the Targeton library. A host builds a tree, hands one element to
// InitializeXml (to read a preset) or SavePresetXml (to store one), and later
// destroys the tree, elements that the library created included.
//
// Header-only: host and library compile these same definitions. They must be
// built with the same compiler, the same C++ standard library and the same C
// runtime, because each side grows and frees strings and nodes that the other
// allocated. Destroy nodes only through `delete` (the virtual destructor);
// deleting a node destroys its whole subtree and unlinks it from its parent.
//
// Names (of children and attributes) match without regard to ASCII case; a
// lookup takes the first match in list order. Typed values live as text in the
// attribute "Value" of the child named by the value's key; see value_text.h
// for the text forms.
//
// Threads: no locks; a tree is used by one thread at a time. Running out of
// memory throws std::bad_alloc to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "targeton/value_text.h"

struct PresetAttribute {
    std::string name;
    std::string value;
};

class PresetNode {
public:
    PresetNode() = default;
    PresetNode(const PresetNode&) = delete;  // a copy would share the child list
    PresetNode& operator=(const PresetNode&) = delete;

    // Unlinks the node from its parent and destroys its whole subtree.
    virtual ~PresetNode() {
        if (parent != nullptr) parent->RemoveChild(this);
        while (firstChild != nullptr) delete firstChild;  // each child unlinks itself from the front
    }

    PresetNode* GetFirstChild() const { return firstChild; }
    PresetNode* GetNextSibling() const { return nextSibling; }
    PresetNode* GetParent() const { return parent; }
    PresetNode* GetLastChild() const { return lastChild; }

    // Links `child` at the end of the child list, or right after `after` when
    // that is in the list. A child of another node (or of this one) is moved.
    // Nothing happens for a null child, or for this node or one of its
    // ancestors, which would make a cycle.
    void AddChild(PresetNode* child, PresetNode* after = nullptr) {
        if (child == nullptr || IsSelfOrAncestor(child)) return;
        if (child->parent != nullptr) child->parent->RemoveChild(child);
        child->parent = this;
        if (firstChild == nullptr) {
            firstChild = lastChild = child;
            return;
        }
        for (PresetNode* node = after ? firstChild : nullptr; node != nullptr; node = node->nextSibling) {
            if (node != after) continue;
            child->nextSibling = after->nextSibling;
            after->nextSibling = child;
            if (lastChild == after) lastChild = child;
            return;
        }
        lastChild->nextSibling = child;
        lastChild = child;
    }

    // Unlinks `child` without destroying it; nothing happens when it is null
    // or not in this node's list.
    void RemoveChild(PresetNode* child) {
        if (child == nullptr) return;
        PresetNode* previous = nullptr;
        for (PresetNode* node = firstChild; node != nullptr; previous = node, node = node->nextSibling) {
            if (node != child) continue;
            (previous ? previous->nextSibling : firstChild) = child->nextSibling;
            if (lastChild == child) lastChild = previous;
            child->nextSibling = nullptr;
            child->parent = nullptr;
            return;
        }
    }

private:
    bool IsSelfOrAncestor(const PresetNode* node) const {
        for (const PresetNode* up = this; up != nullptr; up = up->parent)
            if (up == node) return true;
        return false;
    }

    PresetNode* firstChild = nullptr;
    PresetNode* nextSibling = nullptr;
    PresetNode* parent = nullptr;
    PresetNode* lastChild = nullptr;
};

struct PresetElement : PresetNode {
public:
    PresetElement() = default;
    ~PresetElement() override = default;

    const std::string& GetName() const { return name; }
    void SetName(std::string_view newName) { name = newName; }
    const std::vector<PresetAttribute>& GetAttributes() const { return attributes; }

    // Names are equal when they have the same length and the same bytes once
    // ASCII upper-case letters are folded to lower case.
    static bool SameName(std::string_view a, std::string_view b) { return targeton::text::SameName(a, b); }

    // The first child element of that name, or null. Every child of an element
    // is an element.
    PresetElement* FindChild(std::string_view childName) const {
        for (PresetNode* node = GetFirstChild(); node != nullptr; node = node->GetNextSibling()) {
            auto* element = static_cast<PresetElement*>(node);
            if (SameName(element->name, childName)) return element;
        }
        return nullptr;
    }

    // A new element of exactly that name, appended as the last child; owned by
    // this element from then on.
    PresetElement* CreateChild(std::string_view childName) {
        auto* child = new PresetElement;
        child->name = childName;
        AddChild(child);
        return child;
    }

    // The first attribute of that name, or null. Valid until the attribute list
    // next changes.
    PresetAttribute* FindAttribute(std::string_view attributeName) {
        for (PresetAttribute& a : attributes)
            if (SameName(a.name, attributeName)) return &a;
        return nullptr;
    }
    const PresetAttribute* FindAttribute(std::string_view attributeName) const {
        return const_cast<PresetElement*>(this)->FindAttribute(attributeName);
    }

    // Replaces the value of an existing attribute in place (its stored name
    // kept), or appends a new one. Returns the entry that holds the value.
    PresetAttribute* SetAttribute(std::string_view attributeName, std::string_view value) {
        if (PresetAttribute* a = FindAttribute(attributeName)) {
            a->value = value;
            return a;
        }
        attributes.push_back({std::string(attributeName), std::string(value)});
        return &attributes.back();
    }

    // Copies the value into *value; false, with *value untouched, when missing.
    bool GetAttribute(std::string_view attributeName, std::string* value) const {
        const PresetAttribute* a = FindAttribute(attributeName);
        if (a == nullptr) return false;
        *value = a->value;
        return true;
    }

    // Typed attributes. Getters write through the pointer only when the
    // attribute exists, and then always succeed: text that is no number is 0.
    bool GetAttributeInt(std::string_view attributeName, int32_t* value) const {
        const PresetAttribute* a = FindAttribute(attributeName);
        if (a == nullptr) return false;
        *value = targeton::text::ParseInt(a->value);
        return true;
    }
    bool GetAttributeInt(std::string_view attributeName, uint32_t* value) const {
        int32_t v;
        if (!GetAttributeInt(attributeName, &v)) return false;
        *value = static_cast<uint32_t>(v);
        return true;
    }
    void SetAttributeInt(std::string_view attributeName, int32_t value) {
        SetAttribute(attributeName, targeton::text::FormatInt(value));
    }
    void SetAttributeInt(std::string_view attributeName, uint32_t value) {
        SetAttributeInt(attributeName, static_cast<int32_t>(value));
    }
    bool GetAttributeFloat(std::string_view attributeName, float* value) const {
        double v;
        if (!GetAttributeDouble(attributeName, &v)) return false;
        *value = static_cast<float>(v);
        return true;
    }
    void SetAttributeFloat(std::string_view attributeName, float value) {
        SetAttribute(attributeName, targeton::text::FormatG(static_cast<double>(value)));
    }
    bool GetAttributeDouble(std::string_view attributeName, double* value) const {
        const PresetAttribute* a = FindAttribute(attributeName);
        if (a == nullptr) return false;
        *value = targeton::text::ParseDouble(a->value);
        return true;
    }
    void SetAttributeDouble(std::string_view attributeName, double value) {
        SetAttribute(attributeName, targeton::text::FormatG(value));
    }

    // Decodes pairs of characters into at most `capacity` bytes; returns how
    // many were written (0 when the attribute is missing). '0'..'9' give their
    // digit, any other character its code minus 55 (low four bits), so both
    // cases of 'A'..'F' read. An odd last character is ignored.
    int32_t GetAttributeBytes(std::string_view attributeName, void* buffer, int32_t capacity) const {
        const PresetAttribute* a = FindAttribute(attributeName);
        if (a == nullptr || capacity <= 0) return 0;
        size_t count = a->value.size() / 2;
        if (count >= static_cast<size_t>(capacity)) count = static_cast<size_t>(capacity);
        auto* out = static_cast<unsigned char*>(buffer);
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<unsigned char>(Nibble(a->value[2 * i]) << 4 | Nibble(a->value[2 * i + 1]));
        return static_cast<int32_t>(count);
    }
    // Two upper-case hexadecimal digits per byte; a count of 0 or less gives "".
    void SetAttributeBytes(std::string_view attributeName, const void* data, int32_t count) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string text;
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (int32_t i = 0; i < count; ++i) {
            text += kDigits[bytes[i] >> 4];
            text += kDigits[bytes[i] & 15];
        }
        SetAttribute(attributeName, text);
    }

    // Child values: the attribute "Value" of the first child named `key`.
    // Getters leave the variable alone when the child or its "Value" is
    // missing; setters create the child (appended, named as given) when needed
    // and touch nothing else.
    bool GetChildValueText(std::string_view key, std::string* value) const {
        const PresetElement* child = FindChild(key);
        return child != nullptr && child->GetAttribute(kValue, value);
    }
    void SetChildValueText(std::string_view key, const std::string& value) { Child(key)->SetAttribute(kValue, value); }
    bool GetChildValueUInt(std::string_view key, uint32_t* value) const {
        const PresetElement* child = FindChild(key);
        return child != nullptr && child->GetAttributeInt(kValue, value);
    }
    void SetChildValueUInt(std::string_view key, uint32_t value) { Child(key)->SetAttributeInt(kValue, value); }
    bool GetChildValueInt(std::string_view key, int32_t* value) const {
        const PresetElement* child = FindChild(key);
        return child != nullptr && child->GetAttributeInt(kValue, value);
    }
    void SetChildValueInt(std::string_view key, int32_t value) { Child(key)->SetAttributeInt(kValue, value); }
    bool GetChildValueFloat(std::string_view key, float* value) const {
        const PresetElement* child = FindChild(key);
        return child != nullptr && child->GetAttributeFloat(kValue, value);
    }
    void SetChildValueFloat(std::string_view key, float value) { Child(key)->SetAttributeFloat(kValue, value); }
    bool GetChildValueDouble(std::string_view key, double* value) const {
        const PresetElement* child = FindChild(key);
        return child != nullptr && child->GetAttributeDouble(kValue, value);
    }
    void SetChildValueDouble(std::string_view key, double value) { Child(key)->SetAttributeDouble(kValue, value); }
    int32_t GetChildValueBytes(std::string_view key, void* buffer, int32_t capacity) const {
        const PresetElement* child = FindChild(key);
        return child != nullptr ? child->GetAttributeBytes(kValue, buffer, capacity) : 0;
    }
    void SetChildValueBytes(std::string_view key, const void* data, int32_t count) {
        Child(key)->SetAttributeBytes(kValue, data, count);
    }

private:
    static constexpr std::string_view kValue = "Value";

    static unsigned Nibble(char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9' ? u - '0' : u - 55u) & 15u;
    }
    PresetElement* Child(std::string_view key) {
        PresetElement* child = FindChild(key);
        return child != nullptr ? child : CreateChild(key);
    }

    std::vector<PresetAttribute> attributes;
    std::string name;
    [[maybe_unused]] int32_t reservedValue = 0;  // part of the shared layout; never used
    [[maybe_unused]] std::string reservedText;   // part of the shared layout; never used
};
