// The LV2 bundle's data read back as triples (sordi, an independent Turtle
// reader) and held against the port table it was written from: every
// default, range, unit, scale point and preset value a number, typed as one,
// and the table's. lv2_validate and sord_validate pass a bundle whose default
// is a word, so they are no gate for these values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/port_table.h"
#include "sound_files.h"

namespace {

using targeton::adapters::kPlugins;
using targeton::adapters::kPresets;
using targeton::adapters::PortKind;
using targeton::adapters::PortUnit;

// sordi writes N-Triples with full URIs and no prefixes, so the tests join these strings to the
// local names.
constexpr const char* kLv2 = "http://lv2plug.in/ns/lv2core#";
constexpr const char* kXsd = "http://www.w3.org/2001/XMLSchema#";

// One term of an N-Triples line: a URI or blank node as its name, a literal
// as its text with its datatype (empty for a plain string).
struct Term {
    std::string text, datatype;
    bool literal = false;
    // Only the datatype decides: "50" typed as an integer is a number, while the same text as a
    // plain string is not.
    bool Number() const {
        return literal && (datatype == std::string(kXsd) + "integer" || datatype == std::string(kXsd) + "decimal" ||
                           datatype == std::string(kXsd) + "double");
    }
    // `strtod` gives 0 for text that holds no number, so `OneNumber` asks `Number()` before it
    // uses this.
    double Value() const { return std::strtod(text.c_str(), nullptr); }
};

struct Triple {
    std::string subject, predicate;
    Term object;
};

// Reads one term at `at`, leaves `at` after it; false on a line it cannot read.
bool ReadTerm(const std::string& line, size_t& at, Term& term) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) return false;
    if (line[at] == '<') {
        const size_t end = line.find('>', at);
        if (end == std::string::npos) return false;
        term.text = line.substr(at + 1, end - at - 1);
        at = end + 1;
        return true;
    }
    // A blank node keeps its "_:" in the name. It is written the same way as subject and as
    // object, so an object's text can be looked up as the next subject.
    if (line[at] == '_') {
        const size_t end = line.find(' ', at);
        term.text = line.substr(at, end - at);
        at = end;
        return true;
    }
    if (line[at] != '"') return false;
    term.literal = true;
    // The character after a backslash is taken as it stands, so an escaped quote does not end the
    // literal.
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\') ++at;
        term.text += line[at];
    }
    ++at;
    // The type follows the closing quote directly, as in "50"^^<...#integer>, and its URI starts
    // three characters further on. A language tag is left unread, which does no harm because a
    // literal is the last term of its line.
    if (line.compare(at, 3, "^^<") == 0) {
        const size_t end = line.find('>', at);
        term.datatype = line.substr(at + 3, end - at - 3);
        at = end + 1;
    }
    return true;
}

std::vector<Triple> ReadTriples(const std::string& file) {
    // The last argument is the base URI against which relative URIs in the file are resolved.
    // Error output is dropped so that `r.output` holds nothing but triples.
    const Result r = RunCommand("sordi -o ntriples " + file + " file:///bundle/ 2>/dev/null");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<Triple> triples;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        // The terms are made anew for each line because `ReadTerm` appends to a literal's text.
        // The && keeps the order subject, predicate, object, and stops at the first term that
        // cannot be read.
        Term s, p, o;
        size_t at = 0;
        const bool read = ReadTerm(line, at, s) && ReadTerm(line, at, p) && ReadTerm(line, at, o);
        EXPECT_TRUE(read) << line;
        if (read) triples.push_back({s.text, p.text, o});
    }
    return triples;
}

// The triples about each subject, by predicate.
using Graph = std::map<std::string, std::multimap<std::string, Term>>;

Graph ByPredicate(const std::vector<Triple>& triples) {
    Graph graph;
    // The inner multimap keeps every object of a repeated predicate, such as the many ports of one
    // plugin.
    for (const Triple& t : triples) graph[t.subject].emplace(t.predicate, t.object);
    return graph;
}

// An unknown subject and a missing predicate both give an empty list, so callers need no separate
// test for either.
std::vector<Term> Objects(const Graph& graph, const std::string& subject, const std::string& predicate) {
    std::vector<Term> found;
    const auto s = graph.find(subject);
    if (s == graph.end()) return found;
    const auto [from, to] = s->second.equal_range(predicate);
    for (auto i = from; i != to; ++i) found.push_back(i->second);
    return found;
}

// The one number a subject gives for `predicate`; NaN (a failure) when
// there is none, more than one, or one that is not typed as a number.
double OneNumber(const Graph& graph, const std::string& subject, const std::string& predicate) {
    const std::vector<Term> values = Objects(graph, subject, predicate);
    EXPECT_EQ(values.size(), 1u) << predicate;
    // NaN equals nothing, not even itself, so the caller's comparison fails too. Returning here
    // also keeps `values[0]` from being read when the list is empty.
    if (values.size() != 1) return NAN;
    EXPECT_TRUE(values[0].Number()) << predicate << " is \"" << values[0].text << "\" (" << values[0].datatype
                                    << "), not a number";
    return values[0].Number() ? values[0].Value() : NAN;
}

// The port of `plugin` whose symbol is `symbol`.
std::string PortNode(const Graph& graph, const std::string& plugin, const char* symbol) {
    // The search stays within one plugin's ports, so a symbol that another plugin also uses cannot
    // match. A port without exactly one symbol is passed over, and the empty result then fails the
    // caller's assertion.
    for (const Term& port : Objects(graph, plugin, std::string(kLv2) + "port")) {
        const std::vector<Term> symbols = Objects(graph, port.text, std::string(kLv2) + "symbol");
        if (symbols.size() == 1 && symbols[0].text == symbol) return port.text;
    }
    return "";
}

bool HasObject(const Graph& graph, const std::string& subject, const std::string& predicate,
               const std::string& object) {
    // One match among several is enough, since a port can have more than one type or property.
    for (const Term& t : Objects(graph, subject, predicate))
        if (t.text == object) return true;
    return false;
}

TEST(BundleData, PortValuesAreTypedNumbersEqualToThePortTable) {
    // The graph is read once and shared by all plugins, as one Turtle file describes them all.
    const Graph graph = ByPredicate(ReadTriples(TARGETON_BUILD_DIR "/targeton.lv2/targeton.ttl"));
    for (const auto& plugin : kPlugins) {
        SCOPED_TRACE(plugin.lv2Uri);
        const std::vector<Term> names = Objects(graph, plugin.lv2Uri, "http://usefulinc.com/ns/doap#name");
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].text, plugin.lv2Name);
        // The loop below finds each port of the table in the bundle; the count shows up a port
        // that only the bundle has.
        EXPECT_EQ(Objects(graph, plugin.lv2Uri, std::string(kLv2) + "port").size(), plugin.ports.size());
        for (size_t i = 0; i < plugin.ports.size(); ++i) {
            const auto& port = plugin.ports[i];
            SCOPED_TRACE(port.symbol);
            const std::string node = PortNode(graph, plugin.lv2Uri, port.symbol);
            ASSERT_FALSE(node.empty());
            // The node was found by its symbol, so the order of the triples does not matter, and
            // the index is checked on its own against the port's place in the table.
            EXPECT_EQ(OneNumber(graph, node, std::string(kLv2) + "index"), static_cast<double>(i));
            const bool control = port.kind == PortKind::Control;
            EXPECT_EQ(HasObject(graph, node, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type",
                                std::string(kLv2) + (control ? "ControlPort" : "AudioPort")),
                      true);
            const std::string unit = "http://lv2plug.in/ns/extensions/units#unit";
            // An audio port must have no values at all. The `continue` is needed because
            // `OneNumber` fails on a value that is absent.
            if (!control) {
                for (const char* p : {"default", "minimum", "maximum", "scalePoint"})
                    EXPECT_TRUE(Objects(graph, node, std::string(kLv2) + p).empty()) << p;
                EXPECT_TRUE(Objects(graph, node, unit).empty());
                continue;
            }
            // The comparison is exact, without a tolerance: the text in the bundle has to parse to
            // the very number in the table.
            EXPECT_EQ(OneNumber(graph, node, std::string(kLv2) + "default"), port.defaultValue);
            EXPECT_EQ(OneNumber(graph, node, std::string(kLv2) + "minimum"), port.minimum);
            EXPECT_EQ(OneNumber(graph, node, std::string(kLv2) + "maximum"), port.maximum);
            // These two lines check the table itself, since a default outside its range could be
            // copied faithfully into the bundle.
            EXPECT_LE(port.minimum, port.defaultValue);
            EXPECT_LE(port.defaultValue, port.maximum);
            const std::string property = std::string(kLv2) + "portProperty";
            // Compared with the flag in both directions: a property the table does not set fails
            // just as a missing one does.
            EXPECT_EQ(HasObject(graph, node, property, std::string(kLv2) + "integer"), port.integer);
            EXPECT_EQ(HasObject(graph, node, property, std::string(kLv2) + "toggled"), port.toggled);
            const std::vector<Term> units = Objects(graph, node, unit);
            if (port.unit == PortUnit::Percent) {
                ASSERT_EQ(units.size(), 1u);
                EXPECT_EQ(units[0].text, "http://lv2plug.in/ns/extensions/units#pc");
            } else {
                EXPECT_TRUE(units.empty());
            }
            // Scale points, where a port has them, label numbers inside its range.
            for (const Term& point : Objects(graph, node, std::string(kLv2) + "scalePoint")) {
                // A scale point is a node of its own, so its value and label are looked up with
                // the point's name as the subject.
                const double value = OneNumber(graph, point.text, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
                EXPECT_GE(value, port.minimum);
                EXPECT_LE(value, port.maximum);
                EXPECT_EQ(Objects(graph, point.text, "http://www.w3.org/2000/01/rdf-schema#label").size(), 1u);
            }
        }
    }
}

TEST(BundleData, PresetValuesAreTypedNumbersEqualToThePresetTable) {
    const Graph graph = ByPredicate(ReadTriples(TARGETON_BUILD_DIR "/targeton.lv2/presets.ttl"));
    for (const auto& plugin : kPlugins) {
        for (const auto& preset : kPresets) {
            // Every preset is expected once for each plugin, under a URI built from the plugin's
            // URI and the preset's slug.
            const std::string uri = std::string(plugin.lv2Uri) + ":preset:" + preset.slug;
            SCOPED_TRACE(uri);
            // Collecting into a map lets one comparison find missing, extra and wrong values
            // together. A preset absent from the bundle leaves the map empty.
            std::map<std::string, double> values;
            for (const Term& port : Objects(graph, uri, std::string(kLv2) + "port")) {
                const std::vector<Term> symbol = Objects(graph, port.text, std::string(kLv2) + "symbol");
                ASSERT_EQ(symbol.size(), 1u);
                // A value that is not a number arrives as NaN, which also makes the final
                // comparison of the maps fail.
                values[symbol[0].text] = OneNumber(graph, port.text, "http://lv2plug.in/ns/ext/presets#value");
            }
            std::map<std::string, double> expected;
            for (const auto& port : plugin.ports) {
                // Audio ports take no preset value, so one that appeared in the bundle would be an
                // extra entry and fail.
                if (port.kind != PortKind::Control) continue;
                using targeton::adapters::Control;
                // Any control other than the two targets is taken as the lock, stored as 1 or 0: a
                // preset with left 50, right 60 and no lock expects 50, 60 and 0.
                expected[port.symbol] = port.control == Control::LeftTarget    ? preset.left
                                        : port.control == Control::RightTarget ? preset.right
                                                                               : (preset.lock ? 1.0 : 0.0);
            }
            EXPECT_EQ(values, expected);
        }
    }
}

}  // namespace
