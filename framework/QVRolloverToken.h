#pragma once
// A rollover token: a word or phrase of a text view that highlights under the mouse and reports clicks, like
// a small button. The token's text carries it under QVRolloverTokenAttributeName in a QVRolloverTextStorage;
// the layout manager's token pass measures its segments (one per line fragment) whenever its glyphs
// are drawn; the container view of the view it is attached to tracks the mouse over those segments, draws the
// highlight with the token's cell class and sends clicks to the action delegate.
//
// A token is registered with exactly one container view from creation until it is destroyed or moved; the
// container holds it weakly, so the token lives as long as its creator (or the text's attribute runs) keep it.

#include "QVRolloverTokenSegmentData.h"

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <QString>

namespace NS {
class Event;
class Image;
class LayoutManager;
class View;
} // namespace NS

class QVRolloverToken;
class QVRolloverTokenContainerView;

// The action delegate of a token (not retained by it).
class QVRolloverDelegate {
public:
    virtual ~QVRolloverDelegate() = default;
    // The user clicked the highlighted token; `view` is the text view (the container view's superview).
    virtual void mouseClicked(const NS::Ref<NS::Event>& event, QVRolloverToken* token,
                              const NS::Ref<QVRolloverTokenSegmentData>& segment, NS::View* view) = 0;
    // Whether the token may highlight (and so become clickable) when the mouse is over it.
    virtual bool shouldHighlightToken(QVRolloverToken* token, QVRolloverTokenContainerView* view) = 0;
};

class QVRolloverToken : public NS::Object {
    NS_OBJECT(QVRolloverToken, NS::Object)
public:
    // A token keyed `key`, registered with the container view of `view` (made when the view has none), drawn
    // with QVRolloverTokenCell. A nil view gives a token without container (it joins one with moveTokenToView).
    static NS::Ref<QVRolloverToken> tokenWithKey(const QString& key, NS::View* view);
    explicit QVRolloverToken(const QString& key = QString());
    ~QVRolloverToken() override;

    QString tokenID() const { return m_tokenID; }

    // The cell class (QVRolloverTokenCell or a subclass) that draws the token; a new class is announced to
    // the container, which makes a cell of that class when it has none.
    const NS::ClassInfo* tokenViewClass() const { return m_tokenViewClass; }
    void setTokenViewClass(const NS::ClassInfo* cls);

    // The segments of the last measurement. The same list again changes nothing; otherwise the container
    // stops tracking the old segments and tracks the new ones.
    QVRolloverTokenSegments segments() const { return m_segments; }
    void setSegments(const QVRolloverTokenSegments& segments);

    // The layout manager that last measured the token (retained). Its delegate becomes the token's container
    // view, which gives a hovered token its cell's text attributes; the previous one loses its delegate.
    NS::Ref<NS::LayoutManager> layoutManager() const { return m_layoutManager; }
    void setLayoutManager(const NS::Ref<NS::LayoutManager>& manager);

    NS::Ref<QVRolloverDelegate> actionDelegate() const { return m_actionDelegate.lock(); }
    void setActionDelegate(const NS::Ref<QVRolloverDelegate>& d) { m_actionDelegate = d; }
    NS::ObjectRef representedObject() const { return m_representedObject; }
    void setRepresentedObject(const NS::ObjectRef& object) { m_representedObject = object; }

    NS::Ref<QVRolloverTokenContainerView> nonRetainedTokenContainerView() const { return m_container.lock(); }

    // Moves the token to the container view of `view` (nothing when it is there already). The segments stay
    // behind: the new container learns them at the next drawing of the token's text.
    void moveTokenToView(NS::View* view);

    // The segment as the token's cell draws it when highlighted, in an image of the segment's hover area.
    NS::Ref<NS::Image> imageForSegment(const QVRolloverTokenSegmentData& segment) const;

private:
    void attachToView(NS::View* view);

    QString m_tokenID;
    NS::Ref<NS::LayoutManager> m_layoutManager;
    QVRolloverTokenSegments m_segments;
    const NS::ClassInfo* m_tokenViewClass = nullptr;
    NS::Weak<QVRolloverDelegate> m_actionDelegate;
    NS::Weak<QVRolloverTokenContainerView> m_container;
    NS::ObjectRef m_representedObject;
};
