#include "FWCRulesWindowArtwork.h"

#include "appkit/Image.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <map>
#include <vector>

namespace FWCRulesWindowArtwork {

namespace {

constexpr double kPixelsPerPoint = 2;

const QColor kGlyph(92, 104, 122);        // the sidebar's icon colour
const QColor kWhite(255, 255, 255);       // on a selected row
const QColor kActive(52, 160, 72);        // the profile in effect
const QColor kWarning(226, 140, 32);      // unapproved
const QColor kSuggestion(236, 190, 40);   // suggestions
const QColor kButton(140, 140, 140);      // a profile row's button
const QColor kButtonLight(198, 198, 198); // the button of a profile without networks
const QColor kButtonPressed(90, 90, 90);
const QColor kButtonHighlighted(255, 255, 255);
const QColor kChevronOnWhite(40, 110, 220);
const QColor kToggle(110, 110, 110);

Shape rect(double x, double y, double w, double h, QColor c)
{
    Shape s;
    s.kind = Shape::FilledRect;
    s.rect = QRectF(x, y, w, h);
    s.color = c;
    return s;
}

Shape frame(double x, double y, double w, double h, QColor c, double line = 1.5)
{
    Shape s = rect(x, y, w, h, c);
    s.kind = Shape::StrokedRect;
    s.lineWidth = line;
    return s;
}

Shape disc(double x, double y, double w, double h, QColor c)
{
    Shape s = rect(x, y, w, h, c);
    s.kind = Shape::FilledEllipse;
    return s;
}

Shape ring(double x, double y, double w, double h, QColor c, double line = 1.5)
{
    Shape s = disc(x, y, w, h, c);
    s.kind = Shape::StrokedEllipse;
    s.lineWidth = line;
    return s;
}

Shape line(QList<QPointF> points, QColor c, double width = 1.5)
{
    Shape s;
    s.kind = Shape::Polyline;
    s.points = std::move(points);
    s.color = c;
    s.lineWidth = width;
    return s;
}

Shape polygon(QList<QPointF> points, QColor c)
{
    Shape s;
    s.kind = Shape::FilledPolygon;
    s.points = std::move(points);
    s.color = c;
    return s;
}

QList<Shape> person(QColor c)
{
    return {disc(5, 1.5, 6, 6, c), polygon({{2, 15}, {2.5, 11}, {5, 8.5}, {11, 8.5}, {13.5, 11}, {14, 15}}, c)};
}

// A round button with a chevron pointing to the popover it opens.
QList<Shape> roundNext(QColor body, QColor chevron)
{
    return {disc(1.5, 1.5, 13, 13, body), line({{6.5, 4.5}, {10, 8}, {6.5, 11.5}}, chevron, 2)};
}

// A window with one pane filled: the pane the button shows or hides.
QList<Shape> toggle(bool leftPane)
{
    return {frame(1.5, 3.5, 13, 9, kToggle, 1), leftPane ? rect(1.5, 3.5, 4.5, 9, kToggle) : rect(10, 3.5, 4.5, 9, kToggle)};
}

using Recipe = std::function<Drawing()>;

Drawing icon(QList<Shape> shapes) { return Drawing{QSizeF(16, 16), std::move(shapes)}; }

const std::map<QString, Recipe>& recipes()
{
    static const std::map<QString, Recipe> table{
        {QStringLiteral("Sidebar_AllRules"),
         [] { return icon({rect(2, 3, 12, 2, kGlyph), rect(2, 7, 12, 2, kGlyph), rect(2, 11, 12, 2, kGlyph)}); }},
        {QStringLiteral("Sidebar_Recent"),
         [] { return icon({ring(1.5, 1.5, 13, 13, kGlyph), line({{8, 4}, {8, 8}, {11, 10}}, kGlyph)}); }},
        {QStringLiteral("Sidebar_Temporary"),
         [] {
             return icon({rect(3, 1.5, 10, 1.5, kGlyph), rect(3, 13, 10, 1.5, kGlyph),
                          polygon({{4, 3}, {12, 3}, {8, 8}}, kGlyph), polygon({{8, 8}, {12, 13}, {4, 13}}, kGlyph)});
         }},
        {QStringLiteral("Sidebar_Unapproved"),
         [] { return icon({disc(1, 1, 14, 14, kWarning), rect(7, 3.5, 2, 6, kWhite), rect(7, 11, 2, 2, kWhite)}); }},
        {QStringLiteral("Sidebar_Applications"),
         [] { return icon({frame(1.5, 2.5, 13, 11, kGlyph), rect(1.5, 2.5, 13, 3, kGlyph)}); }},
        {QStringLiteral("Sidebar_Background"),
         [] { return icon({ring(2, 2, 12, 12, kGlyph, 3), disc(6, 6, 4, 4, kGlyph)}); }},
        {QStringLiteral("Sidebar_Protected"),
         [] { return icon({line({{5, 8}, {5, 4.5}, {8, 2}, {11, 4.5}, {11, 8}}, kGlyph), rect(3, 8, 10, 7, kGlyph)}); }},
        {QStringLiteral("Sidebar_Global"),
         [] {
             return icon({ring(1.5, 1.5, 13, 13, kGlyph), ring(5, 1.5, 6, 13, kGlyph, 1), line({{1.5, 8}, {14.5, 8}}, kGlyph, 1)});
         }},
        {QStringLiteral("Sidebar_System"),
         [] { return icon({frame(2.5, 2.5, 11, 11, kGlyph), rect(5.5, 5.5, 5, 5, kGlyph)}); }},
        {QStringLiteral("Sidebar_Incoming"),
         [] { return icon({line({{13, 3}, {4, 12}}, kGlyph, 2), polygon({{2, 14}, {2, 7}, {9, 14}}, kGlyph)}); }},
        {QStringLiteral("Sidebar_Suggestion"),
         [] { return icon({disc(3, 1, 10, 10, kSuggestion), rect(6, 11, 4, 2, kGlyph), rect(6.5, 13.5, 3, 1.5, kGlyph)}); }},
        {QStringLiteral("Sidebar_Profile"), [] { return icon(person(kGlyph)); }},
        {QStringLiteral("Sidebar_ProfileH"), [] { return icon(person(kWhite)); }},
        {QStringLiteral("Sidebar_ActiveProfile"), [] { return icon(person(kActive)); }},
        {QStringLiteral("Sidebar_ActiveProfileH"), [] { return icon(person(kWhite)); }},
        {QStringLiteral("Sidebar_RoundNextButton"), [] { return icon(roundNext(kButton, kWhite)); }},
        {QStringLiteral("Sidebar_RoundNextButtonLight"), [] { return icon(roundNext(kButtonLight, kWhite)); }},
        {QStringLiteral("Sidebar_RoundNextButtonH"), [] { return icon(roundNext(kButtonHighlighted, kChevronOnWhite)); }},
        {QStringLiteral("Sidebar_RoundNextButtonPressed"), [] { return icon(roundNext(kButtonPressed, kWhite)); }},
        {QStringLiteral("ToggleLeftSidebar"), [] { return icon(toggle(true)); }},
        {QStringLiteral("ToggleRightSidebar"), [] { return icon(toggle(false)); }},
        {SplitHandleImageName,
         [] {
             const QColor grip(128, 128, 128);
             return Drawing{QSizeF(15, 23),
                            {line({{4.5, 7}, {4.5, 16}}, grip, 1), line({{7.5, 7}, {7.5, 16}}, grip, 1),
                             line({{10.5, 7}, {10.5, 16}}, grip, 1)}};
         }},
        {NotesHeaderImageName,
         [] {
             Shape gradient;
             gradient.kind = Shape::VerticalGradient;
             gradient.rect = QRectF(0, 0, 16, 22);
             gradient.color = QColor(236, 236, 236);
             gradient.endColor = QColor(206, 206, 206);
             return Drawing{QSizeF(16, 22), {gradient, rect(0, 0, 16, 1, QColor(166, 166, 166)), rect(0, 21, 16, 1, QColor(166, 166, 166))}};
         }},
    };
    return table;
}

QImage render(const Drawing& drawing)
{
    QImage image(int(drawing.size.width() * kPixelsPerPoint), int(drawing.size.height() * kPixelsPerPoint),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(kPixelsPerPoint, kPixelsPerPoint);
    for (const Shape& s : drawing.shapes) {
        QPen pen(s.color, s.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        switch (s.kind) {
        case Shape::FilledRect:
            painter.fillRect(s.rect, s.color);
            break;
        case Shape::StrokedRect:
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(s.rect);
            break;
        case Shape::FilledEllipse:
            painter.setPen(Qt::NoPen);
            painter.setBrush(s.color);
            painter.drawEllipse(s.rect);
            break;
        case Shape::StrokedEllipse:
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(s.rect);
            break;
        case Shape::Polyline:
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(s.points.constData(), int(s.points.size()));
            break;
        case Shape::FilledPolygon:
            painter.setPen(Qt::NoPen);
            painter.setBrush(s.color);
            painter.drawPolygon(s.points.constData(), int(s.points.size()));
            break;
        case Shape::VerticalGradient: {
            QLinearGradient gradient(s.rect.topLeft(), s.rect.bottomLeft());
            gradient.setColorAt(0, s.color);
            gradient.setColorAt(1, s.endColor);
            painter.fillRect(s.rect, gradient);
            break;
        }
        }
    }
    return image;
}

} // namespace

QStringList imageNames()
{
    QStringList names;
    for (const auto& [name, recipe] : recipes())
        names << name;
    return names;
}

Drawing drawingForImageName(const QString& name)
{
    const auto found = recipes().find(name);
    return found == recipes().end() ? Drawing{} : found->second();
}

void registerImages()
{
    // The names are held weakly: the images live as long as the process.
    static std::vector<NS::Ref<NS::Image>> kept;
    static const bool registered = [] {
        for (const auto& [name, recipe] : recipes()) {
            if (NS::Image::imageNamedIfPresent(name))
                continue;
            const Drawing drawing = recipe();
            const NS::Size size{drawing.size.width(), drawing.size.height()};
            auto image = NS::make<NS::Image>(size);
            image->addRepresentation(NS::make<NS::BitmapImageRep>(render(drawing), size));
            image->setName(name);
            kept.push_back(image);
        }
        return true;
    }();
    (void)registered;
}

} // namespace FWCRulesWindowArtwork
