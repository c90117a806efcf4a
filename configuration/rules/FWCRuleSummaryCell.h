#pragma once
// The summary column of the rules table: in front of the rule's summary, its action icon, whether it is
// covered or covering, an incoming arrow and, at the right end, the protected sign and the profile badge
// (a colour label with the profile's name). The represented object is the row's FWCRule.
//
// Where everything goes is computed first (FWCRuleSummaryLayout), then drawn, so that the geometry and the
// badge's colours can be read without drawing.

#include "appkit/Geometry.h"
#include "appkit/TextFieldCell.h"

#include <QList>
#include <QString>

namespace NS {
class Color;
class Image;
} // namespace NS
class FWCRule;

struct FWCRuleSummaryLayout {
    struct Icon {
        QString name;             // the image's name ("action" for the rule's action icon)
        NS::Ref<NS::Image> image; // as drawn (dimmed where the rule is shown dimmed)
        NS::Rect rect;
    };
    QList<Icon> icons;
    bool hasBadge = false;
    QString badgeText;
    NS::Rect badgeRect{};
    NS::Ref<NS::Color> badgeBackground, badgeBorder;
    NS::Rect textRect{};
};

class FWCRuleSummaryCell : public NS::TextFieldCell {
    NS_OBJECT(FWCRuleSummaryCell, NS::TextFieldCell)
public:
    FWCRuleSummaryCell() = default;
    explicit FWCRuleSummaryCell(const QString& text) : NS::TextFieldCell(text) {}

    bool drawsProfileBadge() const { return m_drawsProfileBadge; }
    void setDrawsProfileBadge(bool on) { m_drawsProfileBadge = on; }
    NS::Ref<FWCRule> rule() const;

    // The badge's colours on a selection colour: lighter inside, darker at the border.
    static void badgeColors(const NS::Ref<NS::Color>& selectionColor, bool highlighted, NS::Ref<NS::Color>* background,
                            NS::Ref<NS::Color>* border);
    // The selection colour: the table's emphasized or secondary colour.
    NS::Ref<NS::Color> selectionColor() const;
    FWCRuleSummaryLayout layoutForFrame(const NS::Rect& cellFrame) const;
    void drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<FWCRuleSummaryCell>(*this); }

private:
    bool m_drawsProfileBadge = false;
};
