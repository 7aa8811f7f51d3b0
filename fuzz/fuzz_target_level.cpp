// Arbitrary text as a target level ("80", "80%", "-0.9dB", "+3 dBFS").
// Checks: no crash; a level read is a whole percent from 0 to 200; the same
// text in upper case, or with blanks around it, reads the same; a percent
// read, printed as a percent ("N", "N%") or as dB with enough digits, reads
// back as the same percent.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/target_level.h"

namespace {

bool Same(const host::TargetReading& a, const host::TargetReading& b) {
    return a.kind == b.kind && (a.kind != host::TargetReading::Kind::Percent || a.percent == b.percent);
}

void ReadsAs(const std::string& text, unsigned percent) {
    const host::TargetReading r = host::TargetPercent(text);
    if (r.kind != host::TargetReading::Kind::Percent || r.percent != percent) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const host::TargetReading reading = host::TargetPercent(text);

    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!Same(host::TargetPercent(upper), reading)) std::abort();
    if (!Same(host::TargetPercent(" \t" + text + "\t "), reading)) std::abort();

    if (reading.kind != host::TargetReading::Kind::Percent) return 0;
    if (reading.percent > 200) std::abort();
    const std::string whole = std::to_string(reading.percent);
    ReadsAs(whole, reading.percent);
    ReadsAs(whole + "%", reading.percent);
    if (reading.percent > 0) {
        char db[64];
        std::snprintf(db, sizeof db, "%+.6fdB", host::PercentToDbfs(reading.percent));
        ReadsAs(db, reading.percent);
        std::snprintf(db, sizeof db, "%.6f dBFS", host::PercentToDbfs(reading.percent));
        ReadsAs(db, reading.percent);
    }
    return 0;
}
