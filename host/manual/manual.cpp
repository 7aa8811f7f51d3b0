/*
 * Turns the command line's CLI11 definition into a manual page and three shell completion scripts.
 * DocOf walks the app and its subcommands into plain CommandDoc records, and the generators below
 * read those records instead of CLI11. A command's path, such as "preset show", is the key that
 * ties the output together: the bash and fish scripts rebuild it word by word from what the user
 * has typed, while the zsh script has one function per path. WriteManual drives the whole run:
 * define, read into records, load the page template, then generate and write the four files.
 */
#include "manual/manual.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "base/users_files.h"
#include "cli/commands.h"
#include "cli/validators.h"
#include "reports/json_report.h"

namespace host {
namespace {

// What a shell offers for a value.
enum class Completion { Nothing, Files, Directories, Words };

// One option or positional as the manual and the completions show it.
struct OptionDoc {
    // The dashes belong to the names, and DocOf puts short names before long ones, so
    // names.front() is "-o" when an option has both forms.
    std::vector<std::string> names;  // "-o", "--output-dir"; a positional's own name
    // The generators take an empty value to mean that the option has no argument; for a positional
    // they fall back to its name.
    std::string value;               // the value's type name ("DIR"); empty for a flag
    std::string description;
    std::string group;
    std::vector<std::string> needs, excludes;  // the options' first names: "--section"
    bool many = false;                         // a positional that takes several
    Completion completion = Completion::Nothing;
    std::string words;      // Completion::Words: "wav flac ..."
    std::string extension;  // Completion::Files: "ini", or empty for any file
};

// One command ("process", "preset show"; the program itself is "") with its
// options, positionals and subcommands.
struct CommandDoc {
    // Words joined by single spaces. NameOf relies on that: it cuts after the last space, and a
    // path without one comes back whole because npos + 1 is 0.
    std::string path;
    std::string description;
    std::string footer;
    std::vector<OptionDoc> options, positionals;
    std::vector<CommandDoc> subcommands;
};

// get_name() prefers the first long name, so an option with -f and --format is listed as --format.
// The set is ordered by pointer, so the names follow no promised order.
std::vector<std::string> NameList(const std::set<CLI::Option*>& options) {
    std::vector<std::string> list;
    for (const CLI::Option* o : options) list.push_back(o->get_name());
    return list;
}

// The completion hint the definition gives the option (validators.h), else
// what its type name says.
void ReadCompletion(CLI::Option& option, OptionDoc& doc) {
    // CLI11 throws OptionNotFound for an index past the last validator, and that is how the loop
    // learns where to stop. Validators are tried in order and the first one carrying a hint wins.
    for (int i = 0;; ++i) {
        std::string name;
        try {
            name = option.get_validator(i)->get_name();
        } catch (const CLI::OptionNotFound&) {
            break;
        }
        // rfind with position 0 tests whether the name starts with the prefix. What follows the
        // prefix is the hint itself: the word list here, the file extension below.
        if (name.rfind(kCompletesWords, 0) == 0) {
            doc.completion = Completion::Words;
            doc.words = name.substr(std::string(kCompletesWords).size());
            return;
        }
        if (name.rfind(kCompletesFiles, 0) == 0) {
            doc.completion = Completion::Files;
            doc.extension = name.substr(std::string(kCompletesFiles).size());
            return;
        }
    }
    // Without a hint the type name decides, so doc.value must be filled before this is called.
    // "FILE.ini" gives the extension "ini"; plain "FILE" leaves it empty, which means any file.
    if (doc.value == "DIR") {
        doc.completion = Completion::Directories;
    } else if (doc.value.rfind("FILE", 0) == 0) {
        doc.completion = Completion::Files;
        if (doc.value.size() > 5 && doc.value[4] == '.') doc.extension = doc.value.substr(5);
    }
}

// An option that has a dashed name is documented under its dashed names even if it can also be
// given by position; a pure positional has just its own name.
OptionDoc DocOf(CLI::Option& option) {
    OptionDoc doc;
    if (option.nonpositional()) {
        for (const std::string& s : option.get_snames()) doc.names.push_back("-" + s);
        for (const std::string& l : option.get_lnames()) doc.names.push_back("--" + l);
    } else {
        doc.names.push_back(option.get_name(true));
        // More than one expected item becomes "..." in the manual and "*" in the zsh script.
        doc.many = option.get_items_expected_max() > 1;
    }
    // A flag has type size 0, so its value stays empty and no completion is looked up for it.
    if (option.get_type_size_max() > 0) doc.value = option.get_type_name();
    doc.description = option.get_description();
    doc.group = option.get_group();
    doc.needs = NameList(option.get_needs());
    doc.excludes = NameList(option.get_excludes());
    if (!doc.value.empty()) ReadCompletion(option, doc);
    return doc;
}

// Recurses through the subcommands, extending the path on the way down: "" gives "preset", which
// gives "preset show". The records hold copies of the texts, not references into the app.
CommandDoc DocOf(CLI::App& app, const std::string& path) {
    CommandDoc doc;
    doc.path = path;
    doc.description = app.get_description();
    doc.footer = app.get_footer();
    for (CLI::Option* option : app.get_options()) {
        if (option->get_group().empty()) continue;  // hidden
        OptionDoc od = DocOf(*option);
        (option->nonpositional() ? doc.options : doc.positionals).push_back(std::move(od));
    }
    // The filter matters: without one, CLI11 returns the subcommands found by parsing, and nothing
    // is parsed here. With it, the defined ones come back.
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        doc.subcommands.push_back(DocOf(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name()));
    return doc;
}

// The command's own word: "show" of "preset show".
std::string NameOf(const CommandDoc& c) { return c.path.substr(c.path.rfind(' ') + 1); }

// Lists a command before its subcommands, with the root first. The pointers lead into the caller's
// tree, which must outlive the list and stay unchanged while it is used.
std::vector<const CommandDoc*> AllCommands(const CommandDoc& root) {
    std::vector<const CommandDoc*> all{&root};
    for (const CommandDoc& sub : root.subcommands)
        for (const CommandDoc* c : AllCommands(sub)) all.push_back(c);
    return all;
}

// The search resumes behind the inserted text, so a replacement may contain what it replaces, as
// when ZshQuoted turns ' into '\''. `from` must not be empty, since find matches an empty string
// at every position and the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The separator goes between words and not at the ends; an empty list gives an empty string.
std::string Words(const std::vector<std::string>& words, const char* separator = " ") {
    std::string joined;
    for (const std::string& w : words) joined += (joined.empty() ? "" : separator) + w;
    return joined;
}

// Each spelling is an entry of its own: an option with -o and --output-dir adds two names.
std::vector<std::string> OptionNames(const CommandDoc& c) {
    std::vector<std::string> names;
    for (const OptionDoc& o : c.options)
        for (const std::string& n : o.names) names.push_back(n);
    return names;
}

std::vector<std::string> SubcommandNames(const CommandDoc& c) {
    std::vector<std::string> names;
    for (const CommandDoc& sub : c.subcommands) names.push_back(NameOf(sub));
    return names;
}

// ---- the manual page (man-pages(7), groff's man macros)

std::string Roff(const std::string& text) {
    // Takes plain text, not markup: a backslash becomes \e and is printed, so font changes such as
    // \fB must be added around the result and not passed in.
    std::string out;
    for (char ch : text) {
        if (ch == '\\') {
            out += "\\e";
        } else if (ch == '-') {
            // An escaped hyphen prints as the ASCII minus, which keeps option names searchable and
            // fit for copying from the page.
            out += "\\-";
        } else if (ch == '\n') {
            out += ' ';  // a description is one paragraph: no line of it may start a request
        } else {
            out += ch;
        }
    }
    // A dot or an apostrophe at the start of a line would make roff read the line as a request.
    // The zero-width \& in front turns it back into text.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// "scale a file" becomes "Scale a file."; empty text stays empty. The cast to unsigned char is
// needed because toupper is undefined for negative char values.
std::string Sentence(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

// For a command "process" with options and a repeatable FILE positional this reads: targeton
// process [OPTIONS] FILE..., with the command in bold and the placeholders in italics.
std::string Usage(const CommandDoc& c) {
    std::string line = "\\fBtargeton";
    if (!c.path.empty()) line += " " + Roff(c.path);
    line += "\\fR";
    if (!c.options.empty()) line += " [\\fIOPTIONS\\fR]";
    if (!c.subcommands.empty()) line += " \\fICOMMAND\\fR";
    for (const OptionDoc& p : c.positionals) {
        const std::string name = p.value.empty() ? p.names.front() : p.value;
        line += " \\fI" + Roff(name) + "\\fR" + (p.many ? "..." : "");
    }
    return line;
}

// Roff joins consecutive text lines into a paragraph, so .br after a usage line is what keeps the
// next one on a line of its own.
std::string ManSynopsis(const CommandDoc& root) {
    std::string out;
    for (const CommandDoc* c : AllCommands(root)) {
        if (!c->subcommands.empty() && c != &root) continue;  // its commands have lines of their own
        if (c == &root) {
            out += "\\fBtargeton\\fR \\fICOMMAND\\fR [\\fIOPTIONS\\fR]\n.br\n";
            continue;
        }
        out += Usage(*c) + "\n.br\n";
    }
    out += "\\fBtargeton\\fR \\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n";
    return out;
}

// .TP takes the next line as the tag and the text after it as the indented body, so the tag must
// stay on one line. The body is escaped after the "Needs" and "Not with" parts are added, so the
// hyphens in those option names are escaped too.
std::string ManOption(const OptionDoc& o) {
    std::string tag;
    for (const std::string& n : o.names) tag += (tag.empty() ? "" : ", ") + ("\\fB" + Roff(n) + "\\fR");
    if (!o.value.empty()) tag += " \\fI" + Roff(o.value) + "\\fR";
    std::string body = Sentence(o.description);
    if (!o.needs.empty()) body += " Needs " + Words(o.needs, ", ") + ".";
    if (!o.excludes.empty()) body += " Not with " + Words(o.excludes, ", ") + ".";
    return ".TP\n" + tag + "\n" + Roff(body) + "\n";
}

std::string ManCommands(const CommandDoc& root) {
    std::string out;
    for (const CommandDoc* c : AllCommands(root)) {
        // The quotes make the heading one argument of .SS despite its spaces, so a quote inside it
        // has to be written as \(dq.
        out += ".SS \"" + Replaced(Usage(*c), "\"", "\\(dq") + "\"\n";
        if (c != &root) out += Roff(Sentence(c->description)) + "\n";  // the root's is the page's NAME
        if (!c->subcommands.empty()) {
            out += ".PP\nCommands: ";
            std::string names;
            for (const std::string& n : SubcommandNames(*c))
                names += (names.empty() ? "" : ", ") + ("\\fB" + Roff(n) + "\\fR");
            out += names + ".\n";
        }
        for (const OptionDoc& p : c->positionals) {
            // A positional is reshaped to fit ManOption: its value's type name, or its own name if
            // it has none, takes the place of the option name, and "..." takes the place of the
            // value when it repeats.
            OptionDoc shown = p;
            shown.names = {shown.value.empty() ? p.names.front() : p.value};
            shown.value = p.many ? "..." : "";
            out += ManOption(shown);
        }
        // Starting from "Options" means that options of that group at the head of the list get no
        // heading. A heading is printed when the group differs from the option before, so a group
        // whose options are not adjacent gets its heading again.
        std::string group = "Options";
        for (const OptionDoc& o : c->options) {
            if (o.group != group) {
                group = o.group;
                out += ".PP\n\\fI" + Roff(group) + ":\\fR\n";
            }
            out += ManOption(o);
        }
        if (!c->footer.empty()) out += ".PP\n" + Roff(c->footer) + "\n";
    }
    return out;
}

// A marker counts only when it is the entire line, with no trailing space or carriage return;
// other lines are copied as they are.
std::string ManPage(const std::string& page, const CommandDoc& root) {
    std::istringstream lines(page);
    std::string out, line;
    while (std::getline(lines, line)) {
        if (line == ".\\\" generated: synopsis") {
            out += ManSynopsis(root);
        } else if (line == ".\\\" generated: commands") {
            out += ManCommands(root);
        } else if (line == ".\\\" generated: report schema version") {
            // The text stops in mid-sentence, so the template line after the marker has to
            // continue it.
            out += "(schemaVersion " + std::to_string(kReportSchemaVersion) + "); also in\n";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

// ---- bash (bash-completion's _init_completion and _filedir)

std::string BashFunctionCase(const std::vector<std::string>& keys) {
    // Makes the pattern of a bash case branch, for example "process:-o" | "process:--output-dir".
    // The quotes make bash compare the names literally.
    std::string out;
    for (const std::string& k : keys) out += (out.empty() ? "" : " | ") + ("\"" + k + "\"");
    return out;
}

// Gives the one statement to run when the word before the cursor is this option. The words go into
// a double-quoted string unescaped, so a hint must not contain quotes or dollar signs.
std::string BashValue(const OptionDoc& o) {
    switch (o.completion) {
        case Completion::Words:
            return "COMPREPLY=($(compgen -W \"" + o.words + "\" -- \"$cur\"))";
        case Completion::Files:
            return o.extension.empty() ? "_filedir" : "_filedir " + o.extension;
        case Completion::Directories:
            return "_filedir -d";
        case Completion::Nothing:
            break;
    }
    // The shell's no-op: the branch then returns without offering anything, rather than going on
    // to option names that would be wrong as a value.
    return ":";
}

// Fills three case bodies for the script: `walk` moves from command to command along the typed
// words, `values` completes an option's value, and `lists` holds what can follow once the command
// is known.
std::string BashCompletion(const CommandDoc& root) {
    const std::vector<const CommandDoc*> all = AllCommands(root);
    std::string walk, values, lists;
    for (const CommandDoc* c : all) {
        // A step of the walk is keyed by the command so far and the next word. ":preset" sets the
        // command to "preset", then "preset:show" sets it to "preset show"; a word without a
        // branch changes nothing.
        for (const CommandDoc& sub : c->subcommands)
            walk += "            \"" + c->path + ":" + NameOf(sub) + "\") command=\"" + sub.path + "\" ;;\n";
        for (const OptionDoc& o : c->options) {
            if (o.value.empty()) continue;
            std::vector<std::string> keys;
            for (const std::string& n : o.names) keys.push_back(c->path + ":" + n);
            // An option with a value makes the walk skip the next word, so a value that happens to
            // equal a subcommand's name is not taken for the subcommand.
            walk += "            " + BashFunctionCase(keys) + ") skip=1 ;;\n";
            values +=
                "        " + BashFunctionCase(keys) + ")\n            " + BashValue(o) + "\n            return ;;\n";
        }
        // The first positional alone decides whether file names are offered for the command.
        const bool files = !c->positionals.empty() && c->positionals.front().completion != Completion::Nothing;
        lists += "        \"" + c->path + "\") options=\"" + Words(OptionNames(*c)) + "\" commands=\"" +
                 Words(SubcommandNames(*c)) + "\" files=" + (files ? "1" : "0") + " ;;\n";
    }
    // The order in the script matters. The walk must finish first, because the later cases look up
    // its command. Values come next and return, so nothing else is offered in their place; a value
    // attached with "=" that has no branch stops at the split test. What is left offers options
    // when the word starts with a dash or the command has nothing else, then subcommands, then
    // files.
    return "# bash completion for targeton(1), generated from its command-line definition\n"
           "_targeton()\n"
           "{\n"
           "    local cur prev words cword split\n"
           "    _init_completion -s || return\n"
           "\n"
           "    # The command the words so far name, past the values of options.\n"
           "    local command=\"\" skip=0 i\n"
           "    for ((i = 1; i < cword; i++)); do\n"
           "        if ((skip)); then\n"
           "            skip=0\n"
           "            [[ ${words[i]} == = ]] && skip=1\n"
           "            continue\n"
           "        fi\n"
           "        case \"$command:${words[i]}\" in\n" +
           walk +
           "        esac\n"
           "    done\n"
           "\n"
           "    case \"$command:$prev\" in\n" +
           values +
           "    esac\n"
           "    [[ $split == true ]] && return\n"
           "\n"
           "    local options=\"\" commands=\"\" files=0\n"
           "    case $command in\n" +
           lists +
           "    esac\n"
           "    if [[ $cur == -* || (-z $commands && $files == 0) ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    elif [[ -n $commands ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
           "    else\n"
           "        _filedir\n"
           "    fi\n"
           "} && complete -F _targeton targeton\n";
}

// ---- zsh (_arguments, _describe)

std::string ZshQuoted(const std::string& text) { return Replaced(text, "'", "'\\''"); }

// In an _arguments spec the description stands in square brackets, so brackets inside it need a
// backslash. Quoting for the shell comes last; done earlier, the backslash in '\'' would itself be
// escaped.
std::string ZshDescription(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '[' || ch == ']' || ch == '\\') out += '\\';
        out += ch;
    }
    return ZshQuoted(out);
}

// "preset show" gives _targeton_preset_show and "generate-demo" gives _targeton_generate_demo.
// Spaces and dashes both become underscores, so two paths must not differ in those alone. The root
// gives _targeton, the name the script registers.
std::string ZshFunction(const std::string& path) {
    std::string name = "_targeton";
    if (!path.empty()) name += '_';
    for (char ch : path) name += (ch == ' ' || ch == '-') ? '_' : ch;
    return name;
}

// Gives the ":message:action" tail of an _arguments spec. Colons separate the fields, so those in
// the message are escaped. An action of a single space shows the message and offers no matches.
std::string ZshAction(const OptionDoc& o) {
    const std::string message = Replaced(o.value, ":", "\\:");
    switch (o.completion) {
        case Completion::Words:
            return ":" + message + ":(" + o.words + ")";
        case Completion::Files:
            return ":" + message + ":_files" + (o.extension.empty() ? "" : " -g \"*." + o.extension + "\"");
        case Completion::Directories:
            return ":" + message + ":_files -/";
        case Completion::Nothing:
            break;
    }
    return ":" + message + ": ";
}

// An option -f, --format with a value becomes '(-f
// --format)'{-f+,--format=}'[description]:message:action'. The leading list names what is no
// longer offered once the option is given: its own spellings and the options it excludes.
std::string ZshOptionLine(const OptionDoc& o) {
    std::vector<std::string> excluded = o.names;
    excluded.insert(excluded.end(), o.excludes.begin(), o.excludes.end());
    std::string exclusive = "(" + Words(excluded) + ")";
    // "(- *)" withdraws the other options and the arguments, as nothing useful can follow help or
    // version. The test looks at the first name, which is the short one where there is one.
    if (o.names.front() == "--help" || o.names.front() == "-h" || o.names.front() == "-V") exclusive = "(- *)";
    std::string names;
    for (const std::string& n : o.names) {
        std::string spelt = n;
        // "=" lets the value follow an equals sign or come as the next word; "+" lets it follow
        // the letter directly or come as the next word.
        if (!o.value.empty()) spelt += n.rfind("--", 0) == 0 ? "=" : "+";
        names += (names.empty() ? "" : ",") + spelt;
    }
    // The braces stand outside the quotes so that zsh expands them into one spec per name. With a
    // single name there is nothing to expand and zsh would keep the braces as text.
    if (o.names.size() > 1) names = "{" + names + "}";
    const std::string described =
        "'[" + ZshDescription(o.description) + "]" + (o.value.empty() ? "" : ZshQuoted(ZshAction(o))) + "'";
    return "'" + exclusive + "'" + names + described;
}

std::string ZshCompletion(const CommandDoc& root) {
    std::string functions;
    for (const CommandDoc* c : AllCommands(root)) {
        std::string f = ZshFunction(c->path) + "() {\n";
        // With -C and "->" states, _arguments reports back through these variables, so they must
        // be local to the function or they would leak into the caller's.
        if (!c->subcommands.empty())
            f += "    local curcontext=$curcontext state state_descr line\n    typeset -A opt_args\n";
        f += "    _arguments -s -S" + std::string(c->subcommands.empty() ? "" : " -C") + " : \\\n";
        for (const OptionDoc& o : c->options) f += "        " + ZshOptionLine(o) + " \\\n";
        if (!c->subcommands.empty()) {
            // The first word is completed as a subcommand. The double colon in the second spec
            // narrows $words to the remaining arguments, so $words[1] below is the subcommand and
            // its function sees a command line of its own.
            f += "        '1:command:->command' \\\n        '*::argument:->argument' && return\n";
            f += "    case $state in\n        command)\n            local -a commands=(\n";
            // _describe splits an entry at the first unescaped colon, so colons in the name are
            // escaped while the description may keep its own.
            for (const CommandDoc& sub : c->subcommands)
                f += "                '" + ZshQuoted(Replaced(NameOf(sub), ":", "\\:") + ":" + sub.description) + "'\n";
            f += "            )\n            _describe -t commands command commands ;;\n";
            f += "        argument)\n            case $words[1] in\n";
            for (const CommandDoc& sub : c->subcommands)
                f += "                " + NameOf(sub) + ") " + ZshFunction(sub.path) + " ;;\n";
            f += "            esac ;;\n    esac\n";
        } else {
            for (const OptionDoc& p : c->positionals) {
                OptionDoc value = p;
                if (value.value.empty()) value.value = p.names.front();
                f += "        '" + std::string(p.many ? "*" : "1") + ZshQuoted(ZshAction(value)) + "' \\\n";
            }
            // Drops the final space, backslash and newline. There is always such an ending to cut,
            // even for a command without options or positionals, because the _arguments line
            // itself ends that way.
            f.resize(f.size() - 3);  // the last line's continuation
            f += "\n";
        }
        functions += f + "}\n\n";
    }
    // The file works in two ways. Autoloaded from the function path, it runs as _targeton, so
    // after defining the real functions it must call _targeton itself to answer the first request.
    // Sourced directly, it registers the function with compdef instead.
    return "#compdef targeton\n"
           "# zsh completion for targeton(1), generated from its command-line definition\n\n" +
           functions +
           "if [[ $funcstack[1] == _targeton ]]; then\n"
           "    _targeton \"$@\"\n"
           "else\n"
           "    compdef _targeton targeton\n"
           "fi\n";
}

// ---- fish (complete)

std::string FishQuoted(const std::string& text) {
    // Inside single quotes fish treats just the backslash and the single quote specially, so these
    // two are the ones to escape.
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\\' || ch == '\'') out += '\\';
        out += ch;
    }
    return out + "'";
}

// "format" for -f,--format: the name a value's short description gives.
std::string LongestName(const std::vector<std::string>& names) {
    // On equal length the earlier name stays. The list must contain a name with something besides
    // dashes; otherwise substr is given npos and throws.
    std::string longest;
    for (const std::string& n : names)
        if (n.size() > longest.size()) longest = n;
    return longest.substr(longest.find_first_not_of('-'));
}

std::string FishCompletion(const CommandDoc& root) {
    std::string walk, lines;
    for (const CommandDoc* c : AllCommands(root)) {
        // Quoted twice because fish parses it twice: first as an argument of complete, then as a
        // command when it tests the condition. The inner quotes keep "preset show" a single
        // argument, and the root's empty path still an argument.
        const std::string condition = " -n " + FishQuoted("__targeton_command_is " + FishQuoted(c->path));
        for (const CommandDoc& sub : c->subcommands) {
            const std::string name = NameOf(sub);
            walk += "            case " + FishQuoted(c->path + ":" + name) + "\n                set command " +
                    FishQuoted(sub.path) + "\n";
            lines += "complete -c targeton" + condition + " -a " + FishQuoted(name) + " -d " +
                     FishQuoted(sub.description) + "\n";
        }
        for (const OptionDoc& o : c->options) {
            std::string line = "complete -c targeton" + condition;
            std::string cases;
            for (const std::string& n : o.names) {
                // fish wants names without dashes, after -l for a long one and -s for a short one.
                line += n.rfind("--", 0) == 0 ? " -l " + n.substr(2) : " -s " + n.substr(1);
                cases += " " + FishQuoted(c->path + ":" + n);
            }
            if (!o.value.empty()) {
                walk += "            case" + cases + "\n                set skip 1\n";
                switch (o.completion) {
                    case Completion::Words: {
                        // Each value with the option's name as its short
                        // description: fish prints -d beside every value.
                        std::string values, word;
                        std::istringstream words(o.words);
                        const std::string label = LongestName(o.names);
                        while (words >> word) values += (values.empty() ? "" : " ") + word + "\\t" + label;
                        // Quoting doubles the backslash of "\t", so complete receives it intact
                        // and turns it into the tab between a value and its description when it
                        // expands the list.
                        line += " -x -a " + FishQuoted(values);
                        break;
                    }
                    case Completion::Files:
                        // The script switches file names off for the whole program, so -F is
                        // needed to bring them back here. -r says that a value must follow; -x is
                        // -r with files kept off.
                        line += o.extension.empty()
                                    ? " -r -F"
                                    : " -x -a " + FishQuoted("(__fish_complete_suffix ." + o.extension + ")");
                        break;
                    case Completion::Directories:
                        line += " -x -a '(__fish_complete_directories)'";
                        break;
                    case Completion::Nothing:
                        line += " -x";
                        break;
                }
            }
            lines += line + " -d " + FishQuoted(o.description) + "\n";
        }
        if (!c->positionals.empty() && c->positionals.front().completion != Completion::Nothing)
            lines += "complete -c targeton" + condition + " -F\n";
    }
    // The helper follows the same walk as the bash script, over the words before the one being
    // typed and without the program's name. It succeeds when the command reached equals its
    // argument exactly, so the options of "preset" are not offered after "preset show".
    return "# fish completion for targeton(1), generated from its command-line definition\n"
           "function __targeton_command_is\n"
           "    # The command the words so far name, past the values of options.\n"
           "    set -l command ''\n"
           "    set -l skip 0\n"
           "    for word in (commandline -opc)[2..-1]\n"
           "        if test $skip = 1\n"
           "            set skip 0\n"
           "            continue\n"
           "        end\n"
           "        switch \"$command:$word\"\n" +
           walk +
           "        end\n"
           "    end\n"
           "    test \"$command\" = \"$argv[1]\"\n"
           "end\n\n"
           "complete -c targeton -f\n" +
           lines;
}

}  // namespace

// Nothing is parsed here: the app is built for its definition alone, which is copied into records
// before the template is read.
int WriteManual(const std::string& manTemplate, const std::string& directory) {
    CLI::App app;
    DefineCommandLine(app);
    app.name("targeton");
    const CommandDoc root = DocOf(app, "");
    std::ifstream in(manTemplate, std::ios::binary);
    std::ostringstream page;
    page << in.rdbuf();
    // A file that could not be opened leaves the stream failed, and this is where it is noticed,
    // before any output is written.
    if (!in) {
        std::fprintf(stderr, "targeton_manual: cannot read %s\n", manTemplate.c_str());
        return 1;
    }
    // The first exception ends the run with status 1. Files written before it stay in the
    // directory.
    try {
        WriteWholeFile(directory + "/targeton.1", ManPage(page.str(), root));
        WriteWholeFile(directory + "/targeton.bash", BashCompletion(root));
        WriteWholeFile(directory + "/_targeton", ZshCompletion(root));
        WriteWholeFile(directory + "/targeton.fish", FishCompletion(root));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "targeton_manual: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace host
