/*
 * Builds the CLI11 validators that check, rewrite or merely annotate option values. The checking
 * ones throw UsageError with a finished sentence instead of returning CLI11's error string; an
 * empty return means the value is accepted. The completion ones accept any text and only carry a
 * hint in the validator's name, which OneOf also fills from its list of words.
 */
#include "cli/validators.h"

#include <charconv>
#include <vector>

#include "base/errors.h"
#include "base/target_level.h"
#include "targeton/plugin.h"

namespace host {
namespace {

// A validator that refuses with `option + " " + complaint`; CLI11 lets our
// own exception through, which carries the whole sentence.
template <typename Accepts>
CLI::Validator Refusing(const std::string& option, std::string complaint, Accepts accepts, std::string name = "") {
    // The lambda copies what it captures because the validator outlives this call. The description
    // stays empty, so CLI11 adds nothing to the option's type text in the help; the third argument
    // is the name.
    return CLI::Validator(
        [option, complaint, accepts](std::string& text) -> std::string {
            if (!accepts(text)) throw UsageError(option + " " + complaint);
            return "";
        },
        "", std::move(name));
}

// Words are separated by one space, so a word must not contain a space itself.
std::string Joined(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

}  // namespace

// Rewrites the value in place, so it has to be attached with transform(); check() would run it on
// a copy and drop the result.
CLI::Validator TargetText(const std::string& option) {
    return CLI::Validator(
        [option](std::string& text) -> std::string {
            const TargetReading reading = TargetPercent(text);
            if (reading.kind == TargetReading::Kind::NotATarget)
                throw UsageError(option + ": '" + text + "' is not a target; " + TargetForms());
            if (reading.kind == TargetReading::Kind::OutOfRange)
                throw UsageError(option + ": '" + text + "' is beyond the " + std::to_string(TARGETON_TARGET_MAX) +
                                 " % the effect takes; " + TargetForms());
            text = std::to_string(reading.percent);
            return "";
        },
        "");
}

CLI::Validator AtLeastOne(const std::string& option) {
    return Refusing(option, "must be at least 1", [](std::string& text) {
        unsigned value = 0;
        // Parsing must use up the whole text: "3x" stops at the x and is refused, as are a sign, a
        // leading space, an empty value and a number too large for unsigned.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return ec == std::errc() && end == text.data() + text.size() && value >= 1;
    });
}

CLI::Validator OneOf(const std::string& option, std::initializer_list<const char*> names) {
    std::vector<std::string> accepted(names.begin(), names.end());
    std::string complaint = "must be ";
    // Commas between the names and "or" before the last: a, b, c gives "must be a, b or c", and a
    // single name stands alone.
    for (size_t i = 0; i < accepted.size(); ++i)
        complaint += (i == 0 ? "" : i + 1 == accepted.size() ? " or " : ", ") + accepted[i];
    return Refusing(
        option, complaint,
        [accepted](std::string& text) {
            for (const std::string& name : accepted)
                if (text == name) return true;
            return false;
        },
        kCompletesWords + Joined(accepted));
}

CLI::Validator SecondsBetween(const std::string& option, double least, double most) {
    char complaint[96];
    std::snprintf(complaint, sizeof complaint, "must be from %g to %g seconds", least, most);
    return Refusing(option, complaint, [least, most](std::string& text) {
        double v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // Both limits are included. A text read as NaN fails the comparisons and is refused.
        return ec == std::errc() && end == text.data() + text.size() && v >= least && v <= most;
    });
}

CLI::Validator NumberBetween(const std::string& option, double least, double most, const std::string& unit,
                             bool whole) {
    char complaint[160];
    std::snprintf(complaint, sizeof complaint, "must be a %s from %g to %g%s%s", whole ? "whole number" : "number",
                  least, most, unit.empty() ? "" : " ", unit.c_str());
    return Refusing(option, complaint, [least, most, whole](std::string& text) {
        double v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // The range is tested first, so the cast to long long sees only values within the limits.
        // With `whole`, 2.5 becomes 2 and no longer matches, while "2.0" passes.
        return ec == std::errc() && end == text.data() + text.size() && v >= least && v <= most &&
               (!whole || v == static_cast<double>(static_cast<long long>(v)));
    });
}

}  // namespace host

namespace host {

// Accepts every value; the words are an offer to the shell, not a restriction. OneOf is the one
// that enforces its list.
CLI::Validator CompletesWords(const std::vector<std::string>& words) {
    return CLI::Validator([](std::string&) { return std::string(); }, "", kCompletesWords + Joined(words));
}

CLI::Validator CompletesFiles(const std::string& extension) {
    return CLI::Validator([](std::string&) { return std::string(); }, "", kCompletesFiles + extension);
}

}  // namespace host
