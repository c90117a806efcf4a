#pragma once
// The invisible overlay that owns the hover behaviour of the rollover tokens of one view. It lies over the
// whole view, above its other subviews, indexes the tokens' segments in horizontal bands of 60 points, decides
// which token is under the pointer (told by QVRolloverTokenContainerViewManager on every pointer move), draws
// that token's highlight, gives its layout manager the cell's hover text attributes, and turns a click on the
// highlighted token into a message to the token's action delegate. Every other click goes on to the view below.
//
// A token becomes highlighted when the pointer enters its text rectangle (and its delegate allows it) and
// stays so until the pointer leaves its hover rectangle (the cell's viewRectForTextRect).
//
// Tables hold tokens weakly (a token leaves its container when it is destroyed). Make one with
// QVRolloverTokenExtensions::rolloverTokenContainerView(view), or make<...>(frame); the default constructor
// raises "InvalidInitalizierCalled".

#include "QVRolloverTokenSegmentData.h"

#include "appkit/LayoutManager.h"
#include "appkit/View.h"

#include <QHash>
#include <map>
#include <utility>
#include <vector>

class QVRolloverToken;
class QVRolloverTokenCell;

class QVRolloverTokenContainerView : public NS::View, public NS::LayoutManagerDelegate {
    NS_OBJECT(QVRolloverTokenContainerView, NS::View)
public:
    QVRolloverTokenContainerView();
    explicit QVRolloverTokenContainerView(const NS::Rect& frame);
    ~QVRolloverTokenContainerView() override;

    bool isFlipped() const override { return true; }
    // A new size (also by autoresizing) rebuilds the bands; a move does not.
    void setFrame(const NS::Rect& frame) override;

    // --- tokens ---
    void addToken(QVRolloverToken* token);
    void removeToken(QVRolloverToken* token);
    void didUpdateTokenCellClass(QVRolloverToken* token);
    virtual void willUpdateSegments(QVRolloverToken* token);
    virtual void didUpdateSegments(QVRolloverToken* token);
    NS::Ref<QVRolloverTokenCell> cellForToken(const QVRolloverToken* token) const;
    // The registered tokens that are alive, in registration order.
    std::vector<NS::Ref<QVRolloverToken>> tokens() const;
    // The tokens with a segment in band `band` (for inspection).
    std::vector<NS::Ref<QVRolloverToken>> tokensInBand(quint64 band) const;
    NS::Ref<QVRolloverToken> hoveredToken() const;

    // A segment's hover rectangle (hovered) or text rectangle, in screen coordinates.
    NS::Rect screenRectForSegement(const QVRolloverTokenSegmentData& segment, const QVRolloverToken& token,
                                   bool hovered) const;

    // --- pointer (sent by the manager) ---
    void mouseMovedInisdeView();
    void mouseHasExitedView();
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void drawRect(const NS::Rect& dirtyRect) override;

    // Layout-manager delegate: the hovered token's characters are drawn with its cell's text attributes.
    std::optional<QVariantMap> shouldUseTemporaryAttributes(NS::LayoutManager* manager, const QVariantMap& attrs,
                                                            bool toScreen, quint64 charIndex,
                                                            NS::Range* effectiveCharRange) override;

    unsigned long maxTokenHeight() const { return m_maxTokenHeight; }
    unsigned long bucketHeight() const { return m_bucketHeight; }

private:
    using TokenTable = std::vector<std::pair<QVRolloverToken*, NS::Weak<QVRolloverToken>>>;
    enum class HitForm { Hover, Text };
    void setUp();
    void addTokenSegementsForTracking(QVRolloverToken* token);
    void removeTokenSegementsForTracking(QVRolloverToken* token);
    void initBucketStorage(bool force);
    NS::Ref<QVRolloverTokenSegmentData> hitTestToken(const QVRolloverToken* token, const NS::Point& p, HitForm form) const;
    bool isVisibleOnScreen() const;

    TokenTable m_tokenStorage;
    QHash<QString, NS::Ref<QVRolloverTokenCell>> m_tokenClassCellMap;
    QVRolloverToken* m_hovered = nullptr; // not retained; cleared when it leaves
    unsigned long m_maxTokenHeight = 20;
    unsigned long m_bucketHeight = 60;
    bool m_haveBuckets = false;
    std::map<quint64, TokenTable> m_bucketStorage;

    friend class QVRolloverTokenContainerViewManager;
};
