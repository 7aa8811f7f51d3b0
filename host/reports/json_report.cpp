/*
 * Turns the outcomes of processed files into JSON text: one file's entry, a self-contained line,
 * or a whole document with albums and totals. FileJson builds the object for one file, and both
 * FileEntryJson and JsonLine dump what it returns. WriteJsonReport takes entries that are already
 * text, so a caller need not keep the outcomes themselves. The totals and album figures are
 * gathered beforehand through the two Add methods and are written as given. Values JSON cannot
 * hold become null on the way, and names pass through PutName so that their bytes survive.
 */
#include "reports/json_report.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace host {
namespace {

// Fields in the order written, as the schema lists them.
using json = nlohmann::ordered_json;

// Decibels of a factor; null where there is no finite level (a gain of 0).
json Decibels(double factor) {
    // A factor of 1 gives 0 dB and 0.5 about -6.02 dB. Zero gives minus infinity and a negative
    // factor NaN, so both end as null.
    const double db = 20.0 * std::log10(factor);
    return std::isfinite(db) ? json(db) : json(nullptr);
}

// A number, or null for NaN and infinity, which JSON cannot hold.
json Number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF).
bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length. A continuation byte (0x80 to 0xBF)
        // in this place, or a byte from 0xF8 up, matches no pattern and gives 0, which ends the
        // check.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // Drops the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for
        // three and 0x07 for four. For C3 A9 this leaves 3, and the loop makes (3 << 6) | 0x29 =
        // 0xE9.
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to
        // 0, which is below 0x80, so it is refused as overlong.
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Two lower-case digits per byte, high half first. The loop variable is unsigned because a
// negative char would index outside the digits.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// A file name: the name itself where it is UTF-8 (JSON holds nothing else);
// else a display form with U+FFFD for each byte that is not, and beside it
// "<field>Bytes" with the name's bytes in hexadecimal, which loses nothing.
void PutName(json& object, const char* field, const std::string& name) {
    if (IsUtf8(name)) {
        object[field] = name;
        return;
    }
    // The dump replaces the bad bytes but yields a JSON literal, with quotes and escapes. The
    // parse on the next line turns it back into a plain string; without it the final dump would
    // quote and escape the name a second time.
    object[field] = json(name).dump(-1, ' ', false, json::error_handler_t::replace);
    object[field] = json::parse(object[field].get<std::string>());
    object[std::string(field) + "Bytes"] = Hex(name);
}

// A side's loudness: each figure a number or null, `why` the reason where
// one is null (else null).
json LoudnessJson(const Loudness& l) {
    const auto figure = [](const std::optional<double>& value) { return value ? Number(*value) : json(nullptr); };
    // nlohmann reads a braced list as an object only when each element is a pair that starts with
    // a string. An element of another shape would turn the whole result into an array.
    return {{"integratedLufs", figure(l.integrated)},
            {"rangeLu", figure(l.range)},
            {"truePeakDbtp", figure(l.truePeak)},
            {"why", l.whyNone.empty() ? json(nullptr) : json(l.whyNone)}};
}

// Null stands for two cases here: no value at all, and a value that is NaN or infinite.
json Optional(const std::optional<double>& value) { return value ? Number(*value) : json(nullptr); }
json OptionalDecibels(const std::optional<double>& factor) { return factor ? Decibels(*factor) : json(nullptr); }

// A sound file's side of the report: its name, container, encoding, rate,
// channels, length, and an extensible file's valid bits and channel mask.
json SoundJson(const std::string& name, const std::string& container, const std::string& sampleFormat,
               const FileReport& r, int validBits, uint32_t channelMask, bool output = false) {
    json side = json::object();
    PutName(side, "path", name);
    side["container"] = container;
    side["sampleFormat"] = sampleFormat;
    // A resampled output's own rate and length.
    const bool resampled = output && r.outputSampleRate > 0;
    // Rate and frames must come from the same side, since the seconds below are their quotient:
    // 96000 frames at 48000 give 2.0.
    const int rate = resampled ? r.outputSampleRate : r.sampleRate;
    const int64_t frames = resampled ? r.outputFrames : r.frames;
    side["sampleRate"] = rate;
    side["channels"] = r.channels;
    side["frames"] = frames;
    side["seconds"] = rate > 0 ? static_cast<double>(frames) / rate : 0.0;
    side["validBits"] = validBits > 0 ? json(validBits) : json(nullptr);
    // With valid bits present, a mask of 0 is written as 0; null means that neither field was set.
    side["channelMask"] = validBits > 0 || channelMask != 0 ? json(channelMask) : json(nullptr);
    return side;
}

// An album as a file's entry names it, and the start of its own entry.
json AlbumName(const AlbumOutcome& album) {
    json named = json::object();
    PutName(named, "name", album.name);
    PutName(named, "directory", album.directory);
    return named;
}

// Extends the object from AlbumName, so name and directory come first in the output.
json AlbumJson(const AlbumOutcome& a) {
    json album = AlbumName(a);
    json tracks = json::array();
    for (const std::string& track : a.tracks) {
        json named = json::object();
        PutName(named, "path", track);
        tracks.push_back(named);
    }
    album["tracks"] = tracks;
    album["gain"] = a.fixedGain ? "fixed" : "running";
    album["sameGain"] = a.sameGain;
    album["processed"] = a.processed;
    album["failed"] = a.failed;
    json channels = json::array();
    // One index serves names, peaks and gains, which relies on AlbumOutcome::Add growing all three
    // together. An album to which no track was added gets an empty list.
    for (size_t c = 0; c < a.channelNames.size(); ++c)
        channels.push_back({{"channel", a.channelNames[c]},
                            {"peak", Number(a.peaks[c])},
                            {"peakDbfs", Decibels(a.peaks[c])},
                            {"gain", Optional(a.gains[c])},
                            {"gainDb", OptionalDecibels(a.gains[c])}});
    album["channels"] = channels;
    return album;
}

// An entry takes one of three forms: skipped, failed or processed. Only the last reads o.report;
// the other two leave out targets, channels, loudness and the like altogether instead of setting
// them to null. The "skipped" key appears only on skipped entries, while "error" is present in
// every form and holds a message only for a failed file.
json FileJson(const FileOutcome& o) {
    json file = json::object();
    if (o.album) file["album"] = AlbumName(*o.album);
    if (o.skipped) {
        json input = json::object(), output = json::object();
        PutName(input, "path", o.input);
        PutName(output, "path", o.output);
        file["input"] = input;
        file["output"] = output;  // what is there, left as it is
        file["skipped"] = true;
        file["warnings"] = json::array();
        file["error"] = nullptr;
        return file;
    }
    if (o.failed) {
        json input = json::object();
        PutName(input, "path", o.input);
        file["input"] = input;
        file["output"] = nullptr;
        file["warnings"] = json::array();
        file["error"] = o.error;  // names in it are shown as the display form
        return file;
    }
    const FileReport& r = o.report;
    file["input"] = SoundJson(o.input, r.inputFormat.container, r.inputFormat.sampleFormat, r, r.inputFormat.validBits,
                              r.inputFormat.channelMask);
    // Without an output name or a container there is no output to describe, so the key stays and
    // holds null.
    if (o.output.empty() || r.container.empty()) {
        file["output"] = nullptr;
    } else {
        // What the output keeps of an extensible input's format.
        json output = SoundJson(o.output, r.container, r.sampleFormat, r, r.validBits, r.channelMask, true);
        output["peaksFrom"] = r.outputPeaks == PeakSource::Samples   ? json("samples")
                              : r.outputPeaks == PeakSource::Decoded ? json("decoded")
                                                                     : json(nullptr);
        // An output rate equal to the input's does not count as resampling. An input at 48000 with
        // an output at 44100 gives "from": 48000.
        output["resampled"] = r.outputSampleRate > 0 && r.outputSampleRate != r.sampleRate
                                  ? json{{"from", r.sampleRate},
                                         {"why", r.resampledWhy.empty() ? json(nullptr) : json(r.resampledWhy)}}
                                  : json(nullptr);
        if (r.encoder) {
            // A missing quality, a bitrate that is not positive and an empty note become null, so
            // a reader can tell "not given" from a real value.
            const EncoderReport& e = *r.encoder;
            output["encoder"] = {{"name", e.encoder},
                                 {"mode", e.mode},
                                 {"quality", e.quality ? json(*e.quality) : json(nullptr)},
                                 {"bitrateKbps", e.kbps > 0 ? json(e.kbps) : json(nullptr)},
                                 {"setting", e.setting},
                                 {"from", e.from},
                                 {"note", e.note.empty() ? json(nullptr) : json(e.note)}};
        } else {
            output["encoder"] = nullptr;
        }
        file["output"] = output;
    }
    if (r.effect) {
        file["targets"] = {{"left", r.targetLeft}, {"right", r.targetRight}};
        file["lock"] = r.lock;
        file["gain"] = r.fixedGain ? "fixed" : "running";
    } else {
        file["targets"] = nullptr;  // --bypass: the effect did nothing
        file["lock"] = nullptr;
        file["gain"] = nullptr;
    }
    file["metadata"] = {
        {"carried", r.metadata.carried}, {"dropped", r.metadata.dropped}, {"notCarried", r.metadata.notCarried}};
    file["processingSeconds"] = r.seconds;
    json channels = json::array();
    static const char* names[] = {"left", "right"};
    // The report's own name wins. Otherwise a single channel is "mono", and the index is held to 0
    // or 1 so that it stays inside the two-entry table.
    const auto nameOf = [&](size_t c) -> std::string {
        if (c < r.channelNames.size()) return r.channelNames[c];
        return r.channels == 1 ? "mono" : names[c < 2 ? c : 1];
    };
    json streams = json::array();
    // Each group lists channel indices. In a two-channel file without names, the group {0, 1}
    // becomes ["left", "right"].
    for (const auto& group : r.streams) {
        // This hides the table of the same name above, but nameOf was defined before it and still
        // reads the table.
        json names = json::array();
        for (int c : group) names.push_back(nameOf(static_cast<size_t>(c)));
        streams.push_back(names);
    }
    file["layout"] = {{"name", r.layout}, {"streams", streams}};
    for (int c = 0; c < r.channels; ++c) {
        // r.channel must hold at least r.channels entries.
        const ChannelReport& ch = r.channel[c];
        const auto at = static_cast<size_t>(c);
        // The target is null when the effect did not run or the report has none for this channel.
        // The time of the largest gain has a meaning only beside that gain, so the two become null
        // together.
        channels.push_back({{"channel", nameOf(at)},
                            {"target", r.effect && at < r.targets.size() ? json(r.targets[at]) : json(nullptr)},
                            {"inputPeak", Number(ch.inputPeak)},
                            {"effectPeak", Number(ch.effectPeak)},
                            {"outputPeak", Optional(ch.outputPeak)},
                            {"initialGain", Optional(ch.initialGain)},
                            {"initialGainDb", OptionalDecibels(ch.initialGain)},
                            {"largestGain", Optional(ch.largestGain)},
                            {"largestGainDb", OptionalDecibels(ch.largestGain)},
                            {"largestGainAt", ch.largestGain ? json(ch.largestGainAt) : json(nullptr)},
                            {"finalGain", Number(ch.finalGain)},
                            {"finalGainDb", Decibels(ch.finalGain)},
                            {"clipped", ch.clipped},
                            {"nonFiniteInput", ch.nonFiniteInput},
                            {"nonFiniteOutput", ch.nonFiniteOutput}});
    }
    file["channels"] = channels;
    // Null when not measured (process without --loudness).
    file["loudness"] = r.inputLoudness && r.outputLoudness ? json{{"input", LoudnessJson(*r.inputLoudness)},
                                                                  {"output", LoudnessJson(*r.outputLoudness)}}
                                                           : json(nullptr);
    file["warnings"] = r.warnings;
    file["error"] = nullptr;
    return file;
}

// The text as the report gives it: numbers JSON cannot hold were made null
// before, and bytes that are not UTF-8 are replaced (names keep theirs in
// pathBytes).
std::string Text(const json& j, int indent = -1) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Tracks may be added in any order. Peaks are the largest over all tracks, while gains come from
// the track with the highest position seen so far.
void AlbumOutcome::Add(const FileReport& track, size_t position) {
    ++processed;
    const auto count = static_cast<size_t>(track.channels);
    // A track with more channels than any before widens the album and supplies the names. Peaks
    // already gathered keep their places, and new channels start at 0. A later, narrower track
    // leaves the extra channels alone.
    if (count > channelNames.size()) {
        channelNames = track.channelNames;
        channelNames.resize(count, std::string());
        // Fills the gaps left by missing names: six channels without names become "ch1" to "ch6".
        for (size_t c = 0; c < count; ++c)
            if (channelNames[c].empty()) channelNames[c] = count == 1 ? "mono" : "ch" + std::to_string(c + 1);
        peaks.resize(count, 0.0);
        gains.resize(count);
    }
    // gainsFrom holds the position plus one of the track that last set the gains. If position 2
    // comes first, it becomes 3; position 0 then gives 1 > 3, which is false, so that track adds
    // its peaks but not its gains.
    const bool later = position + 1 > gainsFrom;
    if (later) gainsFrom = position + 1;
    for (size_t c = 0; c < count && c < track.channel.size(); ++c) {
        // The comparison is false for NaN, so such a peak never replaces a real one.
        if (track.channel[c].inputPeak > peaks[c]) peaks[c] = track.channel[c].inputPeak;
        if (later) gains[c] = track.channel[c].finalGain;
    }
}

// Each file lands in at most one of failed and skipped, because both branches return. That is what
// lets WriteJsonReport compute the succeeded files by subtraction: 5 files with 1 failed and 1
// skipped leave 3.
void ReportTotals::Add(const FileOutcome& o) {
    ++files;
    if (o.failed) {
        ++failed;
        return;
    }
    if (o.skipped) {
        ++skipped;
        return;
    }
    warnings += static_cast<int64_t>(o.report.warnings.size());
    frames += o.report.frames;
    clipped += o.report.clipped;
    nonFiniteOutput += o.report.nonFiniteOutput;
    // Time is summed per file because the files may differ in rate: 48000 frames at 48000 and
    // 44100 at 44100 make 92100 frames but 2 seconds.
    if (o.report.sampleRate > 0) seconds += static_cast<double>(o.report.frames) / o.report.sampleRate;
}

std::string FileEntryJson(const FileOutcome& file) { return Text(FileJson(file)); }

std::string JsonLine(const FileOutcome& file, const char* command) {
    json line = {{"schemaVersion", kReportSchemaVersion}, {"command", command}};
    json entry = FileJson(file);
    // Schema version and command are already in the line, and the ordered type appends the rest
    // after them. The compact dump escapes line breaks inside strings, so the only real one is the
    // one added at the end.
    for (auto& [key, value] : entry.items()) line[key] = std::move(value);
    return Text(line) + "\n";
}

// Calls `put` with consecutive pieces of the document, in order. A piece is a view of a local
// string, so `put` must use or copy it before returning. Each entry must be valid JSON, as
// FileEntryJson makes it, since it is parsed again here. A null `albums` gives null, an empty list
// gives [].
void WriteJsonReport(const std::vector<std::string>& entries, const ReportTotals& t, const char* command,
                     const std::function<void(std::string_view)>& put, const std::vector<AlbumOutcome>* albums) {
    json albumList = nullptr;
    if (albums) {
        albumList = json::array();
        for (const AlbumOutcome& album : *albums) albumList.push_back(AlbumJson(album));
    }
    const json document = {{"schemaVersion", kReportSchemaVersion},
                           {"program", "targeton"},
                           {"version", TARGETON_PACKAGE_VERSION},
                           {"command", command},
                           {"files", json::array()},
                           {"albums", albumList},
                           {"totals",
                            {{"files", t.files},
                             {"succeeded", t.files - t.failed - t.skipped},
                             {"failed", t.failed},
                             {"skipped", t.skipped},
                             {"frames", t.frames},
                             {"seconds", t.seconds},
                             {"clipped", t.clipped},
                             {"nonFiniteOutput", t.nonFiniteOutput},
                             {"warnings", t.warnings}}}};
    // The document with an empty list of files, and each entry put in its
    // place as a dump of the whole would indent it (two levels deep).
    const std::string text = Text(document, 2) + "\n";
    // Matches the top-level key only: quotes inside a string value are dumped with a backslash,
    // and the "files" in the totals holds a number. The comma belongs to the pattern, so another
    // key must follow "files" in the document.
    const std::string emptyFiles = "\"files\": [],";
    const size_t at = text.find(emptyFiles);
    if (entries.empty() || at == std::string::npos) {
        put(text);
        return;
    }
    // The pattern has 12 characters, so this piece ends after the tenth, the opening bracket. The
    // last piece starts at the comma, and the closing bracket between them is written separately
    // on its own line.
    put(std::string_view(text).substr(0, at + emptyFiles.size() - 2));
    for (size_t i = 0; i < entries.size(); ++i) {
        // Parsing into the ordered type keeps the fields in their order while the compact entry is
        // laid out anew.
        std::string entry = Text(json::parse(entries[i]), 2);
        std::string indented = (i == 0 ? "\n    " : ",\n    ");
        for (const char c : entry) {
            indented += c;
            // Every line break in the dump is layout, as those in strings are escaped, so adding
            // spaces here cannot alter a value.
            if (c == '\n') indented += "    ";
        }
        put(indented);
    }
    put("\n  ]");
    put(std::string_view(text).substr(at + emptyFiles.size() - 1));
}

// Builds entries and totals from the same outcomes, so the counts match the list, and collects the
// pieces in memory.
std::string JsonReport(const std::vector<FileOutcome>& outcomes, const char* command) {
    std::vector<std::string> entries;
    ReportTotals totals;
    for (const FileOutcome& o : outcomes) {
        entries.push_back(FileEntryJson(o));
        totals.Add(o);
    }
    std::string text;
    WriteJsonReport(entries, totals, command, [&](std::string_view piece) { text += piece; });
    return text;
}

}  // namespace host
