// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

/*  Direct pixel passes for the stage's software renderers.

    juce::Graphics on an image spends most of a full-frame wash in per-call set-up: an edge table
    as tall as the clip for every path, a gradient lookup table and a square root per pixel, a
    transformed-image filler per draw. The passes here write the same bytes as JUCE's software
    renderer (the same edge tables, lookup tables, resampling and blending arithmetic), but keep
    what depends only on the frame size between frames and split full-frame work into bands of
    rows on a few worker threads. Each pixel is written by exactly one band, so a frame does not
    depend on how the rows were shared out.

    Every entry point returns false, drawing nothing, when the context is not one it can drive
    (not JUCE's software renderer, a rotated or scaled transform, a clip of several rectangles, an
    image that is not ARGB): the caller then draws through juce::Graphics as before.
*/
namespace gwk::softpixels
{
/** Where a software renderer's context draws: the image, the offset from user to image
    coordinates, the clip (one rectangle in image coordinates, possibly empty) and the state's
    current fill alpha and resampling quality. */
struct Surface
{
    juce::Image image;
    juce::Point<int> offset;
    juce::Rectangle<int> clip;
    bool clipEmpty = false;
    int fillAlpha = 255;
    juce::Graphics::ResamplingQuality quality = juce::Graphics::mediumResamplingQuality;
};

/** Finds the surface behind g; false when g is not a context these passes can drive, or when the
    passes are switched off. */
bool findSurface (juce::Graphics& g, Surface& out);

/** Switches the direct passes on or off for the whole process (on by default). Off, every caller
    takes its juce::Graphics path: the comparisons in the tests use this to render both ways. */
void setDirectPassesEnabled (bool enabled) noexcept;
bool areDirectPassesEnabled() noexcept;

/** A dense model's pixels that let less than this share of what lies behind them show through
    are done with: what is left out can move a pixel by up to this share of the full range. */
constexpr float kCoveredKeep = 1.0f / 20.0f;

/** The most bands forEachRowBand shares a pass out in. */
int getMaxRowBands() noexcept;

/** The number of threads (the caller included) that full-frame passes are shared out to: half the
    machine's cores, at most 4. */
int getNumRowThreads() noexcept;

/** Caps that number (0 lifts the cap); 1 keeps every pass on the calling thread. The cap holds
    for wide passes too. */
void setRowThreadLimit (int maxThreads) noexcept;

/** Shares passes out to at least this many threads (at most two on a single core), whatever the
    machine's share would be; 0 takes the machine's share again. The cap of setRowThreadLimit
    still holds. Used where pictures drawn on one thread are compared with pictures drawn on several. */
void setMinimumRowThreads (int minThreads) noexcept;

/** The number of threads wide passes are shared out to: half the cores the process may run on
    (at least the live stage's share, at most 16), under the cap of setRowThreadLimit. */
int getNumWideRowThreads() noexcept;

/** While one of these lives, passes are shared out to getNumWideRowThreads() threads instead of
    the live stage's share: an exported frame is drawn on its share of the cores, side by side
    with the encoder (which picks its own thread count and needs the rest). A pass writes each pixel from one band
    only, so its picture does not depend on the thread count. */
struct ScopedWideRowPasses
{
    ScopedWideRowPasses();
    ~ScopedWideRowPasses();
    JUCE_DECLARE_NON_COPYABLE (ScopedWideRowPasses)
};

/** Runs body (context, firstRow, endRow) over [0, numRows) in contiguous bands, on the calling
    thread and the row workers, and returns once every band is done. With another pass already
    running on the workers the caller does all the bands itself. */
void forEachRowBand (int numRows, int minRowsPerBand, void (*body) (void*, int, int), void* context);

template <typename Fn>
void forEachRowBand (int numRows, int minRowsPerBand, Fn&& fn)
{
    forEachRowBand (numRows, minRowsPerBand,
                    [] (void* c, int begin, int end) { (*static_cast<std::remove_reference_t<Fn>*> (c)) (begin, end); },
                    (void*) &fn);
}

/** g.setColour (colour) then g.fillRect (area), for an area on whole pixels. */
bool fillRectWithColour (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);

/** g.setGradientFill (gradient) then g.fillRect (area), for a radial gradient in user space. */
bool fillRectWithRadialGradient (juce::Graphics& g, juce::Rectangle<float> area, const juce::ColourGradient& gradient);

/** g.drawImage (image, target, RectanglePlacement::stretchToFit, false) at the context's current
    opacity, for a stretch without rotation. */
bool drawImageStretched (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> target);


/** g.drawImageAt (image, x, y) for an ARGB image, at the context's current opacity, in bands of
    rows. False (nothing drawn) when g cannot be driven or the image is g's own. */
bool drawImageAt (juce::Graphics& g, const juce::Image& image, int x, int y);

/** image.clear (image.getBounds()), in bands of rows for an ARGB image. */
void clearImage (juce::Image& image);

/** Solid-colour shapes (paths, strokes, lines, ellipses) drawn in order exactly as the matching
    juce::Graphics calls would draw them, but all at once, in bands of rows: each band works out
    every shape's edge table over its own rows and fills them in the order they were given, so a
    pixel takes the same blends in the same order as through juce::Graphics. Shapes are kept
    until flush() (or the batch's end); nothing else may draw into the context in between.

    When the context cannot be driven, each call draws through juce::Graphics at once. */
class SolidPathBatch
{
public:
    explicit SolidPathBatch (juce::Graphics& context);
    ~SolidPathBatch();

    /** g.setColour (colour) then g.fillPath (path). */
    void fillPath (const juce::Path& path, juce::Colour colour);
    void fillPath (juce::Path&& path, juce::Colour colour);
    /** g.setColour (colour) then g.strokePath (path, stroke). */
    void strokePath (const juce::Path& path, const juce::PathStrokeType& stroke, juce::Colour colour);
    /** g.setColour (colour) then g.drawLine (line, thickness). */
    void drawLine (juce::Line<float> line, float thickness, juce::Colour colour);
    /** g.setColour (colour) then g.fillEllipse (area). */
    void fillEllipse (juce::Rectangle<float> area, juce::Colour colour);
    /** g.setColour (colour) then g.drawEllipse (area, thickness). */
    void drawEllipse (juce::Rectangle<float> area, float thickness, juce::Colour colour);
    /** g.setColour (colour) then g.fillRoundedRectangle (area, cornerSize). */
    void fillRoundedRectangle (juce::Rectangle<float> area, float cornerSize, juce::Colour colour);
    /** g.setColour (colour) then g.drawRoundedRectangle (area, cornerSize, thickness). */
    void drawRoundedRectangle (juce::Rectangle<float> area, float cornerSize, float thickness, juce::Colour colour);

    /** Draws the shapes kept so far. */
    void flush();

private:
    struct Shape
    {
        juce::Path path;
        juce::PixelARGB colour;
        juce::Range<int> rows; // the image rows the shape may touch, within the clip
    };

    juce::Graphics& g;
    Surface surface;
    bool bound = false;
    std::vector<Shape> shapes;

    JUCE_DECLARE_NON_COPYABLE (SolidPathBatch)
};

/** Fills triangles and draws lines in solid colours into one surface, exactly as g.setColour
    followed by g.fillPath or g.drawLine would, but works out each shape's edge table over the
    shape's own rows only, without allocating it. */
class PathFiller
{
public:
    /** Binds to g's surface; false (and the filler stays unbound) when g cannot be driven. */
    bool bind (juce::Graphics& g);

    /** Takes over another filler's binding and limits, keeping this one's working space: the
        fillers of a band of rows are kept from frame to frame so they allocate nothing. */
    void bindLike (const PathFiller& other);
    bool isBound() const noexcept { return bound; }

    /** The offset from user to image coordinates of the bound context. */
    juce::Point<int> getOffset() const noexcept { return surface.offset; }

    /** The clip's rows in image coordinates (empty when nothing can be drawn). */
    juce::Range<int> getClipRows() const noexcept
    {
        return bound && ! surface.clipEmpty ? juce::Range<int> (surface.clip.getY(), surface.clip.getBottom())
                                            : juce::Range<int>();
    }

    /** The clip in image coordinates (empty when nothing can be drawn). */
    juce::Rectangle<int> getClipBounds() const noexcept
    {
        return bound && ! surface.clipEmpty ? surface.clip : juce::Rectangle<int>();
    }

    /** Restricts later fills to rows [top, bottom) of the image as well as the clip; copies of a
        bound filler limited to separate bands of rows can fill on separate threads. */
    void limitRows (int top, int bottom) noexcept;

    /** Exactly g.drawLine (line, thickness) with the colour. */
    void drawLine (juce::Line<float> line, float thickness, juce::Colour colour);

    /** Fills a triangle (user coordinates) as g.fillPath of a Path with addTriangle would. */
    void fillTriangle (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Colour colour);

    /** Drawing many translucent shapes front to back (an approximate path for dense meshes).

        Between beginFrontToBack and endFrontToBack, shapes are given nearest first, that is in
        the reverse of the order they would be drawn in. Each pixel takes the same coverage and
        colour from a shape as fillTriangle and drawLine would give it (a line's corners may
        differ in the last bit: they are worked out the cheaper way), but collects it under
        what it has so far (in floating point); once less than 1/20 of what lies behind a pixel
        would show through, later shapes leave it alone, and shapes (or rows of shapes) whose
        every pixel is that far covered are not even worked out. endFrontToBack puts the result
        over the image, taking what was left out to look like what was collected. The rounding
        of each blend over the image is estimated, not repeated: the picture stays close to
        drawing the same shapes back to front (a pixel may differ by some levels, the whole by
        a fraction of a level), not byte for byte. It does not depend on how the rows are shared
        out among fillers. */
    void beginFrontToBack();

    /** The pixels (image coordinates) that fillTriangle and drawLine may touch for these shapes, in
        user coordinates of a context whose offset to the image is given: a generous box. (The
        edge table's rounding may take a nearly flat edge's pixels well beyond its ends.) */
    static juce::Rectangle<int> triangleReach (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c,
                                               juce::Point<int> offset) noexcept;
    static juce::Rectangle<int> lineReach (juce::Line<float> line, float thickness, juce::Point<int> offset) noexcept;

    /** True when every pixel of the area (image coordinates) within the limit is covered up
        already: the shapes reaching no further can be passed over. */
    bool isCoveredFrontToBack (juce::Rectangle<int> area) const noexcept;

    /** The shapes, front to back. A caller that has just found the shape's reach (triangleReach,
        lineReach) not covered may say so: the filler then does not work it out again. */
    void fillTriangleFrontToBack (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Colour colour,
                                  juce::Rectangle<int> knownOpenReach = {});
    void drawLineFrontToBack (juce::Line<float> line, float thickness, juce::Colour colour,
                              juce::Rectangle<int> knownOpenReach = {});
    void endFrontToBack();

    /** The front-to-back drawing's working space for one block of 4 x 4 pixels (row by row):
        what each pixel has collected, kept together so that a shape's pixels in a block share a
        few cache lines. */
    struct alignas (64) UnderBlock
    {
        float colour[16][4]; // each pixel's collected colour (4 channels)
        float keep[16];      // and the share of what lies behind that still shows
    };

private:
    void fillPolygon (const juce::Point<float>* points, int numPoints, juce::PixelARGB colour);
    void fillPolygonFrontToBack (const juce::Point<float>* points, int numPoints, juce::PixelARGB colour,
                                 juce::Rectangle<int> knownOpenReach);
    /** An edge of a polygon being filled, as the edge table steps down it (in 1/256 of a row). */
    struct PolygonEdge
    {
        int y1, y2, startY, stepSize, direction;
        double startX, multiplier;
    };
    /** The x (in 1/256 of a pixel, within the limits) where the edge table puts an edge's step
        from sub-row from, step sub-rows long. */
    static int crossingX (const PolygonEdge& e, int from, int step, int leftLimit, int rightLimit) noexcept;
    template <typename Filler>
    void walkPolygon (const juce::Point<float>* points, int numPoints, Filler& filler, int rowTop, int rowBottom);
    /** A line's four corners as Path::addLineSegment makes them. With exactLength the line's
        length is the one juce::Line works out, for the same bytes as juce::Graphics; without, the
        corners come from a plain square root and one step across the line, and may differ in the
        last bit, at a fraction of the cost. */
    void lineCorners (juce::Line<float> line, float thickness, juce::Point<float> (&corners)[4], bool exactLength) const noexcept;
    void toImage (juce::Point<float>* points, int numPoints) const noexcept;
    static void toImageAt (juce::Point<int> offset, juce::Point<float>* points, int numPoints) noexcept;
    static void lineCornersAt (juce::Line<float> line, float thickness, juce::Point<int> offset,
                               juce::Point<float> (&corners)[4], bool exactLength) noexcept;
    static juce::Rectangle<int> polygonReach (const juce::Point<float>* points, int numPoints) noexcept;

    Surface surface;
    juce::Rectangle<int> limit;
    juce::uint8* pixels = nullptr; // the surface's first line; the surface's image keeps it alive
    int lineStride = 0;
    std::vector<juce::uint64> edgeKeys;   // a row's edge crossings, reused from row to row and fill to fill
    std::vector<juce::uint64> mergedKeys; // room for merging them
    std::vector<UnderBlock> underBlocks;  // per block of the limit, set up when a shape first reaches it
    std::vector<int> underOpen;           // pixels of each block still showing through
    std::vector<juce::uint8> underTouched; // blocks any shape has reached
    std::vector<int> underTouchedList;    // and which they are, in the order they were reached
    int underNumTouched = 0;
    int underBlocksAcross = 0;
    std::vector<juce::uint64> underOpenPixels; // per row, a bit for each pixel still showing through
    int underWordsPerRow = 0;
    std::vector<juce::uint64> underOpenBlocks; // per row of blocks, a bit for each block still showing through
    int underBlockWordsPerRow = 0;
    std::vector<juce::uint8> openBlockRows; // which rows of blocks a shape reaches open blocks in
    bool bound = false;
};
} // namespace gwk::softpixels
