#pragma once
// What the connection inspector says, without its panel: the header (process name and direction, server)
// and the text of its three sections "Process", "Server" and "Connection Statistics" for the displayed
// summary, each section a keyed text whose lines are blocks, so that a rebuild replaces only the lines that
// changed. Search tokens (host, IP address, port and protocol) are rollover tokens cached by their search
// text and dropped when a rebuild no longer asks for them.
//
// It observes the displayed summary, its address group and its process group; a burst of model changes
// causes one rebuild half a second after the first of them, at the end of that run-loop pass. The activity
// lines can be refreshed alone (the panel does so every second) and switch to absolute dates while the
// Option key is held. Main thread only; made with NS::make (its delayed calls hold it weakly).

#include "FWMConnctionInspectorData.h"
#include "FWMKeyedAttributedString.h"
#include "FWMModelObject.h"

#include "foundation/Date.h"

#include <QImage>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class FWMConnection;
class FWMDNSAddress;
class FWMDNSGroup;
class FWMProcessGroup;
class FWMSummaryConnection;
class QVDateFormatter;
class QVRolloverToken;

namespace NS {
class Timer;
class View;
}

class FWMConnectionInspectorContent : public FWMModelObject {
    NS_OBJECT(FWMConnectionInspectorContent, FWMModelObject)
public:
    FWMConnectionInspectorContent();
    ~FWMConnectionInspectorContent() override;

    static inline const QString ProcessSection = QStringLiteral("Process");
    static inline const QString ServerSection = QStringLiteral("Server");
    static inline const QString StatisticsSection = QStringLiteral("Connection Statistics");
    static QStringList sectionTitles();           // in display order
    static QStringList blocksOfSection(const QString& title);

    // The value column: 90 points for the German localization, 80 otherwise.
    static double tabColumnX();
    static QVariantMap plainAttributes();
    static QVariantMap labelAttributes();
    static QVariantMap valueAttributes();
    static constexpr uint64_t OptionKeyMask = 0x80000;

    FWMKeyedAttributedString* sectionText(const QString& title) const;
    // The view a section's tokens are attached to (the section's details text view); none when headless.
    void setTokenView(const QString& title, NS::View* view) { m_tokenViews[title] = view; }

    // The header data the panel's header views observe; a rebuild sets its texts only when they change.
    const NS::Ref<FWMConnctionInspectorData>& data() const { return m_data; }
    QString headerAppName() const { return m_headerAppName; }
    QString headerDetails() const { return m_headerDetails; }
    // The icon of one process group (the panel takes it from the group's application); none by default.
    void setProcessGroupIconProvider(std::function<QImage(FWMProcessGroup*)> provider) { m_iconProvider = std::move(provider); }

    const NS::Ref<FWMSummaryConnection>& displaySummary() const { return m_displaySummary; }
    // Nothing when unchanged; nil shows a new empty summary. Observes the new one and rebuilds.
    void setDisplaySummary(const NS::Ref<FWMSummaryConnection>& summary);

    // Rebuilds every text; answers whether a section text changed (the panel then lays itself out again).
    bool updateData();
    // Rewrites the two activity lines; answers whether the text changed.
    bool updateLastActivity();
    // The modifier flags of the last flags-changed event; a change rewrites the activity lines.
    bool setModifierFlags(uint64_t flags);
    uint64_t modifierFlags() const { return m_currentModifierFlags; }

    // While the panel is visible, a one-second timer started by a rebuild rewrites the activity lines; it
    // stops at its first tick after the panel was hidden, and the next rebuild while visible starts it again.
    void setPanelVisible(bool visible) { m_panelVisible = visible; }
    bool panelVisible() const { return m_panelVisible; }
    bool refreshTimerRunning() const { return m_timerBasedUpdatesStarted; }

    int rebuildCount() const { return m_rebuildCount; }
    bool delayedUpdateScheduled() const { return m_delayedUpdateDataScheduled; }
    // Called after a rebuild caused by model changes.
    void setRebuildHandler(std::function<void(bool sectionsChanged)> handler) { m_rebuildHandler = std::move(handler); }

    // The reverse look-up of an address shown without a name (default: the data source's background look-up).
    void setReverseLookup(std::function<void(const NS::Ref<FWMDNSAddress>&)> lookup) { m_reverseLookup = std::move(lookup); }

    NS::Ref<QVRolloverToken> cachedToken(const QString& key) const { return m_tokenCache.value(key); }
    QStringList cachedTokenKeys() const { return m_tokenCache.keys(); }

    void fwmObservedObject(FWMModelObject* object, const void* change) override;

    // A 64 x 64 image of the icons of several processes: the first four in a 2 x 2 grid when there are four
    // or more, otherwise each drawn over the whole square on top of the previous ones.
    static QImage iconForProcessGroups(const QList<QImage>& icons);

    // The age of a date as the activity lines write it: a duration under 48 hours, otherwise a short date.
    static QString humanReadableDate(const NS::Date& date, const std::optional<NS::Date>& snapshotDate);

private:
    void observeSummary(bool observe);
    void updateDataFromRunloop();
    void rescheduleUpdateTimer();
    void updateTimerFired();
    void updateHeaderInformation();
    bool updateGeneralInformation();
    bool updateServerInformation();
    bool updateConnectionStatistics();
    void appendActivityLine(const QString& label, const std::optional<NS::Date>& date);
    bool respectsPrivacy() const;
    NS::Ref<QVRolloverToken> tokenWithKey(const QString& key, const QString& section);
    void appendLabel(const QString& key);
    void appendValue(const QString& text);
    void appendToken(const QString& key, const QString& text, const QString& section);
    void replaceFromScratch(const QString& section, const QString& block);
    void replaceWithNote(const QString& section, const QString& block, const QString& text, double fontSize);

    NS::Ref<FWMConnctionInspectorData> m_data;
    std::function<QImage(FWMProcessGroup*)> m_iconProvider;
    QMap<QString, NS::Ref<FWMKeyedAttributedString>> m_contentCache;
    QMap<QString, NS::View*> m_tokenViews;
    NS::Ref<FWMSummaryConnection> m_displaySummary;
    NS::Ref<FWMDNSGroup> m_observedAddressGroup;
    NS::Ref<FWMProcessGroup> m_observedProcessGroup;
    QString m_headerAppName = QStringLiteral("not yet set");
    QString m_headerDetails = QStringLiteral("not yet set");
    QMap<QString, NS::Ref<QVRolloverToken>> m_tokenCache;
    QSet<QString> m_unusedTokens;
    NS::Ref<QVDateFormatter> m_dateFormatter;
    NS::Ref<NS::MutableAttributedString> m_scratch;
    uint64_t m_currentModifierFlags = 0;
    NS::Ref<NS::Timer> m_updateTimer;
    bool m_panelVisible = false;
    bool m_timerBasedUpdatesStarted = false;
    bool m_delayedUpdateDataScheduled = false;
    bool m_dataUpdateFromRunloopIsScheduled = false;
    int m_rebuildCount = 0;
    std::function<void(bool)> m_rebuildHandler;
    std::function<void(const NS::Ref<FWMDNSAddress>&)> m_reverseLookup;
};
