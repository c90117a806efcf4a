#pragma once
// One 20-point line of the connection list: the head line of an application group (icon, name, direction
// arrow, peer, "3 more" / "12 Servers", user and capture icons) or one of its detail lines, with rate meters
// or total bars at the right end. The line is drawn once per content change; its passing states are
// sublayers that fade on a timed curve instead of redraws: white text for 10 s after a disconnect, a red
// flash for 3 s after a blocked attempt, and per direction a meter for 3 s after the last packet.
// Implicit animations are off on the line and on every sublayer.

#include "FWMConnectionLineZones.h"

#include "foundation/Date.h"
#include "quartzcore/Layer.h"

#include <array>
#include <optional>

namespace NS {
class Image;
}

// A layer that hands its contents scale to every sublayer it is given.
class FWMHiDPILayer : public CA::Layer {
    NS_OBJECT(FWMHiDPILayer, CA::Layer)
public:
    void setContentsScaleForTree(double scale);
    void addSublayer(const NS::Ref<CA::Layer>& layer);
};

class FWMConnectionLineLayer : public FWMHiDPILayer, public CA::LayerDelegate {
    NS_OBJECT(FWMConnectionLineLayer, FWMHiDPILayer)
public:
    FWMConnectionLineLayer();
    ~FWMConnectionLineLayer() override;

    static constexpr double lineHeight() { return 20; }
    static QColor backgroundColor();
    // The actions that switch implicit animations off (zPosition, contents, opacity, sublayers, bounds,
    // position, hidden).
    static QMap<QString, NS::Ref<CA::Animation>> noImplicitActions();

    int32_t lineIndex() const { return m_lineIndex; }
    void setLineIndex(int32_t index); // position (0, 1 - 20 x index)
    void setGroupSize(int32_t size, int32_t index);
    int32_t groupSize() const { return m_groupSize; }
    int32_t groupIndex() const { return m_groupIndex; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    int8_t displayMode() const { return m_displayMode; }
    void setDisplayMode(int8_t mode);
    const QString& appName() const { return m_appName; }
    void setAppName(const QString& name);
    const QString& peerName() const { return m_peerName; }
    void setPeerName(const QString& name);
    const NS::Ref<NS::Image>& appIcon() const { return m_appIcon; }
    void setAppIcon(const NS::Ref<NS::Image>& icon);
    void setIsFlatView(bool flat);
    int32_t summaryItemsCount() const { return m_summaryItemsCount; }
    void setSummaryItemsCount(int32_t count);
    bool showTrafficDumpIcon() const { return m_showTrafficDumpIcon; }
    void setShowTrafficDumpIcon(bool show);
    bool showUserIcon() const { return m_showUserIcon; }
    void setShowUserIcon(bool show);
    bool peerCanHighlight() const { return m_peerCanHighlight; }
    void setPeerCanHighlight(bool can);
    bool peerIsHighlighted() const { return m_peerHighlighted; }
    void setPeerHighlighted(bool on);
    bool summaryIsHighlighted() const { return m_summaryHighlighted; }
    void setSummaryHighlighted(bool on);
    int8_t direction() const { return m_direction; }
    void setDirection(int8_t direction);
    bool peerIsBlocked() const { return m_peerBlocked; }
    void setPeerIsBlocked(bool blocked);
    bool summaryIsBlocked() const { return m_summaryBlocked; }
    void setSummaryIsBlocked(bool blocked);
    std::array<float, 2> normalizedTotalAmounts() const { return m_amounts; }
    void setNormalizedTotalAmounts(std::array<float, 2> amounts);

    // Timed states. `referenceDate` is given only for snapshots (no live fades then).
    void setPeerConnected(bool connected, const std::optional<NS::Date>& actionDate,
                          const std::optional<NS::Date>& referenceDate);
    void setSummaryConnected(bool connected, const std::optional<NS::Date>& actionDate,
                             const std::optional<NS::Date>& referenceDate);
    void setLastBlockedDate(const std::optional<NS::Date>& date, const std::optional<NS::Date>& referenceDate);
    void setLastActivityDate(const std::optional<NS::Date>&, const std::optional<NS::Date>&) {}
    void setLastDataPacketDate(const std::optional<NS::Date>& date, const std::optional<NS::Date>& referenceDate,
                               float rate, int direction);

    // 2 in the summary zone, 1 in the peer zone, else 0 (a point in the layer's own space).
    int zoneForRelativePoint(const QPointF& point);
    const FWMConnectionLineZones& zones();
    QString description() const override;

    // The state layers, for tests: nil while the state is not shown.
    CA::Layer* redBackgroundLayer() const { return m_red.get(); }
    CA::Layer* connectedPeerLayer() const { return m_connectedPeer.get(); }
    CA::Layer* connectedSummaryLayer() const { return m_connectedSummary.get(); }
    CA::Layer* trafficLayer(int direction) const { return m_traffic[size_t(direction & 1)].get(); }

    void initWithLayer(const CA::Layer& other) override; // presentation copies draw the same content
    void drawInContext(QPainter& context) override;
    void drawLayer(CA::Layer* layer, QPainter& context) override;

private:
    enum class Drawing { Line, Red, ConnectedPeer, ConnectedSummary };
    void redraw();
    void tileZones();
    // Where the meter of a direction sits (bottom-left corner, in the line's space).
    QPointF meterOrigin(int direction) const;
    void placeStateLayers();
    NS::Ref<CA::Layer> makeSublayer(const QRectF& frame, double z);
    void setConnected(NS::Ref<CA::Layer>& layer, std::optional<NS::Date>& disconnectDate, const QString& key,
                      bool connected, const std::optional<NS::Date>& actionDate,
                      const std::optional<NS::Date>& referenceDate);
    void fade(CA::Layer* layer, const QString& key, double exponent, double endLevel, double start, double duration);
    void fadeEnded(CA::Layer* layer, bool finished);
    void draw(QPainter& p, Drawing part);

    int32_t m_lineIndex = -1;
    int32_t m_groupSize = 1, m_groupIndex = 0;
    bool m_selected = false;
    int8_t m_displayMode = 0;
    QString m_appName, m_peerName;
    NS::Ref<NS::Image> m_appIcon;
    std::optional<NS::Date> m_peerDisconnectDate, m_summaryDisconnectDate;
    bool m_peerBlocked = false, m_summaryBlocked = false;
    bool m_peerCanHighlight = false, m_peerHighlighted = false, m_summaryHighlighted = false;
    int8_t m_direction = 0;
    std::array<float, 2> m_amounts{0, 0};
    int32_t m_summaryItemsCount = 0;
    bool m_showUserIcon = false, m_showTrafficDumpIcon = false, m_isSnapshot = false;
    FWMConnectionLineZones m_zones;
    NS::Ref<CA::Layer> m_red, m_connectedPeer, m_connectedSummary;
    std::array<NS::Ref<CA::Layer>, 2> m_traffic;
    std::array<int, 2> m_trafficBars{-1, -1};
};
