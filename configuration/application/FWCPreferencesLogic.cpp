#include "FWCPreferencesLogic.h"

#include "QVAutoresizing.h"
#include "QVLocalizedString.h"

#include "appkit/View.h"
#include "foundation/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kPreferencesLogicTable = QStringLiteral("Preferences");

// The empty strip between a view's bottom edge and the lowest bottom edge of its visible subviews, in the
// view's coordinates (0 when it has no visible subview).
double emptyStripBelowSubviews(const NS::View& view)
{
    const double height = view.bounds().size.height;
    bool any = false;
    double strip = std::numeric_limits<double>::max();
    for (const auto& sub : view.subviews()) {
        if (!sub || sub->isHidden())
            continue;
        const NS::Rect f = sub->frame();
        // A box's empty strip does not count as content: its bottom edge moves up by it.
        const double raise = dynamic_cast<const QVAutoresizingBox*>(sub.get()) ? emptyStripBelowSubviews(*sub) : 0;
        const double below = view.isFlipped() ? height - (f.origin.y + f.size.height) + raise : f.origin.y + raise;
        strip = std::min(strip, below);
        any = true;
    }
    // Negative when content reaches below the view's foot (a pane shown smaller than its content).
    return any ? strip : 0.0;
}

} // namespace

int FWCSliderPositionForMaxConnections(qint64 limit)
{
    for (int i = 0; i < int(FWCMaxConnectionsStops.size()); ++i) {
        if (FWCMaxConnectionsStops[size_t(i)] == limit)
            return i;
    }
    if (limit < 0)
        return 0;
    int best = 0;
    double bestDistance = std::numeric_limits<double>::max();
    for (int i = 0; i < 7; ++i) {
        const double stop = double(FWCMaxConnectionsStops[size_t(i)]);
        const double distance = std::fabs(double(limit) - stop) / (double(limit) + stop);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

qint64 FWCMaxConnectionsForSliderValue(double value)
{
    if (std::isnan(value))
        value = 0;
    const double position = std::clamp(std::round(value), 0.0, 7.0);
    return FWCMaxConnectionsStops[size_t(position)];
}

QString FWCMaxConnectionsText(qint64 limit, const QLocale& locale)
{
    if (limit == 0)
        return QVLocalizedStringFromTable(QStringLiteral("No limit"), kPreferencesLogicTable);
    QLocale grouped = locale;
    grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
    return NS::format(QVLocalizedStringFromTable(QStringLiteral("%@ connections"), kPreferencesLogicTable), grouped.toString(limit));
}

bool FWCPreferencesShowsLockButton(const QString& pane, bool allowPreferencesEditing)
{
    if (pane == FWCPreferencesMonitorPane || pane == FWCPreferencesUpdatePane)
        return false;
    if (pane == FWCPreferencesSecurityPane)
        return true;
    return !allowPreferencesEditing;
}

double FWCPreferencesPaneContentHeight(const NS::View& pane)
{
    return pane.bounds().size.height - emptyStripBelowSubviews(pane);
}

double FWCPreferencesContentHeight(double paneContentHeight, double fixedPart, bool lockShown)
{
    return paneContentHeight + fixedPart + 26 + (lockShown ? 34 : 0);
}

bool FWCMonitorCannotBeOpened(bool monitorEnabled, bool showStatusItem, bool hotKeyEnabled)
{
    return monitorEnabled && !showStatusItem && !hotKeyEnabled;
}

bool FWCCanChangeStatusItemEnabledState(bool silentModeEnabled, qint64 silentModeAction)
{
    return !(silentModeEnabled && silentModeAction == 2);
}
