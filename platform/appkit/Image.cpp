#include "appkit/Image.h"

#include "appkit/Color.h"
#include "appkit/DrawingRecord.h"
#include "appkit/Screen.h"
#include "foundation/Bundle.h"
#include "foundation/MissingResources.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(BitmapImageRep, "NSBitmapImageRep", 0)
NS_DEFINE_CLASS_NAMED(Image, "NSImage", 0)

// --- BitmapImageRep -----------------------------------------------------------------------------------------

BitmapImageRep::BitmapImageRep() : m_image(std::make_unique<QImage>()) {}

BitmapImageRep::BitmapImageRep(const QImage& pixels, Size pointSize)
    : m_image(std::make_unique<QImage>(pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied))), m_size(pointSize)
{
    if (m_size == ZeroSize)
        m_size = makeSize(pixels.width(), pixels.height());
}

BitmapImageRep::~BitmapImageRep() = default;

Ref<BitmapImageRep> BitmapImageRep::imageRepWithData(const QByteArray& data)
{
    QImage img;
    if (data.isEmpty())
        return nullptr;
    if (!detail::decodeTIFF(data, &img) && !img.loadFromData(data))
        return nullptr;
    if (img.isNull())
        return nullptr;
    return make<BitmapImageRep>(img);
}

Ref<BitmapImageRep> BitmapImageRep::imageRepWithContentsOfFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    return imageRepWithData(f.readAll());
}

int BitmapImageRep::pixelsWide() const { return m_image->width(); }
int BitmapImageRep::pixelsHigh() const { return m_image->height(); }
const QImage& BitmapImageRep::qimage() const { return *m_image; }
QImage& BitmapImageRep::mutableQImage() { return *m_image; }

Ref<Color> BitmapImageRep::colorAtX(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_image->width() || y >= m_image->height())
        return nullptr;
    const QColor c = m_image->pixelColor(x, y);
    return Color::colorWithDeviceRed(c.redF(), c.greenF(), c.blueF(), c.alphaF());
}

QByteArray BitmapImageRep::representationUsingType(BitmapImageFileType type) const
{
    if (m_image->isNull())
        return {};
    if (type == BitmapImageFileType::TIFF && !QImageWriter::supportedImageFormats().contains("tiff"))
        return detail::encodeTIFF(*m_image);
    const char* format = "png";
    switch (type) {
    case BitmapImageFileType::TIFF: format = "tiff"; break;
    case BitmapImageFileType::BMP: format = "bmp"; break;
    case BitmapImageFileType::GIF: format = "gif"; break;
    case BitmapImageFileType::JPEG: format = "jpeg"; break;
    case BitmapImageFileType::PNG: format = "png"; break;
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(*m_image))
        return {};
    return out;
}

// --- Image ----------------------------------------------------------------------------------------------------

namespace {
QMutex g_namesMutex;
QHash<QString, Weak<Image>>& registeredNames()
{
    static QHash<QString, Weak<Image>> names;
    return names;
}
QHash<QString, Ref<Image>>& nameCache()
{
    static QHash<QString, Ref<Image>> cache;
    return cache;
}

const QStringList kImageTypes{QStringLiteral("svg"), QStringLiteral("png"), QStringLiteral("tiff"), QStringLiteral("tif"),
                              QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif")};

// The platform's own images, for every program (compiled in as Qt resources).
const QString kStandardImages = QStringLiteral(":/appkit/images");

// An SVG drawing as an image: its width and height are the size in points (else its view box), and it is drawn
// afresh at the scale it is drawn at, so it stays sharp at any resolution. Nil for data that is not a valid drawing.
Ref<Image> svgImage(const QByteArray& data)
{
    auto renderer = std::make_shared<QSvgRenderer>(data);
    if (!renderer->isValid())
        return nullptr;
    QSizeF points = renderer->defaultSize();
    if (points.isEmpty())
        points = renderer->viewBoxF().size();
    if (points.isEmpty())
        return nullptr;
    return Image::imageWithSize(makeSize(points.width(), points.height()), true, [renderer](const Rect& r) {
        QPainter* painter = GraphicsContext::currentPainter();
        if (!painter)
            return false;
        renderer->render(painter, QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height));
        return true;
    });
}

Ref<Image> svgImageAtPath(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return svgImage(file.readAll());
}

bool isSvgPath(const QString& path) { return path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive); }

// Loads name(.ext) and name@2x(.ext) from a bundle; the 1x rep's pixel size is the image's point size.
Ref<Image> loadFromBundle(const Ref<Bundle>& bundle, const QString& name)
{
    if (!bundle || name.isEmpty())
        return nullptr;
    QString base = name, ext;
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (kImageTypes.contains(suffix)) {
        base = name.left(name.size() - suffix.size() - 1);
        ext = suffix;
    }
    const QStringList types = ext.isEmpty() ? kImageTypes : QStringList{ext};
    for (const QString& type : types) {
        if (type == u"svg") {
            const QString path = bundle->pathForResource(base, type);
            if (auto image = path.isEmpty() ? nullptr : svgImageAtPath(path))
                return image;
            continue;
        }
        const QString one = bundle->pathForResource(base, type);
        const QString two = bundle->pathForResource(base + QStringLiteral("@2x"), type);
        if (one.isEmpty() && two.isEmpty())
            continue;
        auto image = make<Image>();
        if (!one.isEmpty())
            if (auto rep = BitmapImageRep::imageRepWithContentsOfFile(one))
                image->addRepresentation(rep);
        if (!two.isEmpty())
            if (auto rep = BitmapImageRep::imageRepWithContentsOfFile(two)) {
                rep->setSize(makeSize(rep->pixelsWide() / 2.0, rep->pixelsHigh() / 2.0));
                image->addRepresentation(rep);
            }
        if (image->isValid())
            return image;
    }
    return nullptr;
}

bool userSpaceIsFlipped(const QPainter& p)
{
    const QTransform t = p.worldTransform();
    return t.m11() * t.m22() - t.m12() * t.m21() > 0; // y runs down as on the device
}
} // namespace

struct Image::Focus {
    QImage pixels;
    std::unique_ptr<QPainter> painter;
    std::unique_ptr<GraphicsContext> context;
    GraphicsContext* previous = nullptr;
    double scale = 1;
};

Image::Image() = default;
Image::Image(Size size) : m_size(size) {}
Image::~Image()
{
    if (m_focus)
        unlockFocus();
}

namespace {
Ref<Image> standardImage(const QString& name)
{
    const QString path = kStandardImages + u'/' + name + QStringLiteral(".svg");
    return QFile::exists(path) ? svgImageAtPath(path) : nullptr;
}

bool isTemplateName(const QString& name) { return name.endsWith(QStringLiteral("Template")); }
} // namespace

QStringList Image::standardImageNames()
{
    QStringList names;
    for (const QString& file : QDir(kStandardImages).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        names << file.chopped(4);
    return names;
}

QColor Image::currentTemplateTint()
{
    const GraphicsContext* ctx = GraphicsContext::currentContext();
    const Ref<const Color> tint = ctx ? ctx->templateTintColor() : nullptr;
    return tint ? tint->toQt() : Color::controlTextColor()->toQt();
}

Ref<Image> Image::imageNamed(const QString& name)
{
    auto img = imageNamedIfPresent(name);
    if (!img && !name.isEmpty())
        recordMissingResource({MissingResourceKind::Image, {}, name});
    return img;
}

Ref<Image> Image::imageNamedIfPresent(const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    {
        QMutexLocker lock(&g_namesMutex);
        if (auto img = registeredNames().value(name).lock())
            return img;
        if (auto img = nameCache().value(name))
            return img;
    }
    auto img = loadFromBundle(Bundle::mainBundle(), name);
    if (!img)
        img = standardImage(name);
    if (img) {
        if (isTemplateName(name))
            img->setTemplate(true);
        QMutexLocker lock(&g_namesMutex);
        img->m_name = name;
        nameCache().insert(name, img);
    }
    return img;
}

Ref<Image> Image::imageForResource(const Ref<Bundle>& bundle, const QString& name) { return loadFromBundle(bundle, name); }

Ref<Image> Image::imageWithContentsOfFile(const QString& path)
{
    if (isSvgPath(path))
        return svgImageAtPath(path);
    auto rep = BitmapImageRep::imageRepWithContentsOfFile(path);
    if (!rep)
        return nullptr;
    auto image = make<Image>();
    image->addRepresentation(rep);
    const QFileInfo info(path);
    const QString two = info.path() + u'/' + info.completeBaseName() + QStringLiteral("@2x.") + info.suffix();
    if (two != path)
        if (auto rep2 = BitmapImageRep::imageRepWithContentsOfFile(two)) {
            rep2->setSize(makeSize(rep2->pixelsWide() / 2.0, rep2->pixelsHigh() / 2.0));
            image->addRepresentation(rep2);
        }
    return image;
}

Ref<Image> Image::imageWithData(const QByteArray& data)
{
    QByteArray bytes = data;
    if (bytes.startsWith("data:")) {
        const int comma = bytes.indexOf(',');
        if (comma < 0)
            return nullptr;
        const QByteArray header = bytes.left(comma);
        bytes = bytes.mid(comma + 1);
        bytes = header.endsWith(";base64") ? QByteArray::fromBase64(bytes) : QByteArray::fromPercentEncoding(bytes);
    }
    auto rep = BitmapImageRep::imageRepWithData(bytes);
    if (!rep)
        return nullptr;
    auto image = make<Image>();
    image->addRepresentation(rep);
    return image;
}

Ref<Image> Image::imageWithSize(Size size, bool flipped, std::function<bool(const Rect&)> handler)
{
    auto image = make<Image>(size);
    image->m_handler = std::move(handler);
    image->m_handlerFlipped = flipped;
    return image;
}

void Image::clearNameCache()
{
    QMutexLocker lock(&g_namesMutex);
    nameCache().clear();
}

bool Image::setName(const QString& name)
{
    QMutexLocker lock(&g_namesMutex);
    if (!name.isEmpty()) {
        auto existing = registeredNames().value(name).lock();
        if (existing && existing.get() != this)
            return false;
    }
    if (!m_name.isEmpty() && registeredNames().value(m_name).lock().get() == this)
        registeredNames().remove(m_name);
    m_name = name;
    if (!name.isEmpty())
        registeredNames().insert(name, std::static_pointer_cast<Image>(self()));
    return true;
}

Size Image::size() const
{
    if (m_size != ZeroSize || m_reps.isEmpty())
        return m_size;
    return m_reps.front()->size();
}

bool Image::isValid() const { return !m_reps.isEmpty() || bool(m_handler); }

void Image::addRepresentation(const Ref<BitmapImageRep>& rep)
{
    if (rep && !m_reps.contains(rep))
        m_reps.append(rep);
}

void Image::removeRepresentation(const Ref<BitmapImageRep>& rep) { m_reps.removeAll(rep); }

Ref<BitmapImageRep> Image::bestRepresentationForScale(double scale) const
{
    const Size s = size();
    Ref<BitmapImageRep> best, largest;
    for (const auto& rep : m_reps) {
        if (!largest || rep->pixelsWide() > largest->pixelsWide())
            largest = rep;
        if (rep->pixelsWide() + 0.5 >= s.width * scale && (!best || rep->pixelsWide() < best->pixelsWide()))
            best = rep;
    }
    return best ? best : largest;
}

QImage Image::renderedImage(double scale) const
{
    if (m_handler) {
        const Size s = size();
        const int w = std::max(1, int(std::ceil(s.width * scale))), h = std::max(1, int(std::ceil(s.height * scale)));
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        if (m_handlerFlipped)
            p.setWorldTransform(QTransform::fromScale(scale, scale));
        else
            p.setWorldTransform(QTransform::fromScale(scale, -scale) * QTransform::fromTranslate(0, h));
        GraphicsContext ctx(&p, m_handlerFlipped);
        GraphicsContext::Scope scope(&ctx);
        m_handler(makeRect(0, 0, s.width, s.height));
        return img;
    }
    if (auto rep = bestRepresentationForScale(scale))
        return rep->qimage();
    return {};
}

QImage Image::renderedImage(double scale, const QColor& tint) const
{
    QImage pixels = renderedImage(scale);
    if (!m_template || pixels.isNull())
        return pixels;
    // A template is a shape: its alpha stays, its colour is the tint's.
    pixels = pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&pixels);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixels.rect(), tint);
    return pixels;
}

void Image::drawInRect(const Rect& rect, const Rect& fromRect, CompositingOperation op, CGFloat fraction,
                       bool respectFlipped) const
{
    auto* ctx = GraphicsContext::currentContext();
    if (!ctx || !ctx->painter() || NSIsEmptyRect(rect) || !isValid())
        return;
    QPainter* p = ctx->painter();
    const Size s = size();
    const Rect from = NSIsEmptyRect(fromRect) ? makeRect(0, 0, s.width, s.height) : fromRect;
    if (s.width <= 0 || s.height <= 0)
        return;
    const double deviceScale = ctx->backingScale() * std::max(rect.size.width / from.size.width, rect.size.height / from.size.height);
    const QImage pixels = renderedImage(std::max(1.0, deviceScale * from.size.width / s.width * (s.width / from.size.width)),
                                        currentTemplateTint());
    if (pixels.isNull())
        return;
    const double px = pixels.width() / s.width, py = pixels.height() / s.height;
    // The image's own space runs y up: fromRect's origin is its bottom-left corner.
    const QRectF source(from.origin.x * px, (s.height - NSMaxY(from)) * py, from.size.width * px, from.size.height * py);
    const bool flippedSpace = userSpaceIsFlipped(*p);
    const bool flipAboutRect = !flippedSpace || !respectFlipped;
    ctx->drawWithShadow(toQt(rect), [&](QPainter& painter) {
        painter.save();
        painter.setOpacity(painter.opacity() * std::clamp(fraction, CGFloat(0), CGFloat(1)));
        painter.setCompositionMode(QPainter::CompositionMode(GraphicsContext::qtCompositionMode(op)));
        if (flipAboutRect)
            painter.setWorldTransform(QTransform::fromScale(1, -1) * QTransform::fromTranslate(0, NSMinY(rect) + NSMaxY(rect)), true);
        painter.drawImage(toQt(rect), pixels, source);
        if (detail::drawingRecordActive())
            detail::noteDrawnImage(painter, toQt(rect), *this);
        painter.restore();
    });
}

void Image::drawInRect(const Rect& rect) const { drawInRect(rect, ZeroRect, CompositingOperation::SourceOver, 1.0, true); }

void Image::drawAtPoint(const Point& p, const Rect& fromRect, CompositingOperation op, CGFloat fraction) const
{
    const Size s = NSIsEmptyRect(fromRect) ? size() : fromRect.size;
    drawInRect(makeRect(p.x, p.y, s.width, s.height), fromRect, op, fraction, false);
}

void Image::lockFocus() { lockFocusFlipped(false); }

void Image::lockFocusFlipped(bool flipped)
{
    if (m_focus)
        return;
    const Size s = size();
    auto focus = std::make_unique<Focus>();
    auto screen = Screen::mainScreen();
    focus->scale = screen ? screen->backingScaleFactor() : 1.0;
    const int w = std::max(1, int(std::ceil(s.width * focus->scale))), h = std::max(1, int(std::ceil(s.height * focus->scale)));
    focus->pixels = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    focus->pixels.fill(Qt::transparent);
    const QImage existing = isValid() ? renderedImage(focus->scale) : QImage();
    focus->painter = std::make_unique<QPainter>(&focus->pixels);
    if (!existing.isNull())
        focus->painter->drawImage(QRectF(0, 0, w, h), existing);
    if (flipped)
        focus->painter->setWorldTransform(QTransform::fromScale(focus->scale, focus->scale));
    else
        focus->painter->setWorldTransform(QTransform::fromScale(focus->scale, -focus->scale) * QTransform::fromTranslate(0, h));
    focus->context = std::make_unique<GraphicsContext>(focus->painter.get(), flipped);
    focus->previous = GraphicsContext::currentContext();
    GraphicsContext::setCurrentContext(focus->context.get());
    m_focus = std::move(focus);
}

void Image::unlockFocus()
{
    if (!m_focus)
        return;
    auto focus = std::move(m_focus);
    GraphicsContext::setCurrentContext(focus->previous);
    focus->context.reset();
    focus->painter->end();
    const Size s = size();
    m_reps.clear();
    m_handler = nullptr;
    m_reps.append(make<BitmapImageRep>(focus->pixels, s));
    m_size = s;
}

QByteArray Image::TIFFRepresentation() const
{
    QByteArray out;
    // All reps, largest first, as one file each would be; one rep is what readers of ours expect.
    const QImage img = renderedImage(1.0);
    if (img.isNull())
        return out;
    return BitmapImageRep(img, size()).TIFFRepresentation();
}

QByteArray Image::PNGRepresentation() const
{
    const QImage img = renderedImage(1.0);
    if (img.isNull())
        return {};
    return BitmapImageRep(img, size()).representationUsingType(BitmapImageFileType::PNG);
}

ObjectRef Image::copy() const
{
    auto img = make<Image>(m_size);
    img->m_template = m_template;
    img->m_reps = m_reps;
    img->m_handler = m_handler;
    img->m_handlerFlipped = m_handlerFlipped;
    img->m_accessibility = m_accessibility;
    return img;
}

QString Image::description() const
{
    return QStringLiteral("<NSImage %1 Name=%2 Size={%3, %4} Reps=%5>")
        .arg(QString::number(reinterpret_cast<quintptr>(this), 16), m_name.isEmpty() ? QStringLiteral("(null)") : m_name)
        .arg(size().width)
        .arg(size().height)
        .arg(m_reps.size());
}

// --- minimal TIFF codec -----------------------------------------------------------------------------------------

namespace detail {

QByteArray encodeTIFF(const QImage& image)
{
    const QImage img = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const quint32 w = quint32(img.width()), h = quint32(img.height());
    const quint32 dataSize = w * h * 4;
    QByteArray out;
    auto put16 = [&](quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(quint16(v & 0xFFFF)); put16(quint16(v >> 16)); };
    out.append("II");
    put16(42);
    put32(8);
    struct Entry { quint16 tag, type; quint32 count, value; };
    const quint32 entries = 11;
    const quint32 ifdSize = 2 + entries * 12 + 4;
    const quint32 bitsOffset = 8 + ifdSize;
    const quint32 pixelOffset = bitsOffset + 8;
    const Entry e[entries] = {
        {256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 4, bitsOffset}, {259, 3, 1, 1}, {262, 3, 1, 2},
        {273, 4, 1, pixelOffset}, {277, 3, 1, 4}, {278, 4, 1, h}, {279, 4, 1, dataSize}, {284, 3, 1, 1},
        {338, 3, 1, 1}, // extra sample: associated (premultiplied) alpha
    };
    put16(quint16(entries));
    for (const auto& x : e) {
        put16(x.tag);
        put16(x.type);
        put32(x.count);
        if (x.type == 3 && x.count == 1) {
            put16(quint16(x.value));
            put16(0);
        } else {
            put32(x.value);
        }
    }
    put32(0);
    for (int i = 0; i < 4; ++i)
        put16(8);
    for (quint32 y = 0; y < h; ++y)
        out.append(reinterpret_cast<const char*>(img.constScanLine(int(y))), int(w * 4));
    return out;
}

bool decodeTIFF(const QByteArray& data, QImage* out)
{
    if (data.size() < 8)
        return false;
    const bool le = data.startsWith("II*\0") || (data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0);
    const bool be = data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42;
    if (!le && !be)
        return false;
    const auto* d = reinterpret_cast<const uchar*>(data.constData());
    const quint64 n = quint64(data.size());
    auto rd16 = [&](quint64 o) -> quint32 { return o + 2 > n ? 0 : (le ? qFromLittleEndian<quint16>(d + o) : qFromBigEndian<quint16>(d + o)); };
    auto rd32 = [&](quint64 o) -> quint32 { return o + 4 > n ? 0 : (le ? qFromLittleEndian<quint32>(d + o) : qFromBigEndian<quint32>(d + o)); };
    const quint64 ifd = rd32(4);
    const quint32 count = rd16(ifd);
    if (ifd + 2 + quint64(count) * 12 > n || count == 0)
        return false;
    quint32 width = 0, height = 0, compression = 1, photometric = 2, samples = 1, planar = 1, extra = 0;
    quint32 rowsPerStrip = 0xFFFFFFFF;
    std::vector<quint32> offsets, bits;
    auto values = [&](quint64 entry) {
        const quint32 type = rd16(entry + 2), cnt = rd32(entry + 4);
        std::vector<quint32> v;
        const quint32 size = type == 3 ? 2 : 4;
        if (cnt > 1u << 20)
            return v;
        const quint64 base = quint64(cnt) * size <= 4 ? entry + 8 : rd32(entry + 8);
        for (quint32 i = 0; i < cnt; ++i)
            v.push_back(type == 3 ? rd16(base + quint64(i) * 2) : rd32(base + quint64(i) * 4));
        return v;
    };
    for (quint32 i = 0; i < count; ++i) {
        const quint64 entry = ifd + 2 + quint64(i) * 12;
        const auto v = values(entry);
        if (v.empty())
            continue;
        switch (rd16(entry)) {
        case 256: width = v[0]; break;
        case 257: height = v[0]; break;
        case 258: bits = v; break;
        case 259: compression = v[0]; break;
        case 262: photometric = v[0]; break;
        case 273: offsets = v; break;
        case 277: samples = v[0]; break;
        case 278: rowsPerStrip = v[0]; break;
        case 284: planar = v[0]; break;
        case 338: extra = v[0]; break;
        }
    }
    if (width == 0 || height == 0 || width > 32768 || height > 32768 || compression != 1 || planar != 1 ||
        photometric != 2 || (samples != 3 && samples != 4) || offsets.empty())
        return false;
    for (quint32 b : bits)
        if (b != 8)
            return false;
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    QImage img(int(width), int(height), samples == 4 ? (extra == 2 ? QImage::Format_RGBA8888 : QImage::Format_RGBA8888_Premultiplied) : QImage::Format_RGB888);
    const quint64 rowBytes = quint64(width) * samples;
    for (quint32 y = 0; y < height; ++y) {
        const size_t strip = y / rowsPerStrip;
        if (strip >= offsets.size())
            return false;
        const quint64 off = offsets[strip] + quint64(y % rowsPerStrip) * rowBytes;
        if (off + rowBytes > n)
            return false;
        std::memcpy(img.scanLine(int(y)), d + off, rowBytes);
    }
    *out = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return true;
}

} // namespace detail

Ref<Image> imageByApplyingMask(const Image& image, const BitmapImageRep& mask)
{
    const int w = mask.pixelsWide(), h = mask.pixelsHigh();
    const Size size = image.size();
    if (w <= 0 || h <= 0 || size.width <= 0 || size.height <= 0)
        return nullptr;
    const QImage source = image.renderedImage(double(w) / size.width)
                              .scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage gray = mask.qimage().convertToFormat(QImage::Format_ARGB32);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        const QRgb* m = reinterpret_cast<const QRgb*>(gray.constScanLine(y));
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // A transparent mask pixel counts as white over nothing: it hides the image.
            const int level = (qGray(m[x]) * qAlpha(m[x]) + 255 * (255 - qAlpha(m[x]))) / 255;
            const int keep = 255 - level;
            const QRgb p = src[x];
            dst[x] = qRgba(qRed(p) * keep / 255, qGreen(p) * keep / 255, qBlue(p) * keep / 255, qAlpha(p) * keep / 255);
        }
    }
    auto result = make<Image>(size);
    result->addRepresentation(make<BitmapImageRep>(out, size));
    return result;
}

} // namespace NS
