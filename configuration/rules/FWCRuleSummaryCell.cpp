#include "FWCRuleSummaryCell.h"

#include "FWCRule.h"

#include "QVColorLabelCell.h"
#include "QVImageExtensions.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/StringDrawing.h"
#include "foundation/AttributedString.h"
#include "foundation/Set.h"

#include <cmath>

NS_DEFINE_CLASS(FWCRuleSummaryCell, 0)

namespace {

bool emphasized(const NS::Cell& cell) { return cell.backgroundStyle() == NS::BackgroundStyle::Dark; }
bool notEmpty(const NS::Ref<NS::Set>& set) { return set && set->count() > 0; }

} // namespace

NS::Ref<FWCRule> FWCRuleSummaryCell::rule() const
{
    return std::dynamic_pointer_cast<FWCRule>(representedObject().value<NS::ObjectRef>());
}

NS::Ref<NS::Color> FWCRuleSummaryCell::selectionColor() const
{
    return emphasized(*this) ? NS::Color::alternateSelectedControlColor() : NS::Color::secondarySelectedControlColor();
}

void FWCRuleSummaryCell::badgeColors(const NS::Ref<NS::Color>& selection, bool highlighted, NS::Ref<NS::Color>* background,
                                     NS::Ref<NS::Color>* border)
{
    if (selection->isEqual(NS::Color::alternateSelectedControlColor().get())) {
        *background = selection->highlightWithLevel(highlighted ? 0.9 : 0.6);
        *border = selection->shadowWithLevel(0.2);
    } else {
        *background = selection->highlightWithLevel(0.6);
        *border = selection->shadowWithLevel(0.1);
    }
}

FWCRuleSummaryLayout FWCRuleSummaryCell::layoutForFrame(const NS::Rect& cellFrame) const
{
    FWCRuleSummaryLayout layout;
    double x = cellFrame.origin.x, w = cellFrame.size.width;
    const double y = cellFrame.origin.y, h = cellFrame.size.height;
    const auto r = rule();
    const bool emph = emphasized(*this);
    const auto centred = [&](const NS::Ref<NS::Image>& image, double cx) {
        const NS::Size s = image->size();
        return NS::Rect{{cx - s.width / 2, y + h / 2 - s.height / 2}, s};
    };
    const bool dim = r && !emph && r->shouldBeShownDimmedInRuleList();
    const auto dimmed = [&](const NS::Ref<NS::Image>& image) { return dim ? QVImageDimmedWithAlpha(*image, 0.3) : image; };
    if (r) {
        if (const auto action = emph ? r->highlightedActionIcon() : r->actionIcon()) {
            layout.icons << FWCRuleSummaryLayout::Icon{QStringLiteral("action"), action, centred(action, x + 8)};
            x += 18, w -= 20;
        }
        const QString coverName = notEmpty(r->coveredByRules()) ? QStringLiteral("CoveredRule")
                                  : notEmpty(r->coveringRules()) ? QStringLiteral("CoveringRule")
                                                                 : QString();
        if (!coverName.isNull())
            if (const auto image = NS::Image::imageNamed(coverName)) {
                layout.icons << FWCRuleSummaryLayout::Icon{coverName, image, centred(image, x + 8)};
                x += image->size().width + 4, w -= image->size().width + 4;
            }
        if (r->direction() == FWCRuleDirectionIncoming) {
            const QString name = emph ? QStringLiteral("IncomingArrowH") : QStringLiteral("IncomingArrow");
            if (const auto image = NS::Image::imageNamed(name)) {
                layout.icons << FWCRuleSummaryLayout::Icon{name, dimmed(image), centred(image, x + 9)};
                x += image->size().width + 4, w -= image->size().width + 4;
            }
        }
        if (r->isProtected()) {
            const QString name = emph ? QStringLiteral("ProtectedRuleH") : QStringLiteral("ProtectedRule");
            if (const auto image = NS::Image::imageNamed(name)) {
                const NS::Size s = image->size();
                layout.icons << FWCRuleSummaryLayout::Icon{
                    name, dimmed(image), NS::Rect{{x + w - 1 - s.width, std::floor(y + h / 2 - s.height / 2)}, s}};
                w -= s.width;
            }
        }
        if (m_drawsProfileBadge && r->profile()) {
            layout.hasBadge = true;
            layout.badgeText = r->profile()->name();
            badgeColors(selectionColor(), isHighlighted(), &layout.badgeBackground, &layout.badgeBorder);
            QVColorLabelCell badge(layout.badgeText);
            badge.setFont(NS::Font::systemFontOfSize(font()->pointSize() - 1));
            const double b = badge.cellSize().width;
            layout.badgeRect = NS::Rect{{x + w - b - 6, y + 2.5}, {b, h - 5}};
            w -= b + 4;
        }
    }
    layout.textRect = NS::Rect{{x, y + 3}, {w - 10, h - 3}};
    return layout;
}

void FWCRuleSummaryCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    const FWCRuleSummaryLayout layout = layoutForFrame(cellFrame);
    for (const auto& icon : layout.icons)
        icon.image->drawInRect(icon.rect, NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0, true);
    if (layout.hasBadge) {
        QVColorLabelCell badge(layout.badgeText);
        badge.setFont(NS::Font::systemFontOfSize(font()->pointSize() - 1));
        badge.setTextColor(NS::Color::controlTextColor());
        badge.setBackgroundColor(layout.badgeBackground);
        badge.setBorderColor(layout.badgeBorder);
        badge.drawWithFrame(layout.badgeRect, controlView);
    }
    if (emphasized(*this)) {
        // Text on the emphasized selection reads in the control text colour.
        setTextColor(NS::Color::controlTextColor());
        const auto text = std::dynamic_pointer_cast<NS::AttributedString>(objectValue().value<NS::ObjectRef>());
        if (text && text->length() > 0) {
            auto copy = NS::make<NS::MutableAttributedString>(*text);
            copy->addAttribute(NS::ForegroundColorAttributeName,
                               QVariant::fromValue(std::static_pointer_cast<NS::Object>(NS::Color::controlTextColor())),
                               NS::Range{0, copy->length()});
            setObjectValue(QVariant::fromValue(std::static_pointer_cast<NS::Object>(copy)));
        }
    }
    const bool drew = drawsBackground();
    setDrawsBackground(false);
    NS::TextFieldCell::drawInteriorWithFrame(layout.textRect, controlView);
    setDrawsBackground(drew);
}
