#include "reports/json_report.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace host {
namespace {

using nlohmann::json;

// Decibels of a factor; null where there is no finite level (a gain of 0).
json Decibels(double factor) {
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
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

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
    object[field] = json(name).dump(-1, ' ', false, json::error_handler_t::replace);
    object[field] = json::parse(object[field].get<std::string>());
    object[std::string(field) + "Bytes"] = Hex(name);
}

// A side's loudness: each figure a number or null, `why` the reason where
// one is null (else null).
json LoudnessJson(const Loudness& l) {
    const auto figure = [](const std::optional<double>& value) { return value ? Number(*value) : json(nullptr); };
    return {{"integratedLufs", figure(l.integrated)},
            {"rangeLu", figure(l.range)},
            {"truePeakDbtp", figure(l.truePeak)},
            {"why", l.whyNone.empty() ? json(nullptr) : json(l.whyNone)}};
}

json FileJson(const FileOutcome& o) {
    json file = json::object();
    PutName(file, "input", o.input);
    if (o.output.empty()) {
        file["output"] = nullptr;
    } else {
        PutName(file, "output", o.output);
    }
    if (o.failed) {
        file["error"] = o.error;  // names in it are shown as the display form
        return file;
    }
    const FileReport& r = o.report;
    file["container"] = r.container.empty() ? json(nullptr) : json(r.container);
    file["sampleFormat"] = r.sampleFormat.empty() ? json(nullptr) : json(r.sampleFormat);
    file["sampleRate"] = r.sampleRate;
    file["channelCount"] = r.channels;
    // What the output keeps of an extensible input's format.
    file["validBits"] = r.validBits > 0 ? json(r.validBits) : json(nullptr);
    file["channelMask"] = r.validBits > 0 ? json(r.channelMask) : json(nullptr);
    file["metadata"] = {{"carried", r.metadata.carried},
                        {"dropped", r.metadata.dropped},
                        {"notCarried", r.metadata.notCarried}};
    file["frames"] = r.frames;
    file["seconds"] = r.sampleRate > 0 ? static_cast<double>(r.frames) / r.sampleRate : 0.0;
    file["processingSeconds"] = r.seconds;
    json channels = json::array();
    static const char* names[] = {"left", "right"};
    for (int c = 0; c < r.channels; ++c) {
        const ChannelReport& ch = r.channel[c];
        channels.push_back({{"channel", r.channels == 1 ? "mono" : names[c]},
                            {"inputPeak", Number(ch.inputPeak)},
                            {"outputPeak", Number(ch.outputPeak)},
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
    file["error"] = nullptr;
    return file;
}

}  // namespace

std::string JsonReport(const std::vector<FileOutcome>& outcomes, const char* command) {
    json files = json::array();
    int64_t frames = 0, clipped = 0, nonFinite = 0, failed = 0;
    double seconds = 0;
    for (const FileOutcome& o : outcomes) {
        files.push_back(FileJson(o));
        if (o.failed) {
            ++failed;
            continue;
        }
        frames += o.report.frames;
        clipped += o.report.clipped;
        nonFinite += o.report.nonFiniteOutput;
        if (o.report.sampleRate > 0) seconds += static_cast<double>(o.report.frames) / o.report.sampleRate;
    }
    const json document = {{"program", "targeton"},
                           {"version", TARGETON_PACKAGE_VERSION},
                           {"command", command},
                           {"files", files},
                           {"totals",
                            {{"files", outcomes.size()},
                             {"succeeded", static_cast<int64_t>(outcomes.size()) - failed},
                             {"failed", failed},
                             {"frames", frames},
                             {"seconds", seconds},
                             {"clipped", clipped},
                             {"nonFiniteOutput", nonFinite}}}};
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace host
