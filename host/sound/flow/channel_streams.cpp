/*
 * Runs a file's channels through one plug-in instance per channel group, each a stream of one or
 * two channels, working in place on the caller's buffers. In each round of Process the first
 * group's pull reads a block of every channel from the source, and the later groups' pulls hand
 * over what already lies in those buffers. The round's buffers, source and frame count reach the
 * static pull functions through fields of the object, so it can run just one round at a time.
 * Targets are parsed, matched to the layout, then set in each instance's parameters by the
 * constructor.
 */
#include "sound/flow/channel_streams.h"

#include <cstring>

#include "base/errors.h"

namespace host {

// Its address is the context of the pull functions and `instance` may point into its own `owned`,
// so a Stream must stay where it is once filled.
struct ChannelStreams::Stream {
    std::optional<Instance> owned;
    Instance* instance = nullptr;
    ChannelGroup group;
    ChannelStreams* owner = nullptr;
    bool open = false;
};

namespace {

std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::vector<ChannelTarget> ParseChannelTargets(const std::string& text, uint32_t (*target)(const std::string&)) {
    std::vector<ChannelTarget> list;
    size_t named = 0;
    // `<=` lets the loop see the empty entry after a last comma: "80," gives "80", then "" at
    // position 3, which throws. Empty text throws the same way.
    for (size_t at = 0; at <= text.size();) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string entry = Trimmed(text.substr(at, comma - at));
        at = comma + 1;
        if (entry.empty()) throw UsageError("--channel-targets: an empty entry in \"" + text + "\"");
        ChannelTarget t;
        // The first equals sign splits the entry: "FL = 80" gives the name "FL" and the target
        // text "80".
        const size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            t.name = Trimmed(entry.substr(0, equals));
            if (t.name.empty()) throw UsageError("--channel-targets: \"" + entry + "\" names no channel");
            ++named;
        }
        t.target = target(equals == std::string::npos ? entry : Trimmed(entry.substr(equals + 1)));
        list.push_back(std::move(t));
    }
    if (named != 0 && named != list.size())
        throw UsageError("--channel-targets: give every channel by name (FL=80,FR=80,...) or every one by its "
                         "position (80,80,...), not both");
    return list;
}

std::vector<uint32_t> ChannelTargetsFor(const std::vector<ChannelTarget>& list, const ChannelLayout& layout,
                                        const std::string& file) {
    const std::string where = file + " has " + layout.Describe();
    std::vector<uint32_t> targets;
    // An empty result tells the constructor to keep the base instance's parameters.
    if (list.empty()) return targets;
    // ParseChannelTargets refuses a mix, so the first entry shows which form the whole list takes.
    if (list.front().name.empty()) {
        if (list.size() != static_cast<size_t>(layout.Channels()))
            throw UsageError("--channel-targets: " + std::to_string(list.size()) + " targets for " +
                             std::to_string(layout.Channels()) + " channels: " + where);
        for (const ChannelTarget& t : list) targets.push_back(t.target);
        return targets;
    }
    targets.assign(static_cast<size_t>(layout.Channels()), 0);
    // Kept apart from the targets, where a 0 could be either unset or given. For channels FL FR,
    // "FR=70,FL=80" ends as {80, 70}.
    std::vector<bool> given(targets.size(), false);
    for (const ChannelTarget& t : list) {
        const std::optional<int> at = layout.Find(t.name);
        if (!at) throw UsageError("--channel-targets: no channel named " + t.name + ": " + where);
        if (given[static_cast<size_t>(*at)])
            throw UsageError("--channel-targets: " + t.name + " is given twice: " + where);
        given[static_cast<size_t>(*at)] = true;
        targets[static_cast<size_t>(*at)] = t.target;
    }
    std::string missing;
    for (size_t c = 0; c < given.size(); ++c)
        if (!given[c]) missing += (missing.empty() ? "" : " ") + layout.names[c];
    if (!missing.empty()) throw UsageError("--channel-targets: no target for " + missing + ": " + where);
    return targets;
}

ChannelStreams::ChannelStreams(const Instance& base, const ChannelLayout& layout, const std::vector<uint32_t>& targets,
                               bool monoEach, Instance* first)
    : layout(layout) {
    if (monoEach) {
        for (int c = 0; c < layout.Channels(); ++c) groups.push_back({c, -1});
    } else {
        groups = GroupsOf(layout);
    }
    // Sized once, before any `instance` is pointed at an `owned` of the same element.
    streams.resize(groups.size());
    const EffectValues values = base.Values();
    for (size_t g = 0; g < groups.size(); ++g) {
        Stream& s = streams[g];
        s.group = groups[g];
        s.owner = this;
        // Given targets go before `first`: every group then has an instance of its own and `first`
        // is not used.
        if (!targets.empty()) {
            EffectValues v = values;
            v.TargL = targets[static_cast<size_t>(s.group.left)];
            // A mono group has its one target on both sides. Clearing LochCh lets a pair's right
            // channel keep its own.
            v.TargR = s.group.right >= 0 ? targets[static_cast<size_t>(s.group.right)] : v.TargL;
            v.LochCh = 0;
            s.owned.emplace(base.WithValues(v));
            s.instance = &*s.owned;
        } else if (g == 0 && first) {
            s.instance = first;
        } else {
            s.owned.emplace(base.Copy());
            s.instance = &*s.owned;
        }
    }
}

// Runs before the members are destroyed, so the streams close while their instances still exist.
ChannelStreams::~ChannelStreams() { Close(); }

std::vector<uint32_t> ChannelStreams::Targets() const {
    std::vector<uint32_t> targets(static_cast<size_t>(Channels()), 0);
    for (const Stream& s : streams) {
        const EffectValues v = s.instance->Values();
        targets[static_cast<size_t>(s.group.left)] = v.TargL;
        if (s.group.right >= 0) targets[static_cast<size_t>(s.group.right)] = v.LochCh ? v.TargL : v.TargR;
    }
    return targets;
}

EffectValues ChannelStreams::FirstValues() const { return streams.front().instance->Values(); }

void ChannelStreams::Open(const std::string& name) {
    for (Stream& s : streams) {
        const bool first = &s == &streams.front();
        if (!s.instance->OpenStream(static_cast<uint16_t>(s.group.Count()), first ? &FirstPull : &OtherPull,
                                    reinterpret_cast<uintptr_t>(&s))) {
            // Closes the streams opened so far; the one that failed is not marked open and is
            // skipped.
            Close();
            throw HostError(name + ": the plug-in cannot open a stream");
        }
        s.open = true;
    }
    open = true;
}

// May be called again: a stream already closed is passed over.
void ChannelStreams::Close() {
    for (Stream& s : streams) {
        if (s.open) s.instance->CloseStream();
        s.open = false;
    }
    open = false;
}

// The first group's pull: every channel from the source, this group's into
// the block the plug-in hands it.
uint32_t TARGETON_CALL ChannelStreams::FirstPull(uintptr_t context, SampleBlock* block) {
    auto* s = reinterpret_cast<Stream*>(context);
    ChannelStreams& owner = *s->owner;
    // Up to 16 channels need no heap allocation in a pull.
    double* stack[16];
    std::vector<double*> heap;
    double** channel = stack;
    const auto n = static_cast<size_t>(owner.Channels());
    if (n > 16) {
        heap.resize(n);
        channel = heap.data();
    }
    for (size_t c = 0; c < n; ++c) channel[c] = owner.round[c];
    // The source must fill the buffers the plug-in hands over, which need not be those given to
    // Process.
    channel[s->group.left] = block->Left;
    if (s->group.right >= 0) channel[s->group.right] = block->Right;
    return owner.source(owner.sourceContext, channel, block->Count);
}

// The other groups' pulls: the frames the first one's read, already in the
// round's buffers.
uint32_t TARGETON_CALL ChannelStreams::OtherPull(uintptr_t context, SampleBlock* block) {
    auto* s = reinterpret_cast<Stream*>(context);
    ChannelStreams& owner = *s->owner;
    const uint32_t n = owner.roundFrames < block->Count ? owner.roundFrames : block->Count;
    const double* left = owner.round[s->group.left];
    // Nothing to copy where the plug-in hands back the round's own buffer; memmove also allows a
    // partial overlap.
    if (block->Left != left) std::memmove(block->Left, left, n * sizeof(double));
    if (s->group.right >= 0 && block->Right != owner.round[s->group.right])
        std::memmove(block->Right, owner.round[s->group.right], n * sizeof(double));
    // A second pull in the same round then gets 0 frames instead of the same samples again.
    owner.roundFrames = 0;
    return n;
}

uint32_t ChannelStreams::Process(double* const* channel, uint32_t count, Source from, void* context,
                                 const std::string& name) {
    round = channel;
    source = from;
    sourceContext = context;
    const Stream& first = streams.front();
    SampleBlock block{count, channel[first.group.left], first.group.right >= 0 ? channel[first.group.right] : nullptr};
    // Has to come first: its pull fills the buffers of all the other groups too.
    const uint32_t frames = first.instance->Process(block);
    for (size_t g = 1; g < streams.size() && frames > 0; ++g) {
        const Stream& s = streams[g];
        // Set again for each group, since OtherPull clears it.
        roundFrames = frames;
        SampleBlock other{frames, channel[s.group.left], s.group.right >= 0 ? channel[s.group.right] : nullptr};
        // All channels share one frame count, so after 480 frames from the first group, 479 from
        // another throws.
        if (s.instance->Process(other) != frames)
            throw HostError(name + ": the plug-in's instance of " + layout.names[static_cast<size_t>(s.group.left)] +
                            " gave another length");
    }
    return frames;
}

}  // namespace host
