#include "cli/validators.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/errors.h"
#include "targeton/plugin.h"

namespace host {
namespace {

// A validator that refuses with `option + " " + complaint`; CLI11 lets our
// own exception through, which carries the whole sentence.
template <typename Accepts>
CLI::Validator Refusing(const std::string& option, std::string complaint, Accepts accepts) {
    return CLI::Validator(
        [option, complaint, accepts](std::string& text) -> std::string {
            if (!accepts(text)) throw UsageError(option + " " + complaint);
            return "";
        },
        "");
}

}  // namespace

CLI::Validator TargetText(const std::string& option) {
    const std::string complaint = "must be a whole percent from " + std::to_string(TARGETON_TARGET_MIN) + " to " +
                                  std::to_string(TARGETON_TARGET_MAX) + ", or a level in dBFS such as -0.9dB";
    return Refusing(option, complaint, [](std::string& text) {
        std::string number = text;
        const bool decibels = number.size() > 2 && (number.compare(number.size() - 2, 2, "dB") == 0 ||
                                                    number.compare(number.size() - 2, 2, "db") == 0);
        if (decibels) number.resize(number.size() - 2);
        double value = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ec != std::errc() || end != number.data() + number.size() || number.empty()) return false;
        if (!decibels && (value != std::floor(value))) return false;
        const double percent = decibels ? std::round(100.0 * std::pow(10.0, value / 20.0)) : value;
        if (!(percent >= TARGETON_TARGET_MIN && percent <= TARGETON_TARGET_MAX)) return false;
        text = std::to_string(static_cast<int>(percent));
        return true;
    });
}

CLI::Validator AtLeastOne(const std::string& option) {
    return Refusing(option, "must be at least 1", [](std::string& text) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return ec == std::errc() && end == text.data() + text.size() && value >= 1;
    });
}

CLI::Validator OneOf(const std::string& option, std::initializer_list<const char*> names) {
    std::vector<std::string> accepted(names.begin(), names.end());
    std::string complaint = "must be ";
    for (size_t i = 0; i < accepted.size(); ++i)
        complaint += (i == 0 ? "" : i + 1 == accepted.size() ? " or " : ", ") + accepted[i];
    return Refusing(option, complaint, [accepted](std::string& text) {
        for (const std::string& name : accepted)
            if (text == name) return true;
        return false;
    });
}

CLI::Validator SecondsBetween(const std::string& option, double least, double most) {
    char complaint[96];
    std::snprintf(complaint, sizeof complaint, "must be from %g to %g seconds", least, most);
    return Refusing(option, complaint, [least, most](std::string& text) {
        double v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        return ec == std::errc() && end == text.data() + text.size() && v >= least && v <= most;
    });
}

}  // namespace host
