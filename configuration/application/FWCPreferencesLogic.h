#pragma once
// The decisions of the preferences window that do not need the window: the connection-limit slider's eight
// stops, the text under it, which panes show the lock, how tall a pane's content is, and the warnings a
// choice of settings calls for.

#include <QLocale>
#include <QString>
#include <array>

namespace NS {
class View;
}

// The preferences window's panes (tab and toolbar identifiers).
inline const QString FWCPreferencesGeneralPane = QStringLiteral("general");
inline const QString FWCPreferencesMonitorPane = QStringLiteral("monitor");
inline const QString FWCPreferencesUpdatePane = QStringLiteral("update");
inline const QString FWCPreferencesSecurityPane = QStringLiteral("security");
inline const QString FWCPreferencesProfileSwitchingPane = QStringLiteral("profileswitching");

// The connection limits of the slider's positions 0 to 7; the last, 0, is "no limit".
inline constexpr std::array<qint64, 8> FWCMaxConnectionsStops = {1000, 2000, 5000, 10000, 20000, 50000, 100000, 0};

// The slider position of a limit: the stop that equals it, else the closest of positions 0 to 6 by relative
// distance |limit - stop| / (limit + stop) (the lower position on a tie). A negative limit (bad stored value)
// takes the tightest stop.
int FWCSliderPositionForMaxConnections(qint64 limit);
// The limit of a slider value: rounded to the nearest position, clamped to 0...7 (not-a-number: 0).
qint64 FWCMaxConnectionsForSliderValue(double value);
// "No limit" for 0, else "%@ connections" with the limit grouped as the locale writes numbers.
QString FWCMaxConnectionsText(qint64 limit, const QLocale& locale = QLocale());

// Whether the lock shows on a pane: never on "monitor" and "update", always on "security", and elsewhere
// exactly when the preferences are not open for editing without it.
bool FWCPreferencesShowsLockButton(const QString& pane, bool allowPreferencesEditing);

// The height a pane's content needs: its height less the empty strip below its lowest visible subview. A
// QVAutoresizingBox counts with its bottom raised by the empty strip its own visible subviews leave; a pane
// without visible subviews needs its whole height.
double FWCPreferencesPaneContentHeight(const NS::View& pane);
// The window's content height for a pane: the pane's content, the part around the tab view, a 26-point margin
// and 34 points for the lock when it shows.
double FWCPreferencesContentHeight(double paneContentHeight, double fixedPart, bool lockShown);

// The monitor cannot be opened: it is on while both the menu bar item and its shortcut are off.
bool FWCMonitorCannotBeOpened(bool monitorEnabled, bool showStatusItem, bool hotKeyEnabled);
// The status item may be switched off unless silent mode is on and denies (action 2).
bool FWCCanChangeStatusItemEnabledState(bool silentModeEnabled, qint64 silentModeAction);
