// The one table of graphics limits. Every drawing, image and view routine
// that sizes memory or loops from outside numbers (files, messages, an
// external's arguments) bounds itself by these, so that a hostile or broken
// input costs at most a refusal, never the whole address space or minutes
// of work.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::graphics::limits {

// Images: 16384 pixels a side, and 2^26 pixels (256 MB as ARGB) in all.
// Larger than any screen or sensible bitmap the editor paints; a file
// declaring more is refused before any pixel memory is asked for.
constexpr int kImageMaxSide = 16384;
constexpr int64_t kImageMaxPixels = int64_t(1) << 26;

// The sketch object's drawing area, per side.
constexpr int kSketchMinSide = 1;
constexpr int kSketchMaxSide = 4096;

// Slices of a pie or a round shape.
constexpr int kSlicesMax = 4096;

// Cells of one two-way shape (slices times stacks, or a cube's faces): a
// single message drawing tens of millions of vertices held the main thread
// for seconds.
constexpr long kShapeCellsMax = 1L << 20;

// Segments of one spline curve.
constexpr int kSplineSegmentsMax = 10000;

// Values one coordinate of a spline curve evaluates to, and de Boor steps
// (degree (degree + 1) / 2 a value) spent on one coordinate: segments give
// way beyond either, as a shape's second slice count does, and a curve too
// long for them even at one segment an interval is not evaluated at all.
// "segments 10000" over a few thousand points asked for gigabytes; these
// keep the worst stroke (twelve coordinates, segment mode) to about the
// time of a sphere at the shape cell limit.
constexpr long kSplineValuesMax = 1L << 16;
constexpr long kSplineStepsMax = 1L << 24;

// Points of one sketch stroke: each costs a point record and at least two
// evaluated values.
constexpr long kStrokePointsMax = 1L << 13;

// The sketch's font size: glyphs past twice the largest buffer side cover
// any buffer whole.
constexpr double kSketchFontSizeMax = 2.0 * kSketchMaxSide;

// Dashes in one stroke: beyond this the line is stroked solid.
constexpr int64_t kDashesPerStrokeMax = 1000000;

// Lines of one diagonal-line fill.
constexpr int kDiagonalFillLinesMax = 100000;

// SVG documents: element nesting and the size of the text.
constexpr int kSvgDepthMax = 256;
constexpr size_t kSvgTextMaxBytes = size_t(8) << 20;

// Whether an image of that size may be made: both sides 1 or more and
// within the side limit, and the pixel count within the total.
constexpr bool image_size_allowed(int64_t width, int64_t height)
{
    return width >= 1 && height >= 1 && width <= kImageMaxSide && height <= kImageMaxSide &&
           width * height <= kImageMaxPixels;
}

} // namespace kiv::graphics::limits
