#pragma once
// Controls that adapt their width when their texts change (on localization or when code sets a title), so a
// translated text is never cut. Only the growth of the text is added: a view keeps the extra width it had
// beyond its fitted size; heights never change.
//
// - QVAutoresizingButton and QVAutoresizingPopUpButton size themselves to their localized texts and keep
//   their left edge, their right edge (mask bit ViewMinXMargin) or their centre (bits ViewMinXMargin and
//   ViewMaxXMargin) in place.
// - QVDynamicAutoresizingButton is titled by code: localizing leaves it alone, setTitle resizes it (inside a
//   QVAutoresizingBox, the whole row is laid out again).
// - QVAutoresizingBox lays its row of subviews out again: left-anchored views move right by the growth of the
//   views to their left, right-anchored views (ViewMinXMargin) move left by the growth of the views to their
//   right, and views of flexible width (ViewWidthSizable) absorb the growth of both sides without being
//   sized to fit. Views that cannot size themselves to fit are localized but neither resized nor moved.

#include "QVNibLocalization.h"

#include "appkit/Button.h"
#include "appkit/Nib.h"
#include "appkit/PopUpButton.h"

#include <functional>

// Sizes a view to fit its content; false (nothing changed) for a view that cannot.
bool QVSizeToFit(NS::View& view);

// The button's current frame as `initial` and its fitted frame as `optimal` (the button is left fitted).
void QVButtonGetInitialFrame(NS::Button& button, NS::Rect* initial, NS::Rect* optimal);
// Fits the button to its new content, keeping the extra width it had and the edge its mask anchors.
void QVButtonAutoresize(NS::Button& button, const NS::Rect& initial, const NS::Rect& optimal);
// Localizes the button at the control level (subviews, tool tip, cell) and autoresizes it.
void QVButtonLocalizeAndAutoresize(NS::Button& button, const QString& table, const NS::Ref<NS::Bundle>& bundle);

class QVAutoresizingButton : public NS::Button, public QVLocalizing {
    NS_OBJECT(QVAutoresizingButton, NS::Button)
public:
    using NS::Button::Button;
    void localizeWithTable(const QString& table, const NS::Ref<NS::Bundle>& bundle) override;
    void setTitleAndAutoresize(const QString& title);
};

class QVAutoresizingPopUpButton : public NS::PopUpButton, public QVLocalizing {
    NS_OBJECT(QVAutoresizingPopUpButton, NS::PopUpButton)
public:
    using NS::PopUpButton::PopUpButton;
    // The cell and its menu items are localized; the content-values placeholders are not.
    void localizeWithTable(const QString& table, const NS::Ref<NS::Bundle>& bundle) override;
};

class QVDynamicAutoresizingButton : public QVAutoresizingButton, public NS::NibAwaking {
    NS_OBJECT(QVDynamicAutoresizingButton, QVAutoresizingButton)
public:
    using QVAutoresizingButton::QVAutoresizingButton;
    // Loaded from an interface file, the button keeps the file's geometry: the loader's title is restored
    // state, taken without re-layout, until the button awakes.
    void awakeFromNib() override;
    void localizeWithTable(const QString& table, const NS::Ref<NS::Bundle>& bundle) override;
    // Sets the title and re-lays out the row it sits in (or the button alone) once; the nested title change
    // takes the plain path. Every route to the title comes here (bindings, KVC, a plain button pointer).
    void setTitle(const QString& title) override;

private:
    bool m_settingTitle = false;
    bool m_restoring = false;
};

class QVAutoresizingBox : public NS::View, public QVLocalizing {
    NS_OBJECT(QVAutoresizingBox, NS::View)
public:
    using NS::View::View;
    // Localizes every subview and lays the row out again; the box's own tool tip is left alone.
    void localizeWithTable(const QString& table, const NS::Ref<NS::Bundle>& bundle) override;
    // Sets the button's title and lays the row out again.
    void setTitleOfButton(const QString& title, NS::Button& button);
    // Changes each subview with `transform` and lays the row out again.
    void transformAndAutoresizeSubviews(const std::function<void(NS::View&)>& transform);
};
