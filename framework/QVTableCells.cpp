#include "QVTableCells.h"

#include "QVTableView.h"

#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextFieldCell.h"
#include "foundation/AttributedString.h"

NS_DEFINE_CLASS(QVHighlightImageCell, 0)
NS_DEFINE_CLASS(QVSmallArrowPopUpButtonCell, 0)
NS_DEFINE_CLASS(QVTablePopUpCell, 0)

void QVHighlightImageCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    NS::Rect moved = cellFrame;
    moved.origin.y -= 1;
    const NS::Ref<NS::Image> own = image();
    if (backgroundStyle() == NS::BackgroundStyle::Dark && own && !own->name().isEmpty()) {
        if (auto highlighted = NS::Image::imageNamedIfPresent(own->name() + QStringLiteral("H"))) {
            auto temporary = NS::make<NS::ImageCell>(highlighted);
            temporary->drawWithFrame(moved, controlView);
            return;
        }
    }
    NS::ImageCell::drawWithFrame(moved, controlView);
}

void QVSmallArrowPopUpButtonCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    const bool dark = backgroundStyle() == NS::BackgroundStyle::Dark;
    NS::Ref<NS::Color> color = dark ? NS::Color::whiteColor()
                                    : (isEnabled() ? NS::Color::controlTextColor() : NS::Color::disabledControlTextColor());
    const QString text = title();
    auto titleCell = NS::make<NS::TextFieldCell>(text);
    titleCell->setAlignment(alignment());
    titleCell->setFont(font());
    titleCell->setLineBreakMode(lineBreakMode());
    titleCell->setTextColor(color);

    const NS::AttributedString measured(text, QVariantMap{{NS::FontAttributeName, NS::wrap(font())}});
    const double textHeight = NS::attributedStringSize(measured).height;
    const bool arrows = shouldDrawArrows();
    const NS::Rect titleRect{{cellFrame.origin.x, cellFrame.origin.y + (cellFrame.size.height - textHeight) / 2},
                             {cellFrame.size.width - (arrows ? 10 : 0), cellFrame.size.height}};
    titleCell->drawWithFrame(titleRect, controlView);
    if (!arrows)
        return;
    auto image = NS::Image::imageNamed(dark ? QStringLiteral("QVTablePopUpArrowsH") : QStringLiteral("QVTablePopUpArrows"));
    if (!image)
        return;
    const NS::Size size = image->size();
    const NS::Rect arrowRect{{cellFrame.origin.x + titleRect.size.width + 2, cellFrame.origin.y + cellFrame.size.height / 2 - size.height / 2},
                             size};
    image->drawInRect(arrowRect, NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0, true);
}

bool QVTablePopUpCell::shouldDrawArrows() const
{
    if (!isEnabled())
        return false;
    return isHighlighted() || m_isTrackingMouse;
}

bool QVTablePopUpCell::trackMouse(const NS::Ref<NS::Event>& event, const NS::Rect& cellFrame, NS::View* controlView, bool untilMouseUp)
{
    if (!QVSelectedCellShouldTrackMouse(controlView))
        return false;
    struct Tracking {
        bool& flag;
        explicit Tracking(bool& f) : flag(f) { flag = true; }
        ~Tracking() { flag = false; }
    } tracking(m_isTrackingMouse);
    NS::Rect moved = cellFrame;
    moved.origin.x -= 2;
    moved.origin.y -= 1;
    return QVSmallArrowPopUpButtonCell::trackMouse(event, moved, controlView, untilMouseUp);
}
