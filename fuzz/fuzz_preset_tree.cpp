// Random operations on preset trees, driven by the input bytes: building,
// moving, removing, destroying nodes and every typed accessor on arbitrary
// text. Checks the list invariants after each step; leaks and bad accesses
// show up under the sanitizers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "targeton/preset_tree.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    // Gives 0 once the input is used up, so a step that has begun can still finish and the same
    // input repeats the same operations.
    uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    std::string Text() {
        // At most 11 characters, fewer where the input ends first; a zero byte is kept as part of
        // the text.
        const size_t n = Byte() % 12;
        std::string s;
        for (size_t i = 0; i < n && size > 0; ++i) s += static_cast<char>(Byte());
        return s;
    }
};

// Walks the sibling chain and aborts unless each child names this node as its parent and the last
// one reached is GetLastChild, null for a node without children. The depth limit bounds the
// recursion; links under a node deeper than 64 are not checked.
void CheckLinks(const PresetNode* node, int depth = 0) {
    if (depth > 64) return;
    const PresetNode* last = nullptr;
    for (const PresetNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        if (c->GetParent() != node) std::abort();
        CheckLinks(c, depth + 1);
        last = c;
    }
    if (node->GetLastChild() != last) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    auto* root = new PresetElement;
    std::vector<PresetElement*> nodes{root};  // every node still alive
    // The modulo needs a non-empty list. Root stays in it through every step, as case 3 leaves
    // root alone.
    auto pick = [&] { return nodes[in.Byte() % nodes.size()]; };

    for (int step = 0; step < 64 && in.size > 0; ++step) {
        PresetElement* e = pick();
        switch (in.Byte() % 10) {
            case 0:
                if (nodes.size() < 200) nodes.push_back(e->CreateChild(in.Text()));
                break;
            case 1: {
                PresetElement* child = pick();
                PresetElement* after = pick();
                // Root is not moved, since it must stay the top that the final delete starts from.
                // The child may be e itself or one of its ancestors, and after may sit under
                // another parent, so AddChild also meets requests that do not fit a tree.
                if (child != root) e->AddChild(child, in.Byte() % 2 ? after : nullptr);
                break;
            }
            case 2: {
                PresetElement* child = pick();
                if (child->GetParent() == e) {
                    e->RemoveChild(child);
                    root->AddChild(child);  // keep it owned by the tree
                }
                break;
            }
            case 3:
                if (e != root) {
                    // Destroys the subtree: forget every node below and including e.
                    std::vector<PresetElement*> alive;
                    // The list is filtered before the delete because the walk up reads the parent
                    // links of nodes that are about to be destroyed.
                    for (PresetElement* n : nodes) {
                        bool inside = false;
                        for (const PresetNode* up = n; up != nullptr; up = up->GetParent())
                            if (up == e) inside = true;
                        if (!inside) alive.push_back(n);
                    }
                    delete e;
                    nodes = std::move(alive);
                }
                break;
            case 4:
                e->SetAttribute(in.Text(), in.Text());
                break;
            case 5: {
                // Left unset because the results are not read: this case only runs the parsers
                // over arbitrary text.
                int32_t i;
                uint32_t u;
                float f;
                double d;
                e->GetAttributeInt(in.Text(), &i);
                e->GetAttributeInt(in.Text(), &u);
                e->GetAttributeFloat(in.Text(), &f);
                e->GetAttributeDouble(in.Text(), &d);
                break;
            }
            case 6: {
                unsigned char buffer[16];
                // Ranges from -2 to 17 and is cut to the buffer's 16 below, so negative and zero
                // capacities are tried too: a byte of 19 gives 17, passed as 16.
                const int32_t capacity = static_cast<int32_t>(in.Byte() % 20) - 2;
                const int32_t n = e->GetChildValueBytes(in.Text(), buffer, capacity < 16 ? capacity : 16);
                if (n < 0 || n > 16) std::abort();
                break;
            }
            case 7: {
                // Braced initializers are evaluated left to right, so the three bytes are drawn in
                // input order; the other five are zero. The length passed below is 0 to 8, within
                // the array.
                unsigned char bytes[8] = {in.Byte(), in.Byte(), in.Byte()};
                const std::string key = in.Text();
                e->SetChildValueBytes(key, bytes, in.Byte() % 9);
                unsigned char back[8];
                const int32_t n = e->GetChildValueBytes(key, back, 8);
                if (n < 0 || n > 8) std::abort();
                break;
            }
            case 8: {
                const std::string key = in.Text();
                // Spreads one byte over the unsigned range without wrapping: 255 gives 4278292845,
                // and from 128 up the value no longer fits a signed 32-bit integer.
                const uint32_t v = in.Byte() * 16777619u;
                e->SetChildValueUInt(key, v);
                uint32_t back = 0;
                if (!e->GetChildValueUInt(key, &back) || back != v) std::abort();
                break;
            }
            case 9: {
                const std::string key = in.Text();
                // Most sevenths have no finite decimal form (1 gives 0.142857...), so the two
                // values are compared as FormatG prints them, not bit for bit. The -1 in back
                // cannot pass for a written value, as none is negative.
                const double v = static_cast<double>(in.Byte()) / 7.0;
                e->SetChildValueDouble(key, v);
                double back = -1;
                if (!e->GetChildValueDouble(key, &back) || targeton::text::FormatG(back) != targeton::text::FormatG(v))
                    std::abort();
                break;
            }
        }
        CheckLinks(root);
    }
    delete root;
    return 0;
}
