#pragma once
// The graphics context: the current drawing destination over a QPainter, with the platform's graphics state
// (fill and stroke colours, compositing operation, shadow, antialiasing, image interpolation) saved and
// restored together with the painter's transform and clip.
//
// Coordinates: the painter's world transform maps the focused view's (or image's) user space to device
// pixels; a user space is "flipped" when its y axis runs down the screen. Views set this up before
// drawRect:; off-screen image drawing (Image::lockFocus, drawing handlers) does the same for the image.
// The current context is per thread; Scope makes a context current for a block.

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <QTransform>
#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QPainterPath;

namespace NS {

class Color;
class Shadow;

enum class CompositingOperation {
    Clear = 0, Copy = 1, SourceOver = 2, SourceIn = 3, SourceOut = 4, SourceAtop = 5, DestinationOver = 6,
    DestinationIn = 7, DestinationOut = 8, DestinationAtop = 9, XOR = 10, PlusDarker = 11, Highlight = 12,
    PlusLighter = 13, Multiply = 14, Screen = 15, Overlay = 16, Darken = 17, Lighten = 18, ColorDodge = 19,
    ColorBurn = 20, SoftLight = 21, HardLight = 22, Difference = 23, Exclusion = 24,
};

enum class ImageInterpolation { Default = 0, None = 1, Low = 2, Medium = 4, High = 3 };

class GraphicsContext {
public:
    // Wraps a painter that is active on its device. `flipped` says whether the painter's current user space
    // runs y down; the painter's transform at this moment is the base for AffineTransform::set.
    GraphicsContext(QPainter* painter, bool flipped);
    ~GraphicsContext();
    // A context drawing into a bitmap rep's pixels (y up unless flipped), at the rep's pixel/point ratio.
    // It owns its painter; the pixels are complete when the context is destroyed.
    static std::unique_ptr<GraphicsContext> graphicsContextWithBitmapImageRep(const Ref<class BitmapImageRep>& rep,
                                                                              bool flipped = false);
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    static GraphicsContext* currentContext();
    // The current context's painter; nullptr outside any drawing.
    static QPainter* currentPainter()
    {
        GraphicsContext* context = currentContext();
        return context ? context->painter() : nullptr;
    }
    static void setCurrentContext(GraphicsContext* context);
    // Saves / restores the state of the current context (nothing when there is none).
    static void saveGraphicsState();
    static void restoreGraphicsState();

    // Makes `context` current until the scope ends, then the previous one again.
    class Scope {
    public:
        explicit Scope(GraphicsContext* context);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        GraphicsContext* m_previous;
    };

    void save();
    void restore(); // an unbalanced restore is ignored

    QPainter* painter() const { return m_painter; }
    // Whether the drawing goes to a window's backing store (false for images, bitmaps and printing); the
    // window's display sets it.
    bool isDrawingToScreen() const { return m_toScreen; }
    void setDrawingToScreen(bool on) { m_toScreen = on; }
    bool isFlipped() const { return m_state.flipped; }
    void setFlipped(bool flipped) { m_state.flipped = flipped; }
    QTransform baseTransform() const { return m_base; }
    // Device pixels per point at the painter's current transform.
    double backingScale() const;

    Ref<const Color> fillColor() const { return m_state.fill; }
    Ref<const Color> strokeColor() const { return m_state.stroke; }
    void setFillColor(Ref<const Color> c) { m_state.fill = std::move(c); }
    void setStrokeColor(Ref<const Color> c) { m_state.stroke = std::move(c); }
    CompositingOperation compositingOperation() const { return m_state.operation; }
    void setCompositingOperation(CompositingOperation op);
    Ref<const Shadow> shadow() const { return m_state.shadow; }
    void setShadow(Ref<const Shadow> shadow) { m_state.shadow = std::move(shadow); }
    bool shouldAntialias() const;
    void setShouldAntialias(bool on);
    ImageInterpolation imageInterpolation() const { return m_state.interpolation; }
    void setImageInterpolation(ImageInterpolation i);
    // Kept for code that switches it; text is always drawn smoothed here.
    bool shouldSmoothFonts() const { return m_state.smoothFonts; }
    void setShouldSmoothFonts(bool on) { m_state.smoothFonts = on; }
    // The colour template images take here: the text colour of the place they are drawn in (a control, a
    // selected row, a menu, the panel). Nil: the normal control text colour. Saved and restored with the state.
    Ref<const Color> templateTintColor() const { return m_state.templateTint; }
    void setTemplateTintColor(Ref<const Color> c) { m_state.templateTint = std::move(c); }

    // Runs `draw` on the painter; when a shadow is set, the drawing's shadow is painted under it first.
    // `userBounds` bounds what `draw` touches, in user space.
    void drawWithShadow(const QRectF& userBounds, const std::function<void(QPainter&)>& draw);
    // Fills / strokes a path in user space with the current colour, operation and shadow.
    void fillPath(const QPainterPath& path);
    void fillPath(const QPainterPath& path, const Color& color, CompositingOperation op);
    void strokePath(const QPainterPath& path, const class QPen& pen);

    static int qtCompositionMode(CompositingOperation op); // QPainter::CompositionMode

private:
    struct State {
        bool flipped = false;
        Ref<const Color> fill, stroke;
        CompositingOperation operation = CompositingOperation::SourceOver;
        Ref<const Shadow> shadow;
        ImageInterpolation interpolation = ImageInterpolation::Default;
        bool smoothFonts = true;
        Ref<const Color> templateTint;
    };
    QPainter* m_painter;
    bool m_toScreen = false;
    std::unique_ptr<QPainter> m_ownedPainter;
    Ref<class BitmapImageRep> m_rep;
    QTransform m_base;
    State m_state;
    std::vector<State> m_saved;
};

// The platform's rectangle helpers on the current context. RectFill fills with the fill colour using the
// Copy operation (so a translucent colour replaces what is there), as the platform does.
void NSRectFill(const Rect& r);
void NSRectFillUsingOperation(const Rect& r, CompositingOperation op);
void NSRectFillList(const Rect* rects, int count);
void NSFrameRect(const Rect& r); // a 1-point frame inside the rect, with the fill colour
void NSFrameRectWithWidth(const Rect& r, CGFloat width);
void NSFrameRectWithWidthUsingOperation(const Rect& r, CGFloat width, CompositingOperation op);
void NSEraseRect(const Rect& r); // white
void NSRectClip(const Rect& r);  // intersects the clip

} // namespace NS
