#include "reports/json_report.h"

#include <cmath>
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

json FileJson(const FileOutcome& o) {
    json file = {{"input", o.input}, {"output", o.output.empty() ? json(nullptr) : json(o.output)}};
    if (o.failed) {
        file["error"] = o.error;
        return file;
    }
    const FileReport& r = o.report;
    file["container"] = r.container.empty() ? json(nullptr) : json(r.container);
    file["sampleFormat"] = r.sampleFormat.empty() ? json(nullptr) : json(r.sampleFormat);
    file["sampleRate"] = r.sampleRate;
    file["channelCount"] = r.channels;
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
    return document.dump(2) + "\n";
}

}  // namespace host
