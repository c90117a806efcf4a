#include "FWMAccessibleConnectionsList.h"

#include "FWMConnectionLineLayer.h"
#include "FWMConnectionsView.h"
#include "FWMLineDescription.h"

#include "appkit/ClipView.h"

FWMAccessibleConnectionsList::FWMAccessibleConnectionsList(FWMConnectionsView* view) : NS::AccessibleView(view) {}

FWMConnectionsView* FWMAccessibleConnectionsList::list() const { return static_cast<FWMConnectionsView*>(view()); }

QAccessible::State FWMAccessibleConnectionsList::accessibleState() const
{
    QAccessible::State s = NS::AccessibleView::accessibleState();
    s.multiSelectable = true;
    return s;
}

int FWMAccessibleConnectionsList::accessiblePartCount() const { return list()->lineCount(); }

QString FWMAccessibleConnectionsList::partName(int index) const
{
    const FWMConnectionLine* line = list()->lineAtIndex(index);
    if (!line || !line->modelObject())
        return {};
    // The copied text's lines, read one after the other.
    return FWMLineDescription(*line->modelObject(), nullptr).split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral(", "));
}

NS::Rect FWMAccessibleConnectionsList::partRect(int index) const
{
    // The lines stack from the top of the list's flipped document view.
    const double height = FWMConnectionLineLayer::lineHeight();
    const auto& document = list()->documentView();
    return document->convertRectToView(NS::Rect{{0, index * height}, {document->bounds().size.width, height}}, list());
}

QAccessible::State FWMAccessibleConnectionsList::partState(int index) const
{
    QAccessible::State s;
    const FWMConnectionLine* line = list()->lineAtIndex(index);
    if (!line) {
        s.invisible = true;
        return s;
    }
    s.selectable = true;
    s.selected = list()->isSelected(line);
    s.offscreen = !list()->visibleIndexRange().contains(index);
    return s;
}

QStringList FWMAccessibleConnectionsList::partActions(int index) const
{
    return list()->lineAtIndex(index) ? QStringList{QAccessibleActionInterface::pressAction()} : QStringList();
}

void FWMAccessibleConnectionsList::performPartAction(int index, const QString&)
{
    // As a plain click on the line: it alone is selected (and scrolled into view).
    list()->selectLineWithIndex(index, 0);
}
