#include "reports/gain_plot.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "base/errors.h"
#include "base/users_files.h"

namespace host {
namespace {

constexpr int kWidth = 960, kHeight = 600;
constexpr double kLeftMargin = 70, kRightMargin = 20, kTop = 62, kGap = 50, kBottom = 50;
constexpr double kFloorDb = -60;  // silence is drawn at the floor

struct Colour {
    double r, g, b;
};
const Colour kChannelColours[2][2] = {{{0.55, 0.70, 0.90}, {0.05, 0.30, 0.75}},   // left: input, output
                                      {{0.95, 0.70, 0.55}, {0.80, 0.30, 0.05}}};  // right

double Db(double factor) { return factor > 0 ? std::max(kFloorDb, 20.0 * std::log10(factor)) : kFloorDb; }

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
        std::snprintf(label, sizeof label, "%.0f", v);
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

void LegendEntry(cairo_t* cr, double x, double y, Colour colour, const std::string& label) {
    cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + 18, y);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, x + 24, y, label);
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string PlotNameFor(const std::string& pngFile, const std::string& input) {
    const std::filesystem::path plot(pngFile);
    const std::string name = plot.stem().string() + "-" + std::filesystem::path(input).stem().string() +
                             (plot.has_extension() ? plot.extension().string() : std::string(".png"));
    return (plot.parent_path() / name).string();
}

void WriteGainPlot(const FileReport& r, const std::string& pngFile) {
    WriteWholeFile(pngFile, DrawGainPlot(r, pngFile));
}

std::string DrawGainPlot(const FileReport& r, const std::string& pngFile) {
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

    const double duration = r.sampleRate > 0 ? static_cast<double>(r.frames) / r.sampleRate : 0;
    double gainHigh = 6, gainLow = -6;
    for (const BlockLevels& b : r.blocks)
        for (int c = 0; c < r.channels; ++c) {
            gainHigh = std::max(gainHigh, std::ceil(Db(b.gain[c]) / 6) * 6);
            gainLow = std::min(gainLow, std::floor(Db(b.gain[c]) / 6) * 6);
        }
    // The gain axis covers what the effect did, within reason: a near-silent
    // lead-in can ask for gains the axis need not reach.
    gainHigh = std::min(gainHigh, 120.0);
    gainLow = std::max(gainLow, -120.0);
    const double plotWidth = kWidth - kLeftMargin - kRightMargin;
    const double panelHeight = (kHeight - kTop - kGap - kBottom) / 2;
    const Panel levels{kLeftMargin, kTop, plotWidth, panelHeight, kFloorDb, 6};
    const Panel gains{kLeftMargin, kTop + panelHeight + kGap, plotWidth, panelHeight, gainLow, gainHigh};

    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, 14);
    Text(cr, kLeftMargin, 18, std::filesystem::path(r.input).filename().string() + ": peaks and gain per block");
    DrawAxes(cr, levels, duration, 12, "level (dBFS)", false);
    DrawAxes(cr, gains, duration, gainHigh - gainLow > 48 ? 12 : 6, "gain (dB)", true);

    static const char* names[2] = {"left", "right"};
    for (int c = 0; c < r.channels; ++c) {
        DrawSeries(cr, levels, r, duration, kChannelColours[c][0],
                   [c](const BlockLevels& b) { return Db(b.inputPeak[c]); });
        DrawSeries(cr, levels, r, duration, kChannelColours[c][1],
                   [c](const BlockLevels& b) { return Db(b.outputPeak[c]); });
        DrawSeries(cr, gains, r, duration, kChannelColours[c][1], [c](const BlockLevels& b) { return Db(b.gain[c]); });
    }
    // The legend, one row per channel, at the top right.
    cairo_set_font_size(cr, 11);
    for (int c = 0; c < r.channels; ++c) {
        const std::string channel = r.channels == 1 ? "" : std::string(names[c]) + " ";
        const double x = kLeftMargin + plotWidth - 330, y = 34 + 14 * c;
        LegendEntry(cr, x, y, kChannelColours[c][0], channel + "input peak");
        LegendEntry(cr, x + 140, y, kChannelColours[c][1], channel + "output peak and gain");
    }

    std::string png;
    if (cairo_surface_write_to_png_stream(surface.get(), AppendBytes, &png) != CAIRO_STATUS_SUCCESS)
        throw HostError(pngFile + ": cannot draw the picture");
    return png;
}

}  // namespace host
