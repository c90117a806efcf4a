#include "FWMImageNames.h"

#include "FWMTitlebarLayout.h"

QStringList FWMImageNames()
{
    QStringList names{QStringLiteral("FWMSnapshotIndicator"),      QStringLiteral("FWMSnapshotIndicatorDark"),
                      QStringLiteral("HUDWindowCloseButton"),      QStringLiteral("HUDWindowCloseButtonPressed"),
                      QStringLiteral("HUDWindowMenuButton"),       QStringLiteral("HUDWindowMenuButtonPressed"),
                      QStringLiteral("DocumentIcon"),              QStringLiteral("graphShowButtonPressed"),
                      QStringLiteral("graphHideButtonPressed"),    QStringLiteral("arrowIncoming"),
                      QStringLiteral("UserIcon"),                  QStringLiteral("TrafficCaptureRecordingIcon"),
                      QStringLiteral("magnifier")};
    // The state-dependent names come from the layout that picks them.
    for (const bool key : {true, false})
        for (const bool on : {true, false}) {
            const auto pin = FWMTitlebarLayout::pinButtonImages(key, on);
            const auto tools = FWMTitlebarLayout::toolBarImages(key, on);
            names << pin.normal << pin.pressed << tools.info << tools.settings << tools.graph;
        }
    // The traffic graph's action button and the backgrounds of its statistics.
    names << QStringLiteral("TrafficViewActionButton") << QStringLiteral("TrafficViewActionButtonAlt")
          << QStringLiteral("trafficDetailLeftBack") << QStringLiteral("trafficDetailRightBack")
          << QStringLiteral("trafficDurationBack") << QStringLiteral("grainedOverlayTop")
          << QStringLiteral("grainedOverlayBottom");
    names.removeDuplicates();
    names.sort();
    return names;
}
