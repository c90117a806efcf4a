#pragma once
// Images: a size in points and one or more bitmap representations with their own pixel sizes (a 1x and a
// 2x rep of one image), or a drawing handler run at the destination's scale. Named images come from names
// registered with setName, the main bundle's resources ("name" finds name.svg, drawn at the scale it is
// drawn at, or name.png and name@2x.png, also .tiff/.tif/.jpg/.gif), then the platform's standard images
// (standardImageNames: caution, info, follow-link, add, remove, action, the application icon), which every
// program shares. Drawing honours the compositing operation and a fraction (opacity).
//
// A template image (setTemplate, or a name ending in "Template") is drawn as a shape in one colour: the
// current context's template tint (GraphicsContext::templateTintColor), which controls set to the text
// colour of their place, else the control text colour.

#include "appkit/GraphicsContext.h"
#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <QByteArray>
#include <QColor>
#include <QStringList>
#include <functional>
#include <memory>

class QImage;

namespace NS {

class Bundle;
class Color;

enum class BitmapImageFileType { TIFF = 0, BMP = 1, GIF = 2, JPEG = 3, PNG = 4 };

// A bitmap representation: pixels (premultiplied ARGB) and the point size they stand for.
class BitmapImageRep final : public Object {
    NS_OBJECT(BitmapImageRep, Object)
public:
    BitmapImageRep();
    explicit BitmapImageRep(const QImage& pixels, Size pointSize = ZeroSize); // zero size: one point per pixel
    ~BitmapImageRep() override;
    // Nil for data that does not decode.
    static Ref<BitmapImageRep> imageRepWithData(const QByteArray& data);
    static Ref<BitmapImageRep> imageRepWithContentsOfFile(const QString& path);

    int pixelsWide() const;
    int pixelsHigh() const;
    Size size() const { return m_size; }
    void setSize(Size s) { m_size = s; }
    // The colour of a pixel; x from the left, y from the top, as the platform counts; nil outside.
    Ref<Color> colorAtX(int x, int y) const;
    QByteArray representationUsingType(BitmapImageFileType type) const; // empty when it cannot be encoded
    QByteArray TIFFRepresentation() const { return representationUsingType(BitmapImageFileType::TIFF); }
    const QImage& qimage() const;
    QImage& mutableQImage(); // for drawing into the rep (view snapshots)

private:
    std::unique_ptr<QImage> m_image;
    Size m_size;
};

class Image final : public Object {
    NS_OBJECT(Image, Object)
public:
    Image();
    explicit Image(Size size);
    ~Image() override;

    // Named images: registered names first, then the main bundle's resources, then the standard images.
    // Cached; nil when not found, and the name is recorded as a missing resource (NS::missingResources).
    static Ref<Image> imageNamed(const QString& name);
    // The same lookup for code that only asks whether an image exists: a miss is not recorded.
    static Ref<Image> imageNamedIfPresent(const QString& name);
    // The names of the images the platform itself provides.
    static QStringList standardImageNames();
    // Resources of a given bundle, not cached by name.
    static Ref<Image> imageForResource(const Ref<Bundle>& bundle, const QString& name);
    static Ref<Image> imageWithContentsOfFile(const QString& path); // also picks up path@2x.ext
    static Ref<Image> imageWithData(const QByteArray& data);        // also "data:image/...;base64," URIs
    // An image drawn on demand by `handler` (which answers whether it drew), at the scale it is drawn at.
    static Ref<Image> imageWithSize(Size size, bool flipped, std::function<bool(const Rect& dstRect)> handler);
    static void clearNameCache(); // for tests

    QString name() const { return m_name; }
    // Registers the image under `name` for imageNamed (empty: unregisters). Answers false when the name is
    // taken by another image.
    bool setName(const QString& name);

    Size size() const;
    void setSize(Size s) { m_size = s; }
    bool isValid() const; // has a rep or a drawing handler
    bool isTemplate() const { return m_template; }
    void setTemplate(bool t) { m_template = t; }
    QString accessibilityDescription() const { return m_accessibility; }
    void setAccessibilityDescription(const QString& d) { m_accessibility = d; }

    QList<Ref<BitmapImageRep>> representations() const { return m_reps; }
    void addRepresentation(const Ref<BitmapImageRep>& rep);
    void removeRepresentation(const Ref<BitmapImageRep>& rep);
    // The rep that suits drawing `pointSize` at `scale` (the smallest with enough pixels, else the largest).
    Ref<BitmapImageRep> bestRepresentationForScale(double scale) const;

    // Draws `fromRect` of the image (zero rect: all of it) into `rect`. With respectFlipped the image
    // appears upright in flipped user spaces too; without it, it is drawn in the raw user space (upside
    // down in a flipped one), as the older call does.
    void drawInRect(const Rect& rect, const Rect& fromRect, CompositingOperation op, CGFloat fraction,
                    bool respectFlipped) const;
    void drawInRect(const Rect& rect, const Rect& fromRect, CompositingOperation op, CGFloat fraction) const
    {
        drawInRect(rect, fromRect, op, fraction, false);
    }
    void drawInRect(const Rect& rect) const; // all of it, source-over, upright
    void drawAtPoint(const Point& p, const Rect& fromRect, CompositingOperation op, CGFloat fraction) const;

    // Off-screen drawing: between lockFocus and unlockFocus the current context draws into the image (y up,
    // or y down with lockFocusFlipped), at the main screen's backing scale; the image then holds that one rep.
    void lockFocus();
    void lockFocusFlipped(bool flipped);
    void unlockFocus();

    // Pixels of the image at `scale`: its best rep, or the drawing handler run at that scale.
    QImage renderedImage(double scale) const;
    // The same, a template image tinted with `tint` (other images as they are).
    QImage renderedImage(double scale, const QColor& tint) const;
    // The colour a template image takes in the current context (see GraphicsContext::templateTintColor).
    static QColor currentTemplateTint();
    QByteArray TIFFRepresentation() const;
    QByteArray PNGRepresentation() const;

    ObjectRef copy() const override;
    QString description() const override;

private:
    struct Focus;
    QString m_name;
    Size m_size;
    bool m_template = false;
    QString m_accessibility;
    QList<Ref<BitmapImageRep>> m_reps;
    std::function<bool(const Rect&)> m_handler;
    bool m_handlerFlipped = false;
    std::unique_ptr<Focus> m_focus;
};

// The image seen through an image mask (as the platform's image masks work: where the mask is black the
// image shows, where it is white it does not, grey lets it through in part). The answer has the image's
// size and one bitmap of the mask's pixel size; the mask is stretched over the image. Nil for an empty mask.
Ref<Image> imageByApplyingMask(const Image& image, const BitmapImageRep& mask);

// Minimal uncompressed TIFF codec used when Qt has no TIFF plug-in (8-bit RGB/RGBA, one IFD).
namespace detail {
QByteArray encodeTIFF(const QImage& image);
bool decodeTIFF(const QByteArray& data, QImage* out);
} // namespace detail

} // namespace NS
