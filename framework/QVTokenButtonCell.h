#pragma once
// A button cell (typically a radio button of a matrix) whose title may hold simple tags: each tagged word
// ("Allow <host>example.com</host>") becomes a rollover token keyed by the tag name, which highlights under
// the mouse and reports clicks to the cell's delegate. The cell lays out and draws its title with its own
// text system over a QVRolloverTextStorage, so drawing measures the tokens in the control view's coordinates.
//
// Setting a title brings the tokens in line with it: a token whose tag is still there is reused, new tags get
// new tokens, tokens of tags that went are dropped. A missing or empty title changes nothing.

#include "QVRolloverToken.h"
#include "QVRolloverTextStorage.h"

#include "appkit/ButtonCell.h"
#include "appkit/LayoutManager.h"
#include "appkit/Nib.h"
#include "appkit/TextContainer.h"

#include <vector>

class QVTokenButtonCell : public NS::ButtonCell, public NS::NibAwaking {
    NS_OBJECT(QVTokenButtonCell, NS::ButtonCell)
public:
    QVTokenButtonCell() = default;
    explicit QVTokenButtonCell(const QString& title);
    QVTokenButtonCell(const QVTokenButtonCell& other);
    ~QVTokenButtonCell() override;

    // The title in the system font of 13 points with the default paragraph style (nil: empty).
    void setTitle(const QString& title) override;
    void setStringValue(const QString& s) override { setTitle(s); }
    void setAttributedTitle(const NS::AttributedString& title) override;
    void setAttributedStringValue(const NS::AttributedString& title) { setAttributedTitle(title); }
    // Tags typed into the nib's title become tokens.
    void awakeFromNib() override;

    // Draws the cell's own storage (the title argument is not used); answers the frame.
    NS::Rect drawTitle(const QString& title, const NS::Rect& frame, NS::View* controlView) override;

    std::vector<NS::Ref<QVRolloverToken>> tokens() const { return m_tokens; }
    NS::Ref<QVRolloverDelegate> delegate() const { return m_delegate.lock(); }
    // Given to the tokens at the next setAttributedTitle.
    void setDelegate(const NS::Ref<QVRolloverDelegate>& d) { m_delegate = d; }
    // Given to tokens made afterwards (QVRolloverTokenCell when none was set).
    const NS::ClassInfo* tokenViewClass() const { return m_tokenViewClass; }
    void setTokenViewClass(const NS::ClassInfo* cls) { m_tokenViewClass = cls; }

    NS::Ref<QVRolloverTextStorage> storage() const { return m_storage; }
    NS::Ref<NS::LayoutManager> layoutManager() const { return m_manager; }
    NS::Ref<NS::TextContainer> textContainer() const { return m_container; }

    NS::ObjectRef copy() const override;

private:
    NS::Ref<NS::MutableAttributedString> createTokensAndRangesForString(const NS::AttributedString* string);
    void createTextSystem();

    std::vector<NS::Ref<QVRolloverToken>> m_tokens;
    NS::Ref<NS::LayoutManager> m_manager;
    NS::Ref<NS::TextContainer> m_container;
    NS::Ref<QVRolloverTextStorage> m_storage;
    NS::View* m_oldControlView = nullptr;
    NS::Point m_drawPointOffset = NS::ZeroPoint;
    NS::Rect m_oldTextRect = NS::ZeroRect;
    const NS::ClassInfo* m_tokenViewClass = nullptr;
    NS::Weak<QVRolloverDelegate> m_delegate;
};
