// A target level as people type it: a percent of full scale ("80", "80%",
// "70.8") or a level in dB relative to full scale ("-3dB", "-3 dBFS", "+3dB"
// above it), as the nearest whole percent. Every option that takes a target
// reads it through here, so that they all take the same forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// What TargetPercent found in a text.
struct TargetReading {
    enum class Kind { Percent, NotATarget, OutOfRange } kind = Kind::NotATarget;
    unsigned percent = 0;  // when Percent
};

// `text` as a percent from 0 to 200. A level in dB is turned into the nearest
// whole percent (-0.9dB is 90 %, -120dB is 0 %, +6.02dB is 200 %), and so is
// a decimal percent (70.8 is 71, 80.5 is 81). Case does not matter ("db", "DBFS"); blanks may stand
// between the number and its unit.
TargetReading TargetPercent(std::string_view text);

// The forms TargetPercent takes, for messages: "give percent (80, 80%) or dB
// (-3dB, -3dBFS, +3dB) up to 200 % (+6.02dB)".
std::string TargetForms();

// A percent of full scale as dBFS (0 % is -infinity).
double PercentToDbfs(double percent);

}  // namespace host
