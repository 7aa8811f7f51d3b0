#include "reports/gain_plot.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/errors.h"
#include "base/users_files.h"

namespace host {
namespace {

constexpr int kWidth = kPlotWidth, kHeight = kPlotHeight;
constexpr double kLeftMargin = 70, kRightMargin = 20, kTop = 62, kGap = 50, kBottom = 50;
constexpr double kLowestFloor = -120;  // below this nothing a user hears is shown
constexpr double kFloorRoom = 6;       // the floor lies this far below the quietest block

struct Colour {
    double r, g, b;
};
// Per channel: input, output; the first two left and right, the others
// for the further channels of a surround file, in turn.
const Colour kChannelColours[8][2] = {{{0.55, 0.70, 0.90}, {0.05, 0.30, 0.75}},   // left
                                      {{0.95, 0.70, 0.55}, {0.80, 0.30, 0.05}},   // right
                                      {{0.60, 0.85, 0.60}, {0.10, 0.55, 0.10}},
                                      {{0.85, 0.65, 0.90}, {0.50, 0.15, 0.60}},
                                      {{0.90, 0.85, 0.50}, {0.60, 0.50, 0.00}},
                                      {{0.60, 0.85, 0.85}, {0.00, 0.50, 0.50}},
                                      {{0.90, 0.60, 0.70}, {0.70, 0.10, 0.30}},
                                      {{0.75, 0.75, 0.75}, {0.30, 0.30, 0.30}}};
const Colour (&ColoursOf(int channel))[2] { return kChannelColours[channel % 8]; }

// A channel's target: the report's own for each channel where it has them
// (a file of more channels, --channel-targets), else the run's left or right.
unsigned TargetOf(const FileReport& r, const PlotTargets& targets, int c) {
    if (r.targets.size() == static_cast<size_t>(r.channels)) return r.targets[static_cast<size_t>(c)];
    return targets.percent[c > 0 ? 1 : 0];
}

// A factor in dB, `floor` for silence and anything below it.
double Db(double factor, double floor) { return factor > 0 ? std::max(floor, 20.0 * std::log10(factor)) : floor; }

// One panel: a frame, a y range in dB, ticks and labels.
struct Panel {
    double x0, y0, width, height, low, high;
    double X(double t, double duration) const { return x0 + (duration > 0 ? t / duration : 0) * width; }
    double Y(double db) const { return y0 + height * (1 - (std::clamp(db, low, high) - low) / (high - low)); }
};

void Text(cairo_t* cr, double x, double y, const std::string& text, double alignX = 0, double alignY = 0.5) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    cairo_move_to(cr, x - alignX * e.width - e.x_bearing, y - alignY * e.height - e.y_bearing);
    cairo_show_text(cr, text.c_str());
}

void DrawAxes(cairo_t* cr, const Panel& p, double duration, double step, const std::string& unit, bool timeLabels) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_set_line_width(cr, 1);
    for (double v = std::ceil(p.low / step) * step; v <= p.high + 1e-9; v += step) {
        cairo_move_to(cr, p.x0, p.Y(v));
        cairo_line_to(cr, p.x0 + p.width, p.Y(v));
    }
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_rectangle(cr, p.x0, p.y0, p.width, p.height);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 11);
    for (double v = std::ceil(p.low / step) * step; v <= p.high + 1e-9; v += step) {
        char label[16];
        std::snprintf(label, sizeof label, "%.0f", v == 0 ? 0.0 : v);  // 0, not -0
        Text(cr, p.x0 - 6, p.Y(v), label, 1);
    }
    cairo_save(cr);
    cairo_translate(cr, 16, p.y0 + p.height / 2);
    cairo_rotate(cr, -M_PI / 2);
    Text(cr, 0, 0, unit, 0.5);
    cairo_restore(cr);
    if (!timeLabels) return;
    const double tick = duration <= 10 ? 1 : duration <= 60 ? 5 : duration <= 600 ? 60 : 300;
    for (double t = 0; t <= duration + 1e-9; t += tick) {
        char label[16];
        std::snprintf(label, sizeof label, "%.0f", t);
        Text(cr, p.X(t, duration), p.y0 + p.height + 12, label, 0.5);
    }
    Text(cr, p.x0 + p.width / 2, p.y0 + p.height + 32, "time (s)", 0.5);
}

// Lines through one value per block.
template <typename Value>
void DrawSeries(cairo_t* cr, const Panel& p, const FileReport& r, double duration, Colour colour, Value value) {
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_set_line_width(cr, 1.5);
    bool first = true;
    for (const BlockLevels& b : r.blocks) {
        const double x = p.X(b.time, duration), y = p.Y(value(b));
        if (first) {
            cairo_move_to(cr, x, y);
        } else {
            cairo_line_to(cr, x, y);
        }
        first = false;
    }
    cairo_stroke(cr);
}

const double kDash[] = {6, 4};

void LegendEntry(cairo_t* cr, double x, double y, Colour colour, const std::string& label, bool dashed = false) {
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_set_line_width(cr, dashed ? 1.5 : 3);
    if (dashed) cairo_set_dash(cr, kDash, 2, 0);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + 18, y);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, x + 24, y, label);
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

LevelScale PlotLevelScale(const FileReport& r, const PlotTargets& targets) {
    double quietest = 0, loudest = 0;
    bool sound = false;
    for (const BlockLevels& b : r.blocks)
        for (int c = 0; c < r.channels; ++c)
            for (double peak : {b.inputPeak[c], b.outputPeak[c]}) {
                if (!(peak > 0)) continue;  // silence (and NaN) is drawn at the floor
                if (std::isinf(peak)) continue;  // drawn at the top, whatever the others make it
                const double db = 20.0 * std::log10(peak);
                quietest = sound ? std::min(quietest, db) : db;
                loudest = sound ? std::max(loudest, db) : std::max(0.0, db);
                sound = true;
            }
    LevelScale scale;
    double low = sound ? quietest - kFloorRoom : -60;
    for (int c = 0; c < r.channels; ++c)
        if (TargetOf(r, targets, c) > 0) {
            const double target = 20.0 * std::log10(TargetOf(r, targets, c) / 100.0);
            low = std::min(low, target - kFloorRoom);
            loudest = std::max(loudest, target);
        }
    // At least 24 dB shown, on whole steps of 6 dB, so that a steady tone is
    // not magnified into noise.
    scale.floor = std::clamp(std::floor(low / 6) * 6, kLowestFloor, -24.0);
    scale.top = std::max(6.0, std::ceil((loudest + 1) / 6) * 6);
    return scale;
}

void WriteGainPlot(const FileReport& r, const PlotTargets& targets, const std::string& pngFile) {
    WriteWholeFile(pngFile, DrawGainPlot(r, targets, pngFile));
}

std::string DrawGainPlot(const FileReport& r, const PlotTargets& targets, const std::string& pngFile) {
    // cairo's font and glyph caches are shared by the process and not safe to
    // fill from several threads at once (a batch draws on its job threads), so
    // pictures are drawn one at a time; they take milliseconds.
    static std::mutex drawing;
    const std::lock_guard lock(drawing);
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), cairo_destroy);
    cairo_t* cr = context.get();
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    const LevelScale scale = PlotLevelScale(r, targets);
    const double duration = r.sampleRate > 0 ? static_cast<double>(r.frames) / r.sampleRate : 0;
    // The gain axis covers what the effect did to blocks with sound, within
    // reason: a near-silent lead-in can ask for gains the axis need not reach.
    double gainHigh = 6, gainLow = -6;
    for (const BlockLevels& b : r.blocks)
        for (int c = 0; c < r.channels; ++c) {
            if (!(b.inputPeak[c] > 0)) continue;
            gainHigh = std::max(gainHigh, std::ceil(Db(b.gain[c], kLowestFloor) / 6) * 6);
            gainLow = std::min(gainLow, std::floor(Db(b.gain[c], kLowestFloor) / 6) * 6);
        }
    gainHigh = std::min(gainHigh, 120.0);
    gainLow = std::max(gainLow, -120.0);
    const double plotWidth = kWidth - kLeftMargin - kRightMargin;
    const double panelHeight = (kHeight - kTop - kGap - kBottom) / 2;
    const Panel levels{kLeftMargin, kTop, plotWidth, panelHeight, scale.floor, scale.top};
    const Panel gains{kLeftMargin, kTop + panelHeight + kGap, plotWidth, panelHeight, gainLow, gainHigh};

    // The title: the file and what it was brought to.
    std::string title = std::filesystem::path(r.input).filename().string() + ": ";
    if (r.channels > 2) {
        title += r.layout;
    } else {
        title += r.channels == 2 ? "targets " + std::to_string(TargetOf(r, targets, 0)) + " % / " +
                                       std::to_string(TargetOf(r, targets, 1)) + " %"
                                 : "target " + std::to_string(TargetOf(r, targets, 0)) + " %";
    }
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, 15);
    Text(cr, kLeftMargin, 18, title);
    cairo_set_font_size(cr, 11);
    Text(cr, kLeftMargin, 38, "peaks per block above, the effect's gain below");
    const double levelRange = scale.top - scale.floor;
    DrawAxes(cr, levels, duration, levelRange > 72 ? 24 : levelRange > 36 ? 12 : 6, "level (dBFS)", false);
    DrawAxes(cr, gains, duration, gainHigh - gainLow > 48 ? 12 : 6, "gain (dB)", true);

    // The targets, dashed across the level panel (a target of 0 % lies at the floor),
    // under the peaks: an output that reaches its target is drawn over it.
    for (int c = 0; c < r.channels; ++c) {
        const Colour colour = ColoursOf(c)[1];
        cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
        cairo_set_line_width(cr, 1.5);
        cairo_set_dash(cr, kDash, 2, c * 5.0);  // two equal targets show both colours
        const double y = levels.Y(Db(TargetOf(r, targets, c) / 100.0, scale.floor));
        cairo_move_to(cr, levels.x0, y);
        cairo_line_to(cr, levels.x0 + levels.width, y);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
    }
    for (int c = 0; c < r.channels; ++c) {
        const double floor = scale.floor;
        DrawSeries(cr, levels, r, duration, ColoursOf(c)[0],
                   [c, floor](const BlockLevels& b) { return Db(b.inputPeak[c], floor); });
        DrawSeries(cr, levels, r, duration, ColoursOf(c)[1],
                   [c, floor](const BlockLevels& b) { return Db(b.outputPeak[c], floor); });
        DrawSeries(cr, gains, r, duration, ColoursOf(c)[1],
                   [c](const BlockLevels& b) { return Db(b.gain[c], kLowestFloor); });
    }
    // The legend, one row per channel, at the top right.
    // A file of more channels: their names in two columns of smaller rows.
    const bool many = r.channels > 2;
    cairo_set_font_size(cr, many ? 9 : 11);
    for (int c = 0; c < r.channels; ++c) {
        const std::string name = static_cast<size_t>(c) < r.channelNames.size() ? r.channelNames[static_cast<size_t>(c)]
                                 : c == 0                                   ? "left"
                                                                            : "right";
        const std::string channel = r.channels == 1 ? "" : name + " ";
        const int row = many ? c / 2 : c;
        const double x = kLeftMargin + plotWidth - (many ? 430 - (c % 2) * 215 : 430), y = (many ? 10 : 18) + (many ? 9 : 16) * row;
        if (many) {
            LegendEntry(cr, x, y, ColoursOf(c)[0], channel + "in");
            LegendEntry(cr, x + 70, y, ColoursOf(c)[1], channel + "out, gain, target");
            continue;
        }
        LegendEntry(cr, x, y, ColoursOf(c)[0], channel + "input peak");
        LegendEntry(cr, x + 130, y, ColoursOf(c)[1], channel + "output peak, gain");
        LegendEntry(cr, x + 290, y, ColoursOf(c)[1], channel + "target", true);
    }

    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), AppendBytes, &png) != CAIRO_STATUS_SUCCESS)
        throw HostError(pngFile + ": cannot draw the picture");
    return png;
}

}  // namespace host
