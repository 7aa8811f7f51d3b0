// The pictures' names of a batch: no cairo here, so that every build plans them.
#include <filesystem>
#include <map>
#include <set>

#include "reports/gain_plot.h"

namespace host {

std::vector<std::string> PlotNamesFor(const std::string& pngFile, const std::vector<std::string>& inputs) {
    namespace fs = std::filesystem;
    const fs::path plot(pngFile);
    const std::string extension = plot.has_extension() ? plot.extension().string() : std::string(".png");
    // Each input's piece of the name, at three lengths: its stem, with its
    // directory's name before it, and with its extension after that.
    const auto piece = [](const std::string& input, int length) {
        const fs::path path(input);
        std::string name = path.stem().string();
        if (length >= 1 && path.has_parent_path()) {
            const std::string dir = fs::path(input).lexically_normal().parent_path().filename().string();
            if (!dir.empty() && dir != "." && dir != "..") name = dir + "-" + name;
        }
        if (length >= 2 && path.has_extension()) name += "-" + path.extension().string().substr(1);
        return name;
    };
    std::vector<int> length(inputs.size(), 0);
    // Lengthen the pieces that collide, at most twice each.
    for (int round = 0; round < 2; ++round) {
        std::map<std::string, int> uses;
        for (size_t i = 0; i < inputs.size(); ++i) ++uses[piece(inputs[i], length[i])];
        for (size_t i = 0; i < inputs.size(); ++i)
            if (uses[piece(inputs[i], length[i])] > 1) ++length[i];
    }
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string base = plot.stem().string() + "-" + piece(inputs[i], length[i]);
        std::string name = base + extension;
        for (int n = 2; taken.count(name); ++n) name = base + "-" + std::to_string(n) + extension;
        taken.insert(name);
        names.push_back((plot.parent_path() / name).string());
    }
    return names;
}

}  // namespace host
