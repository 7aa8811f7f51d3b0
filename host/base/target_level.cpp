#include "base/target_level.h"

#include <cmath>
#include <limits>

#include "targeton/plugin.h"

namespace host {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, so `ending` must be given in lower case.
bool EndsWithNoCase(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    for (size_t i = 0; i < ending.size(); ++i)
        if (Lower(text[text.size() - ending.size() + i]) != ending[i]) return false;
    return true;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Digits with at most one decimal point and at least one digit, read by hand:
// std::from_chars would also take "inf", "nan" and "1e2", which nobody types
// as a level and which would turn into surprising targets.
std::optional<double> Decimal(std::string_view text) {
    double value = 0, scale = 1;
    bool point = false, digits = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                // Each digit after the point weighs a tenth of the one before: "3.25" is 3 + 2 *
                // 0.1 + 5 * 0.01.
                scale /= 10;
                value += (c - '0') * scale;
            } else {
                value = value * 10 + (c - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    return value;
}

}  // namespace

TargetReading TargetPercent(std::string_view text) {
    text = Trimmed(text);
    const TargetReading notATarget{TargetReading::Kind::NotATarget, 0};
    const TargetReading outOfRange{TargetReading::Kind::OutOfRange, 0};
    bool decibels = false;
    if (EndsWithNoCase(text, "dbfs")) {
        text.remove_suffix(4);
        decibels = true;
    } else if (EndsWithNoCase(text, "db")) {
        text.remove_suffix(2);
        decibels = true;
    } else if (EndsWithNoCase(text, "%")) {
        text.remove_suffix(1);
    }
    text = Trimmed(text);
    // A sign belongs to a level in dB only: a percent below 0 means nothing.
    double sign = 1;
    if (decibels && !text.empty() && (text.front() == '-' || text.front() == '+')) {
        sign = text.front() == '-' ? -1 : 1;
        text.remove_prefix(1);
    }
    const std::optional<double> number = Decimal(text);
    if (!number) return notATarget;
    double percent = *number;
    // Either is taken to the nearest whole percent, halves away from zero.
    percent = std::round(decibels ? 100.0 * std::pow(10.0, sign * *number / 20.0) : percent);
    if (!(percent >= TARGETON_TARGET_MIN && percent <= TARGETON_TARGET_MAX)) return outOfRange;
    return {TargetReading::Kind::Percent, static_cast<unsigned>(percent)};
}

std::string TargetForms() {
    // The +6.02dB is fixed text that fits a maximum of 200 only; it has to change along with
    // TARGETON_TARGET_MAX.
    return "give percent (80, 80%) or dB (-3dB, -3dBFS, +3dB) up to " + std::to_string(TARGETON_TARGET_MAX) +
           " % (+6.02dB)";
}

double PercentToDbfs(double percent) {
    // 50 % is about -6.02 dBFS. Zero is kept away from the logarithm, and a negative percent gives
    // -infinity as well.
    return percent > 0 ? 20.0 * std::log10(percent / 100.0) : -std::numeric_limits<double>::infinity();
}

}  // namespace host
