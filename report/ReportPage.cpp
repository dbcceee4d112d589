/*
 * Renders the report as one self-contained XHTML page: a facts table, the lenient-intake notes and
 * the warnings, then inline SVG plots of the interaural lags per ring, the coverage map, the
 * leave-one-out table and map for interpolated sets, a magnitude panel per ResponseView and, when
 * equalised, the diffuse-field curves. Every plot turns data into drawing coordinates through a
 * Frame. The flat per-target vectors are walked ring by ring, numAz[ring] targets at a time,
 * stopping before any ring that would read past a shorter vector. Text from the content passes
 * through xmlText; the elements carry classes that the embedded stylesheet styles.
 */
#include "report/Markup.h"
#include "report/Report.h"

#include "messages/FormatString.h"
#include "dsp/fft.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
// A plot's drawing area inside its SVG.
struct Frame
{
    // left, top, width and height are the drawing rectangle in SVG units; x0 .. x1 and y0 .. y1
    // are the data values at its edges.
    double left, top, width, height;
    double x0, x1, y0, y1;  // data ranges along the axes (y0 at the bottom)
    // With logX the x axis is logarithmic, which needs x0 and v above 0.
    bool logX = false;

    // Maps v linearly, or linearly in log10, from x0 .. x1 onto the width: on a log axis from 20
    // to 20000 Hz, 632 Hz lands at half the width, since log10 632 ≈ 2.80 lies midway between 1.30
    // and 4.30.
    double x(double v) const
    {
        const double u = logX ? (std::log10(v) - std::log10(x0)) / (std::log10(x1) - std::log10(x0))
                              : (v - x0) / (x1 - x0);
        return left + u * width;
    }
    // Inverted because SVG's y grows downward: y1 lands on the top edge and y0 on top + height.
    double y(double v) const { return top + (y1 - v) / (y1 - y0) * height; }
};

// One decimal, as "%.1f" gives it, without printf's cost (a page has thousands).
void appendTenths(std::string& out, double v)
{
    char text[32];
    // Fixed notation with one decimal gives the same digits as "%.1f" and, unlike printf, ignores
    // the locale.
    const auto result = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 1);
    out.append(text, result.ptr);
}

// One "x,y" pair as a polyline's points attribute lists them, each to a tenth of a unit.
std::string point(double x, double y)
{
    std::string out;
    appendTenths(out, x);
    out += ',';
    appendTenths(out, y);
    return out;
}

// Blue for the lowest elevations through green to red for the highest.
std::string ringColour(std::int32_t elevation)
{
    // The elevation is clamped to ±90 and mapped linearly from hue 240 at -90 to hue 0 at +90;
    // elevation 0 gives 120, and 45 gives 60.
    const double hue = 240.0 - (std::min(std::max(elevation, -90), 90) + 90) / 180.0 * 240.0;
    return formatString("hsl(%.0f,75%%,42%%)", hue);
}

// Green (on a measurement) through yellow to red (a spacing away or farther).
std::string errorColour(double share)
{
    // share is clamped to 0 .. 1; the hue falls from 120 to 0 and the lightness from 55 % to 45 %,
    // e.g. share 0.5 gives hsl(60,80%,50%).
    const double u = std::min(std::max(share, 0.0), 1.0);
    return formatString("hsl(%.0f,80%%,%.0f%%)", 120.0 * (1.0 - u), 45.0 + 10.0 * (1.0 - u));
}

std::string svgOpen(double width, double height, const std::string& label)
{
    // Only a viewBox is set, with no width or height, so the stylesheet's svg rule scales each
    // plot to the page's width.
    return formatString("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"",
                  width, height)
           + xmlText(label) + "\">\n";
}

std::string text(double x, double y, const std::string& s, const char* anchor = "middle", const char* extra = "")
{
    // Only s is escaped; extra is raw attribute text written after text-anchor, used here for the
    // rotate transforms of the vertical axis labels.
    return formatString("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\"%s>", x, y, anchor, extra) + xmlText(s) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const char* cls)
{
    return formatString("<line class=\"%s\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", cls, x1, y1, x2, y2);
}

std::string frameBox(const Frame& f)
{
    return formatString("<rect class=\"frame\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>\n", f.left, f.top,
                  f.width, f.height);
}

std::string azimuthAxis(const Frame& f)
{
    std::string out;
    // Grid lines and labels every 45 degrees from 0 to 360; multiples of 90 get the plain grid
    // class and the others the lighter minor one.
    for (int az = 0; az <= 360; az += 45)
    {
        out += line(f.x(az), f.top, f.x(az), f.top + f.height, az % 90 == 0 ? "grid" : "grid minor");
        out += text(f.x(az), f.top + f.height + 16, formatString("%d", az));
    }
    out += text(f.left + f.width / 2, f.top + f.height + 34, "azimuth (degrees, 90 = left)");
    return out;
}

// Plots each ring's lags against azimuth as a closed polyline, or a dot for a ring of one target,
// coloured by elevation. The vertical range is symmetric, at least ±1000 µs, and widens in 250 µs
// steps to the largest finite |lag|: a largest lag of 1130 µs gives ±1250.
std::string itdPlot(const ReportContent& r)
{
    const TargetFigures& t = r.targets;
    double largest = 0.0;
    for (double v : t.lagMicroseconds)
        if (std::isfinite(v))
            largest = std::max(largest, std::fabs(v));
    const double range = std::max(1000.0, std::ceil(largest / 250.0) * 250.0);
    const Frame f { 70, 14, 660, 300, 0, 360, -range, range };
    std::string out = svgOpen(760, 360, t.lagsAreOnsets ? "Onset difference against azimuth" : "ITD against azimuth");
    out += frameBox(f);
    out += azimuthAxis(f);
    // Beyond ±2000 µs the ticks go every 1000 µs so the labels stay apart; the 1e-9 keeps the tick
    // at +range despite rounding in the repeated additions.
    const double step = range > 2000.0 ? 1000.0 : 250.0;
    for (double v = -range; v <= range + 1e-9; v += step)
    {
        out += line(f.left, f.y(v), f.left + f.width, f.y(v), v == 0.0 ? "grid zero" : "grid");
        out += text(f.left - 6, f.y(v) + 4, formatString("%.0f", v), "end");
    }
    out += text(18, f.top + f.height / 2, t.lagsAreOnsets ? "onset difference (\u00b5s)" : "ITD (\u00b5s)", "middle",
                formatString(" transform=\"rotate(-90 18 %.1f)\"", f.top + f.height / 2).c_str());

    // first is the flat index of the current ring's first target, advanced by each ring's count.
    std::size_t first = 0;
    std::string horizontal;  // drawn last, on top
    for (std::size_t ring = 0; ring < t.elevs.size() && ring < t.numAz.size(); ++ring)
    {
        // A negative azimuth count counts as 0.
        const auto count = static_cast<std::size_t>(std::max<std::int32_t>(t.numAz[ring], 0));
        // The first ring that would overrun the lags or azimuths ends the plot; it and every later
        // ring are left out.
        if (first + count > t.lagMicroseconds.size() || first + count > t.azimuth.size())
            break;
        const bool isHorizontal = t.elevs[ring] == 0;
        const std::string colour = isHorizontal ? "#000" : ringColour(t.elevs[ring]);
        std::string shape;
        if (count == 1)
            shape = formatString("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"", f.x(t.azimuth[first]),
                           f.y(t.lagMicroseconds[first]))
                    + colour + "\"><title>" + formatString("el %d", t.elevs[ring]) + "</title></circle>\n";
        else
        {
            shape = "<polyline class=\"" + std::string(isHorizontal ? "curve horizontal" : "curve") + "\" stroke=\""
                    + colour + "\" points=\"";
            for (std::size_t a = 0; a <= count; ++a)  // closed: azimuth 360 repeats azimuth 0
            {
                // a % count takes the last point back to the ring's first target, and az places it
                // at 360 rather than at its own azimuth.
                const std::size_t k = first + a % count;
                const double az = a == count ? 360.0 : t.azimuth[k];
                // Infinite lags clamp to the frame's edge. A NaN passes std::max and std::min
                // unchanged and is drawn at 0 by the isfinite test.
                const double v = std::min(std::max(t.lagMicroseconds[k], -range), range);
                shape += (a == 0 ? "" : " ") + point(f.x(az), f.y(std::isfinite(v) ? v : 0.0));
            }
            shape += "\"><title>" + formatString("el %d", t.elevs[ring]) + "</title></polyline>\n";
        }
        (isHorizontal ? horizontal : out) += shape;
        first += count;
    }
    out += horizontal;
    out += "</svg>\n";

    // The legend: one swatch per ring.
    out += "<p class=\"legend\">";
    // The legend takes every ring in elevs, including any left out of the plot by the length check
    // above.
    for (std::size_t ring = 0; ring < t.elevs.size(); ++ring)
    {
        const bool isHorizontal = t.elevs[ring] == 0;
        out += "<span class=\"" + std::string(isHorizontal ? "key horizontal" : "key") + "\"><span class=\"swatch\" "
               "style=\"background:" + (isHorizontal ? std::string("#000") : ringColour(t.elevs[ring])) + "\"></span>"
               + formatString("el %d", t.elevs[ring]) + "</span> ";
    }
    out += "</p>\n";
    return out;
}

// The sphere's map: azimuth across, elevation up, in both maps' frame.
const Frame kMapFrame { 70, 14, 660, 330, 0, 360, -90, 90 };
constexpr double kMapWidth = 760, kMapHeight = 440;
// The colour scale lies below the frame and its azimuth labels, inside the 440-unit height.
constexpr double kScaleTop = 394, kScaleLeft = 70, kScaleWidth = 300;

std::string mapAxes(const Frame& f)
{
    std::string out = azimuthAxis(f);
    for (int el = -90; el <= 90; el += 30)
    {
        out += line(f.left, f.y(el), f.left + f.width, f.y(el), "grid");
        out += text(f.left - 6, f.y(el) + 4, formatString("%d", el), "end");
    }
    out += text(18, f.top + f.height / 2, "elevation (degrees)", "middle",
                formatString(" transform=\"rotate(-90 18 %.1f)\"", f.top + f.height / 2).c_str());
    return out;
}

// A direction's azimuth in 0 .. 360.
double mapAzimuth(double azimuth)
{
    // fmod keeps the dividend's sign, so -90 first gives -90 and then 270, while 720 gives 0.
    const double az = std::fmod(azimuth, 360.0);
    return az < 0.0 ? az + 360.0 : az;
}

// The errorColour scale under a map, from low to high.
std::string colourScale(const std::string& low, const std::string& high)
{
    std::string out;
    // Thirty swatches at shares i/29, so the first is exactly 0 and the last exactly 1; each is
    // 0.5 wider than its step so no seams show between them.
    for (int i = 0; i < 30; ++i)
        out += formatString("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"12\" fill=\"",
                            kScaleLeft + i * kScaleWidth / 30, kScaleTop, kScaleWidth / 30 + 0.5)
               + errorColour(i / 29.0) + "\"/>\n";
    out += text(kScaleLeft, kScaleTop + 28, low, "start");
    out += text(kScaleLeft + kScaleWidth, kScaleTop + 28, high, "end");
    return out;
}

bool inGap(const TargetFigures& t, std::size_t k)
{
    return k < t.heldNearest.size() && t.heldNearest[k] != 0;
}

std::string coveragePlot(const ReportContent& r)
{
    const TargetFigures& t = r.targets;
    const Frame& f = kMapFrame;
    // Without a positive grid spacing, both the cell height and the colour scale's full red fall
    // back to 5 degrees.
    const double spacing = t.spacing > 0.0f ? static_cast<double>(t.spacing) : 5.0;
    std::string out = svgOpen(kMapWidth, kMapHeight, "Coverage map: targets coloured by their distance to the nearest measurement");
    out += frameBox(f);
    std::size_t first = 0;
    bool anyGap = false;
    for (std::size_t ring = 0; ring < t.elevs.size() && ring < t.numAz.size(); ++ring)
    {
        const auto count = static_cast<std::size_t>(std::max<std::int32_t>(t.numAz[ring], 0));
        if (first + count > t.errorDegrees.size() || first + count > t.azimuth.size())
            break;
        // Every cell in a ring is 360/count degrees wide, e.g. 72 azimuths give 5-degree cells.
        const double width = 360.0 / static_cast<double>(std::max<std::size_t>(count, 1));
        const double el = t.elevs[ring];
        // A cell reaches half a spacing above and below its ring, clipped at the poles.
        const double top = std::min(90.0, el + spacing / 2), bottom = std::max(-90.0, el - spacing / 2);
        for (std::size_t a = 0; a < count; ++a)
        {
            const std::size_t k = first + a;
            const double error = t.errorDegrees[k];
            const bool gap = inGap(t, k);
            anyGap = anyGap || gap;
            // A cell centred on its azimuth; the one at 0 wraps to the right edge.
            const double centre = t.azimuth[k];
            const std::string title = "<title>" + formatString("el %d az %g: %.2f deg", t.elevs[ring], t.azimuth[k], error)
                                      + (gap ? ", in a gap: its nearest measurement" : "") + "</title>";
            // Each cell is drawn at its azimuth and again 360 degrees further, each clipped to 0
            // .. 360. A cell at 0 and 5 degrees wide gives 0 .. 2.5 from the first pass and 357.5
            // .. 360 from the second; a cell inside the range has an empty second pass, which is
            // skipped.
            for (double shift : { 0.0, 360.0 })
            {
                const double x0 = std::max(0.0, centre + shift - width / 2), x1 = std::min(360.0, centre + shift + width / 2);
                if (x1 <= x0)
                    continue;
                out += formatString("<rect%s x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"",
                                    gap ? " class=\"gap\"" : "", f.x(x0), f.y(top), f.x(x1) - f.x(x0),
                                    f.y(bottom) - f.y(top))
                       + errorColour(error / spacing) + "\">" + title + "</rect>\n";
            }
        }
        first += count;
    }
    out += mapAxes(f);
    out += "<g class=\"measured\">\n";
    // Each measured direction becomes one dot, appended with appendTenths rather than
    // formatString.
    for (const ReportDirection& d : r.measured)
    {
        out += "<circle cx=\"";
        appendTenths(out, f.x(mapAzimuth(d.azimuth)));
        out += "\" cy=\"";
        appendTenths(out, f.y(d.elevation));
        out += "\" r=\"1.6\"/>\n";
    }
    out += "</g>\n";

    out += colourScale("0 deg", formatString("%g deg (the spacing) or more", spacing));
    out += formatString("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" class=\"dot\"/>\n", kScaleLeft + kScaleWidth + 40,
                        kScaleTop + 6);
    out += text(kScaleLeft + kScaleWidth + 48, kScaleTop + 10, "measured direction", "start");
    // The gap entry of the legend appears only when at least one cell was outlined as a gap.
    if (anyGap)
    {
        out += formatString("<rect class=\"gap\" x=\"%.1f\" y=\"%.1f\" width=\"12\" height=\"12\" fill=\"none\"/>\n",
                            kScaleLeft + kScaleWidth + 170, kScaleTop);
        out += text(kScaleLeft + kScaleWidth + 188, kScaleTop + 10, "in a gap: its nearest measurement", "start");
    }
    out += "</svg>\n";
    return out;
}

// Each direction left out, coloured by the distortion of its interpolated
// prediction, on the coverage map's projection.
std::string errorMap(const SetError& e)
{
    const Frame& f = kMapFrame;
    // Only the common length of the six per-direction vectors is drawn, so a shorter vector trims
    // the map instead of being read past its end.
    const std::size_t n = std::min({ e.elevation.size(), e.azimuth.size(), e.distortionInterpolated.size(),
                                     e.distortionNearest.size(), e.itdInterpolated.size(), e.itdNearest.size() });
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(e.distortionInterpolated[i]))
            largest = std::max(largest, e.distortionInterpolated[i]);
    // Full red is the largest finite distortion rounded up to whole dB, at least 1: a largest 3.2
    // dB puts 4 dB at full red.
    const double scale = std::max(1.0, std::ceil(largest));  // whole dB
    std::string out = svgOpen(kMapWidth, kMapHeight,
                              "Error map: each measured direction left out, coloured by the log-spectral distortion "
                              "of its interpolated prediction");
    out += frameBox(f);
    out += mapAxes(f);
    out += "<g class=\"left-out\">\n";
    for (std::size_t i = 0; i < n; ++i)
        out += formatString("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"", f.x(mapAzimuth(e.azimuth[i])),
                            f.y(e.elevation[i]))
               + errorColour(e.distortionInterpolated[i] / scale) + "\"><title>"
               + formatString("el %g az %g: interpolated %.2f dB, ITD %.1f us; nearest %.2f dB, ITD %.1f us",
                              e.elevation[i], e.azimuth[i], e.distortionInterpolated[i], e.itdInterpolated[i],
                              e.distortionNearest[i], e.itdNearest[i])
               + "</title></circle>\n";
    out += "</g>\n";
    out += colourScale("0 dB", formatString("%g dB or more", scale));
    out += "</svg>\n";
    return out;
}

// One table row per mapping: mean distortion to 0.01 dB, then mean and 95th percentile ITD error
// to 0.1 µs.
std::string errorRow(const char* name, const MappingError& m)
{
    return std::string("<tr><th>") + name + "</th>"
           + formatString("<td>%.2f</td><td>%.1f</td><td>%.1f</td></tr>\n", m.meanDistortionDb, m.meanItdMicroseconds,
                          m.p95ItdMicroseconds);
}

// The leave-one-out figures: the table of both mappings, then the map.
std::string errorSection(const SetError& e)
{
    std::string out = "<h2 id=\"error\">Error of the set, each measured direction left out</h2>\n";
    // With no directions the heading still appears with a note, and neither table nor map follows.
    if (e.directions == 0)
        return out + "<p class=\"note\">Not measured: the measured directions span no triangle.</p>\n";
    out += "<p class=\"note\">Each measured direction left out in turn was predicted from the others: by the "
           "interpolation (gaps holding their nearest measurement) and by the nearest other measurement. The "
           "log-spectral distortion is the RMS of the level difference over the band, averaged over both ears; "
           "the ITD error is the absolute difference.</p>\n";
    out += "<table class=\"figures\">\n";
    out += formatString("<caption>over %zu of %zu measured directions</caption>\n", e.directions, e.measured);
    out += formatString("<tr><th></th><th>mean log-spectral distortion (dB, %g Hz to %g Hz)</th>", kDistortionLowHz,
                        e.bandHighHz)
           + "<th>mean ITD error (\u00b5s)</th><th>95th percentile ITD error (\u00b5s)</th></tr>\n";
    out += errorRow("nearest measurement", e.nearest);
    out += errorRow("interpolated", e.interpolated);
    out += "</table>\n";
    out += "<p class=\"note\">Each direction left out, coloured by the distortion of its interpolated "
           "prediction.</p>\n";
    return out + errorMap(e);
}

std::string magnitudePlot(const ResponseView& v, double samplingRate)
{
    // The transform size is nextPowerOfTwo of the longer left response, before or after, taken as
    // at least 4 and at most 2^20 samples; magnitudeDb pads or cuts all four responses to that one
    // size so their bins match.
    const std::size_t longest = std::max({ v.beforeLeft.size(), v.afterLeft.size(), std::size_t(4) });
    const std::int32_t size = nextPowerOfTwo(static_cast<std::int32_t>(std::min<std::size_t>(longest, 1 << 20)));
    const std::vector<float> curves[4] = { magnitudeDb(v.beforeLeft, size), magnitudeDb(v.beforeRight, size),
                                           magnitudeDb(v.afterLeft, size), magnitudeDb(v.afterRight, size) };
    const char* classes[4] = { "ear left before", "ear right before", "ear left", "ear right" };
    // Each bin is samplingRate / size hertz wide, e.g. 48000 Hz over 256 points gives 187.5 Hz.
    const double binHz = samplingRate / size;
    // The scale follows the finite levels: responses near the float range's
    // end have infinite ones, and a scale from infinity never ends.
    float top = -200.0f;
    for (const auto& c : curves)
        for (std::size_t i = 1; i < c.size(); ++i)
            if (std::isfinite(c[i]))
                top = std::max(top, c[i]);
    // The top of the dB axis is the highest finite level above DC rounded up to 10 dB, and the
    // axis spans 60 dB below it: a peak of 7.3 dB gives -50 .. 10.
    const double yTop = std::ceil(top / 10.0) * 10.0;
    // The log axis starts at 20 Hz or one bin, whichever is higher, so DC and any bin below the
    // start are skipped.
    const double lowest = std::max(20.0, binHz);
    const Frame f { 52, 24, 290, 190, lowest, samplingRate / 2, yTop - 60.0, yTop, true };
    std::string out = svgOpen(360, 254, formatString("Magnitude responses at azimuth %g", v.azimuth));
    out += text(f.left + f.width / 2, 16, formatString("azimuth %g, elevation 0", v.azimuth), "middle", " class=\"title\"");
    out += frameBox(f);
    for (double hz : { 100.0, 1000.0, 10000.0 })
        if (hz > f.x0 && hz < f.x1)
        {
            out += line(f.x(hz), f.top, f.x(hz), f.top + f.height, "grid");
            out += text(f.x(hz), f.top + f.height + 14, hz >= 1000.0 ? formatString("%gk", hz / 1000.0) : formatString("%g", hz));
        }
    for (double db = f.y0; db <= f.y1 + 1e-9; db += 10.0)
    {
        out += line(f.left, f.y(db), f.left + f.width, f.y(db), "grid");
        out += text(f.left - 4, f.y(db) + 4, formatString("%.0f", db), "end");
    }
    out += text(f.left + f.width / 2, f.top + f.height + 30, "frequency (Hz)");
    out += text(12, f.top + f.height / 2, "dB", "middle", formatString(" transform=\"rotate(-90 12 %.1f)\"", f.top + f.height / 2).c_str());
    for (int c = 0; c < 4; ++c)
    {
        out += std::string("<polyline class=\"") + classes[c] + "\" points=\"";
        bool firstPoint = true;
        for (std::size_t i = 1; i < curves[c].size(); ++i)
        {
            const double hz = static_cast<double>(i) * binHz;
            if (hz < f.x0)
                continue;
            // Levels outside the axis are drawn on its top or bottom edge.
            const double db = std::min(std::max(static_cast<double>(curves[c][i]), f.y0), f.y1);
            out += (firstPoint ? "" : " ") + point(f.x(hz), f.y(db));
            firstPoint = false;
        }
        out += "\"/>\n";
    }
    out += "</svg>\n";
    return out;
}

// The mapping, and for an interpolated set its triangles and gaps.
std::string mappingText(const ReportContent& r)
{
    // A set that is not interpolated shows only the mapping's name.
    if (!r.interpolated)
        return r.mapping;
    const TargetFigures& t = r.targets;
    std::size_t gaps = 0;
    for (std::size_t k = 0; k < t.heldNearest.size(); ++k)
        gaps += inGap(t, k) ? 1 : 0;
    // Without triangles every target holds its nearest measurement, so the count of targets stands
    // for the gaps.
    if (!t.triangulated)
        return r.mapping + formatString(": the measured directions span no triangle; all %zu targets hold their "
                                        "nearest measurement", t.measurement.size());
    return r.mapping + formatString(": %zu triangles of the measured directions, size (circumradius) mean %.1f deg, "
                                    "largest %.1f deg; %zu of %zu targets lie in gaps (triangles wider than %.1f "
                                    "deg) and hold their nearest measurement",
                                    r.triangles.count, r.triangles.meanSizeDegrees, r.triangles.largestSizeDegrees,
                                    gaps, t.measurement.size(), t.gapRadiusDegrees);
}

// The diffuse-field response before and after, and the correction, over log frequency.
std::string diffuseFieldPlot(const DiffuseFieldView& d)
{
    // The vertical range is symmetric in 6 dB steps, at least ±6 dB, covering the largest finite
    // |value| of the three curves: a largest 7.5 dB gives ±12.
    double largest = 6.0;
    for (const auto* curve : { &d.beforeDb, &d.afterDb, &d.correctionDb })
        for (double v : *curve)
            if (std::isfinite(v))
                largest = std::max(largest, std::fabs(v));
    const double range = std::ceil(largest / 6.0) * 6.0;
    // The frequency axis runs from the first to the last frequency point, or from 20 to 20000 Hz
    // when there are none.
    const double top = d.frequencyHz.empty() ? 20000.0 : d.frequencyHz.back();
    const Frame f { 60, 14, 670, 300, d.frequencyHz.empty() ? 20.0 : d.frequencyHz.front(), top, -range, range, true };
    std::string out = svgOpen(760, 360, "Diffuse-field response before and after, and the correction");
    out += frameBox(f);
    for (double hz : { 100.0, 1000.0, 10000.0 })
        if (hz > f.x0 && hz < f.x1)
        {
            out += line(f.x(hz), f.top, f.x(hz), f.top + f.height, "grid");
            out += text(f.x(hz), f.top + f.height + 16, hz >= 1000.0 ? formatString("%gk", hz / 1000.0) : formatString("%g", hz));
        }
    // The correction's band edges are drawn as light grid lines when they fall inside the axis.
    for (double hz : { d.bandLowHz, d.bandHighHz })
        if (hz > f.x0 && hz < f.x1)
            out += line(f.x(hz), f.top, f.x(hz), f.top + f.height, "grid minor");
    for (double db = -range; db <= range + 1e-9; db += 6.0)
    {
        out += line(f.left, f.y(db), f.left + f.width, f.y(db), db == 0.0 ? "grid zero" : "grid");
        out += text(f.left - 6, f.y(db) + 4, formatString("%+.0f", db), "end");
    }
    out += text(f.left + f.width / 2, f.top + f.height + 34, "frequency (Hz)");
    out += text(16, f.top + f.height / 2, "dB", "middle", formatString(" transform=\"rotate(-90 16 %.1f)\"", f.top + f.height / 2).c_str());
    const std::pair<const std::vector<double>*, const char*> curves[] = {
        { &d.beforeDb, "field before" }, { &d.correctionDb, "field correction" }, { &d.afterDb, "field after" } };
    for (const auto& [curve, cls] : curves)
    {
        out += std::string("<polyline class=\"") + cls + "\" points=\"";
        for (std::size_t i = 0; i < curve->size() && i < d.frequencyHz.size(); ++i)
        {
            // Non-finite values are drawn at 0 dB and the rest are clamped to the range; each
            // curve stops at the shorter of its own length and the frequencies'.
            const double v = std::isfinite((*curve)[i]) ? std::min(std::max((*curve)[i], -range), range) : 0.0;
            out += (i == 0 ? "" : " ") + point(f.x(d.frequencyHz[i]), f.y(v));
        }
        out += "\"/>\n";
    }
    out += "</svg>\n";
    return out;
}

// Both the name and the value are escaped, so paths and texts from the input cannot break the
// markup.
std::string row(const std::string& name, const std::string& value)
{
    return "<tr><th>" + xmlText(name) + "</th><td>" + xmlText(value) + "</td></tr>\n";
}

// Embedded so the page needs no other file; its classes are the ones the plot functions write on
// their elements, such as curve horizontal, gap, ear left before and field correction.
const char kStyle[] = R"(
body { font: 14px/1.45 system-ui, sans-serif; color: #1d2327; background: #fff; margin: 24px auto; max-width: 980px; padding: 0 16px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 28px 0 8px; border-bottom: 1px solid #ccd; padding-bottom: 3px; }
p.note { color: #555; margin: 4px 0 10px; }
table.facts { border-collapse: collapse; }
table.facts th { text-align: left; font-weight: 600; padding: 2px 16px 2px 0; vertical-align: top; white-space: nowrap; }
table.facts td { padding: 2px 0; word-break: break-all; }
ul.warnings { padding-left: 20px; }
ul.warnings li { color: #8a1c00; margin: 3px 0; }
ul.warnings code { font-weight: 600; }
ul.intake { padding-left: 20px; }
p.clean { color: #1f6b2a; font-weight: 600; }
svg { width: 100%; height: auto; display: block; }
svg text { font: 11px system-ui, sans-serif; fill: #333; }
svg text.title { font-weight: 600; font-size: 12px; }
svg .frame { fill: none; stroke: #888; }
svg .grid { stroke: #ddd; stroke-width: 1; }
svg .grid.minor { stroke: #eee; }
svg .grid.zero { stroke: #999; }
svg .curve { fill: none; stroke-width: 1.1; opacity: 0.85; }
svg .curve.horizontal { stroke-width: 3; opacity: 1; }
svg .measured circle, svg .dot { fill: #111; }
svg rect.gap { stroke: #111; stroke-width: 1; }
svg .left-out circle { stroke: #333; stroke-width: 0.5; }
table.figures { border-collapse: collapse; margin: 6px 0 12px; }
table.figures caption { caption-side: bottom; text-align: left; color: #555; padding-top: 4px; }
table.figures th, table.figures td { padding: 3px 12px 3px 0; text-align: right; border-bottom: 1px solid #e4e4ea; }
table.figures th:first-child { text-align: left; }
svg .ear { fill: none; stroke-width: 1.3; }
svg .ear.left { stroke: #1f5fbf; }
svg .ear.right { stroke: #c8321e; }
svg .ear.before { stroke-dasharray: 3 3; opacity: 0.75; }
svg .field { fill: none; stroke-width: 1.6; }
svg .field.before { stroke: #888; stroke-dasharray: 4 3; }
svg .field.correction { stroke: #1f5fbf; }
svg .field.after { stroke: #111; }
p.legend { font-size: 12px; margin: 6px 0; }
.key { display: inline-block; margin-right: 10px; white-space: nowrap; }
.key.horizontal { font-weight: 700; }
.swatch { display: inline-block; width: 14px; height: 3px; margin-right: 4px; vertical-align: middle; }
.key.horizontal .swatch { height: 5px; }
.panels { display: flex; flex-wrap: wrap; gap: 8px; }
.panels > div { flex: 1 1 300px; }
footer { color: #777; font-size: 12px; margin-top: 32px; }
@media print {
  body { margin: 0; max-width: none; font-size: 11px; }
  h2 { break-after: avoid; }
  svg, .panels { break-inside: avoid; }
}
)";
} // namespace

// Zero-pads or cuts x to size points and transforms it in place. It then reads the layout that
// this function relies on: spectrum[0] holds the DC value, spectrum[1] the Nyquist value, and bins
// 1 .. n/2-1 follow as interleaved real and imaginary parts.
std::vector<float> magnitudeDb(const std::vector<float>& x, std::int32_t size)
{
    const auto n = static_cast<std::size_t>(size);
    std::vector<float> spectrum(n, 0.0f);
    std::copy_n(x.begin(), std::min(x.size(), n), spectrum.begin());
    const auto plan = fft_create(size);
    fft_forward(*plan, spectrum.data());
    std::vector<float> db(n / 2 + 1);
    // Powers at or below 1e-20, zero included, give -200 dB, which is exactly 10·log10(1e-20), so
    // the floor joins the curve without a step and log10(0) is never taken.
    const auto level = [](double power) {
        return static_cast<float>(power > 1e-20 ? 10.0 * std::log10(power) : -200.0);
    };
    db[0] = level(static_cast<double>(spectrum[0]) * spectrum[0]);
    db[n / 2] = level(static_cast<double>(spectrum[1]) * spectrum[1]);
    for (std::size_t k = 1; k < n / 2; ++k)
    {
        const double re = spectrum[2 * k], im = spectrum[2 * k + 1];
        db[k] = level(re * re + im * im);
    }
    return db;
}

std::string reportPage(const ReportContent& r)
{
    const TargetFigures& t = r.targets;
    std::string name = r.setPath;
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);

    // Written as XML-well-formed markup, with the XHTML namespace and self-closed empty elements.
    std::string out = "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
                      "<meta charset=\"utf-8\"/>\n<title>" + xmlText("Quillon report: " + name) + "</title>\n"
                      "<style>" + kStyle + "</style>\n</head>\n<body>\n";
    out += "<h1>" + xmlText("Conversion report: " + name) + "</h1>\n";
    out += "<p class=\"note\">What the conversion did, and what looks wrong.</p>\n";

    // 1. Summary.
    out += "<h2>Summary</h2>\n<table class=\"facts\">\n";
    out += row("Input", r.sourcePath);
    out += row("SHA-256", r.sha256);
    out += row("Conventions", r.conventions + " " + r.version);
    out += row("Sampling rate", formatString("%g Hz", r.samplingRate));
    out += row("Measurements", formatString("%d, of %d samples each", r.measurements, r.samples));
    if (r.resampledTo != 0.0)
        out += row("Resampled", formatString("from %g Hz to %g Hz, before the treatment", r.samplingRate, r.resampledTo));
    out += row("Treatment", r.treatmentDescription);
    if (!r.normalization.empty())
        out += row("Level", formatString("normalized (%s): gain %.2f dB", r.normalization.c_str(), r.gainDb));
    if (!r.equalization.empty())
    {
        const DiffuseFieldView& d = r.diffuseField;
        out += row("Equalization", "diffuse field: " + (d.unchanged.empty() ? d.summary : "none applied, " + d.unchanged));
    }
    std::string rings;
    // Each ring appears as "elevation (azimuths)", e.g. "0 (72), 30 (60)"; a ring missing from
    // numAz shows 0.
    for (std::size_t i = 0; i < t.elevs.size(); ++i)
        rings += formatString("%s%d (%d)", i == 0 ? "" : ", ", t.elevs[i], i < t.numAz.size() ? t.numAz[i] : 0);
    out += row("Mapping", mappingText(r));
    out += row("Grid", formatString("%g degrees spacing (asked: %s), %zu rings, %zu targets",
                                    static_cast<double>(t.spacing), r.spacing.c_str(), t.elevs.size(),
                                    t.measurement.size()));
    out += row("Rings, elevation (azimuths)", rings);
    // On an empty list, largest and average both show 0.
    double largest = 0.0, sum = 0.0;
    for (double e : t.errorDegrees)
        largest = std::max(largest, e), sum += e;
    out += row("Distance to the nearest measurement",
               formatString("largest %.2f degrees, average %.2f degrees", largest,
                      t.errorDegrees.empty() ? 0.0 : sum / static_cast<double>(t.errorDegrees.size())));
    out += row("Set written", formatString("%s (%d Hz, %d coefficients per ear, %s)", r.setPath.c_str(), r.sampRate,
                                     r.numBCoeff, r.itds.empty() ? "no ITDs" : "with ITDs"));
    out += "</table>\n";
    if (!r.accepted.empty() || !r.assumed.empty())
    {
        out += "<h2>Read leniently</h2>\n<ul class=\"intake\">\n";
        for (const std::string& text : r.accepted)
            out += "<li>accepted: " + xmlText(text) + "</li>\n";
        for (const std::string& text : r.assumed)
            out += "<li>assumed: " + xmlText(text) + "</li>\n";
        out += "</ul>\n";
    }
    out += "<h2>Warnings</h2>\n";
    if (r.warnings.empty())
        out += "<p class=\"clean\">None: the checks found nothing wrong.</p>\n";
    else
    {
        out += "<ul class=\"warnings\">\n";
        for (const Warning& w : r.warnings)
            out += "<li><code>" + xmlText(w.code) + "</code>: " + xmlText(w.text) + "</li>\n";
        out += "</ul>\n";
    }

    // 2. ITDs.
    out += "<h2 id=\"itd\">" + std::string(t.lagsAreOnsets ? "Onset difference" : "Interaural time delay")
           + " against azimuth</h2>\n";
    // The note and the heading follow lagsAreOnsets, so the page names onset differences when the
    // set stores no ITDs.
    out += std::string("<p class=\"note\">") + (t.lagsAreOnsets
               ? "The set stores no ITDs: shown is the difference of the two ears' onsets in the stored responses."
               : "The ITD stored for each target.")
           + " Positive: the left ear hears later. One curve per ring; the horizontal ring is the thick black one."
             "</p>\n";
    out += itdPlot(r);

    // 3. Coverage.
    out += "<h2 id=\"coverage\">Coverage</h2>\n";
    out += "<p class=\"note\">Each target is coloured by the angle to the measurement it was filled from; the dots "
           "are the measured directions."
           + std::string(r.interpolated ? " Outlined: targets in gaps of the measured directions, which hold their "
                                          "nearest measurement."
                                        : "")
           + "</p>\n";
    out += coveragePlot(r);
    if (r.interpolated)
        out += errorSection(r.error);

    // 4. Magnitudes.
    out += "<h2 id=\"magnitude\">Magnitude responses on the horizontal ring</h2>\n";
    out += "<p class=\"note\">Left ear blue, right ear red; dashed before the treatment, solid after.</p>\n";
    // responses is empty when the grid has no horizontal ring, and the section then holds only
    // this note.
    if (r.responses.empty())
        out += "<p class=\"note\">The grid has no horizontal ring.</p>\n";
    else
    {
        out += "<div class=\"panels\">\n";
        for (const ResponseView& v : r.responses)
            out += "<div>\n" + magnitudePlot(v, r.resampledTo != 0.0 ? r.resampledTo : r.samplingRate) + "</div>\n";
        out += "</div>\n";
    }
    // 5. Diffuse field.
    if (!r.equalization.empty())
    {
        out += "<h2 id=\"diffuse-field\">Diffuse-field equalisation</h2>\n";
        // coveredShare is a fraction, printed as a whole percentage; %% writes a literal percent
        // sign.
        out += formatString("<p class=\"note\">The power average over every measured direction and both ears, each "
                            "direction weighted by its solid angle (%.0f %% of the sphere measured), smoothed over a "
                            "third of an octave: before (grey, dashed) and after (black) the correction (blue), which "
                            "is full from %g to %g Hz and fades to 0 dB outside. 0 dB: the correction's reference.</p>\n",
                            r.diffuseField.coveredShare * 100.0, r.diffuseField.bandLowHz, r.diffuseField.bandHighHz);
        out += diffuseFieldPlot(r.diffuseField);
    }
    out += "<footer>Written by Quillon.</footer>\n</body>\n</html>\n";
    return out;
}
