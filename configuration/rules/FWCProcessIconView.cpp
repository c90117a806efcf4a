#include "FWCProcessIconView.h"

#include "QVLocalizedString.h"

#include "appkit/AccessibleControls.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "foundation/RunLoop.h"

NS_DEFINE_CLASS(FWCProcessIconView, 0)

NS::Point FWCProcessIconView::triangleOrigin(const NS::Rect& bounds, NS::Size triangle, bool flipped)
{
    const double x = bounds.origin.x + bounds.size.width - triangle.width - 9;
    // 9 points above the bottom edge, whichever way the view counts.
    const double y = flipped ? bounds.origin.y + bounds.size.height - 9 - triangle.height : bounds.origin.y + 9;
    return NS::Point{x, y};
}

void FWCProcessIconView::drawRect(const NS::Rect& dirtyRect)
{
    NS::ImageView::drawRect(dirtyRect);
    auto triangle = NS::Image::imageNamed(QStringLiteral("PullDownTriangle"));
    if (!triangle)
        return;
    const NS::Size size = triangle->size();
    const NS::Point origin = triangleOrigin(bounds(), size, isFlipped());
    triangle->drawInRect(NS::Rect{origin, size}, NS::Rect{}, NS::CompositingOperation::SourceOver, 1.0, isFlipped());
}

void FWCProcessIconView::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (auto m = menu())
        NS::Menu::popUpContextMenu(m, event, this);
}

bool FWCProcessIconView::acceptsFirstResponder() { return isEnabled() && menu(); }

void FWCProcessIconView::popUpProcessMenu()
{
    if (auto m = menu())
        m->popUpMenuPositioningItem(nullptr, NS::Point{0, isFlipped() ? NS::NSMaxY(bounds()) : 0}, this);
}

void FWCProcessIconView::keyDown(const NS::Ref<NS::Event>& event)
{
    if (event && (event->charactersIgnoringModifiers() == u" " || NS::Responder::commandForKeyEvent(*event) == u"moveDown:")) {
        const auto keep = weak_from_this().lock();
        popUpProcessMenu();
        return;
    }
    NS::ImageView::keyDown(event);
}

namespace {

class FWCAccessibleProcessIcon final : public NS::AccessibleControl {
public:
    explicit FWCAccessibleProcessIcon(FWCProcessIconView* view) : NS::AccessibleControl(view) {}

protected:
    QAccessible::Role accessibleRole() const override { return QAccessible::ButtonMenu; }
    QString title() const override { return QVLocalizedStringFromTable(QStringLiteral("Process"), QStringLiteral("Inspector")); }
    QAccessible::State accessibleState() const override
    {
        QAccessible::State s = NS::AccessibleControl::accessibleState();
        s.hasPopup = true;
        return s;
    }
    QStringList accessibleActions() const override
    {
        return control()->isEnabled() && view()->menu() ? QStringList{QAccessibleActionInterface::showMenuAction()} : QStringList();
    }
    // The menu runs until the person chooses, so it opens after the client's call has returned, under the icon.
    void performAccessibleAction(const QString&) override
    {
        NS::RunLoop::main()->perform({NS::DefaultRunLoopMode}, [weak = view()->weak_from_this()] {
            if (auto icon = std::dynamic_pointer_cast<FWCProcessIconView>(weak.lock()))
                icon->popUpProcessMenu();
        });
    }
};

} // namespace

NS::AccessibleView* FWCProcessIconView::makeAccessibleElement() { return new FWCAccessibleProcessIcon(this); }
