#pragma once
// The views of the connection inspector's panel: one collapsible section (its data, view and view
// controller) with its details text in a scroll view that shows edge shadows while it scrolls, the text
// view without caret that tells of its live resizes, the token look of the inspector, and the panel's
// background and header views. Built in code; main thread only.

#include "FWMDrawnControls.h"

#include "QVRolloverTokenCell.h"

#include "appkit/ScrollView.h"
#include "appkit/TextView.h"
#include "appkit/ViewController.h"
#include "foundation/AttributedString.h"

namespace NS {
class Button;
class TextField;
}
class FWMConnectionInspectorSectionViewController;
class FWMScrollViewShadowView;

inline const QString FWMInspectorTextViewWillLiveResizeNotification = QStringLiteral("FWMInspectorTextViewWillLiveResizeNotification");
inline const QString FWMInspectorTextViewDidLiveResizeNotification = QStringLiteral("FWMInspectorTextViewDidLiveResizeNotification");

// A section's title and details.
class FWMConncetionInspectorSectionData : public NS::Object {
    NS_OBJECT(FWMConncetionInspectorSectionData, NS::Object)
public:
    FWMConncetionInspectorSectionData();
    static NS::Ref<FWMConncetionInspectorSectionData> sectionDataWithTitle(const NS::AttributedString& title);
    NS::Ref<NS::AttributedString> sectionTitle() const { return m_title; }
    void setSectionTitle(const NS::AttributedString& title);
    NS::Ref<NS::AttributedString> sectionDetails() const { return m_details; }
    void setSectionDetails(const NS::AttributedString& details);

private:
    NS::Ref<NS::AttributedString> m_title, m_details;
};

// Told before a section changes its height: `open` is its new state.
class FWMConnectionInspectorSectionDelegate {
public:
    virtual ~FWMConnectionInspectorSectionDelegate() = default;
    virtual void willCollapseSection(bool open, NS::View* section) = 0;
};

// The inspector's texts show no caret, and tell of their live resizes.
class FWMInspectorTextView : public NS::TextView {
    NS_OBJECT(FWMInspectorTextView, NS::TextView)
public:
    FWMInspectorTextView(const NS::Rect& frame, const NS::Ref<NS::TextContainer>& container);
    bool shouldDrawInsertionPoint() const override { return m_shouldDrawInsertionPoint; }
    void setShouldDrawInsertionPoint(bool on) { m_shouldDrawInsertionPoint = on; }
    void viewWillStartLiveResize() override;
    void viewDidEndLiveResize() override;

private:
    bool m_shouldDrawInsertionPoint = false;
};

// Lines and shadows along the top and bottom edges of a scrolling text, lighter while active.
class FWMScrollViewShadowView : public NS::View {
    NS_OBJECT(FWMScrollViewShadowView, NS::View)
public:
    explicit FWMScrollViewShadowView(const NS::Rect& frame);
    void drawRect(const NS::Rect& dirtyRect) override;
    void viewDidMoveToWindow() override { m_redrawer.windowChanged(); }
    NS::View* hitTest(const NS::Point&) override { return nullptr; }

private:
    FWMKeyStateRedrawer m_redrawer{this};
};

class FWMInspectorScrollView : public NS::ScrollView {
    NS_OBJECT(FWMInspectorScrollView, NS::ScrollView)
public:
    explicit FWMInspectorScrollView(const NS::Rect& frame);
    FWMScrollViewShadowView* shadowView() const { return m_shadowView.get(); }
    void viewDidMoveToSuperview() override;
    void setHasVerticalScroller(bool on);
    void setFrame(const NS::Rect& frame) override;

private:
    NS::Ref<FWMScrollViewShadowView> m_shadowView;
};

// The token look of the inspector: an orange plate with a soft shadow.
class FWMInspectorRolloverTokenCell : public QVRolloverTokenCell {
    NS_OBJECT(FWMInspectorRolloverTokenCell, QVRolloverTokenCell)
public:
    std::optional<QVariantMap> textAttributes() const override;
    NS::Rect viewRectForTextRect(const NS::Rect& textRect) const override;
    void drawBackground(const QVRolloverTokenSegmentData& segment, const QVRolloverToken& token) const override;

private:
    mutable QVariantMap m_stringAttributesCache;
};

// One section: a 30-point header strip (disclosure triangle, title, key hint) above its text.
class FWMConnectionInspectorSectionView : public NS::View {
    NS_OBJECT(FWMConnectionInspectorSectionView, NS::View)
public:
    explicit FWMConnectionInspectorSectionView(const NS::Rect& frame);
    FWMConnectionInspectorSectionViewController* sectionController() const { return m_sectionController; }
    void setSectionController(FWMConnectionInspectorSectionViewController* c) { m_sectionController = c; }
    void drawRect(const NS::Rect& dirtyRect) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void mouseDragged(const NS::Ref<NS::Event>& event) override;
    void mouseUp(const NS::Ref<NS::Event>& event) override;
    void viewDidMoveToWindow() override { m_redrawer.windowChanged(); }
    bool mouseDownCanMoveWindow() const override { return false; }

private:
    FWMConnectionInspectorSectionViewController* m_sectionController = nullptr;
    bool m_viewHasBeenDragged = false;
    FWMKeyStateRedrawer m_redrawer{this};
};

class FWMConnectionInspectorSectionViewController : public NS::ViewController {
    NS_OBJECT(FWMConnectionInspectorSectionViewController, NS::ViewController)
public:
    explicit FWMConnectionInspectorSectionViewController(double maximalHeight);
    static double minimalHeight() { return 32; }

    // Open: 32 + the text's height (at most the maximal height) + 4; closed: 32. Lays out the text area.
    double height();
    // True while the section is open.
    bool isCollapsed() const;
    // Opens (true) or closes the section at once, without telling the delegate.
    void setCollapsed(bool open);
    // Toggles the section through collapseView (the delegate animates the panel).
    void collapse();
    void collapseView(const NS::ObjectRef& sender);

    FWMInspectorTextView* detailsTextView() const { return m_detailsTextView.get(); }
    FWMInspectorScrollView* scrollView() const { return m_scrollView.get(); }
    NS::Button* disclosureButton() const { return m_disclosureButton.get(); }
    QString hotkey() const { return m_hotkey; }
    void setHotkey(const QString& hotkey);
    NS::Ref<FWMConncetionInspectorSectionData> data() const { return m_data; }
    void setData(const NS::Ref<FWMConncetionInspectorSectionData>& data);
    FWMConnectionInspectorSectionDelegate* delegate() const { return m_delegate; }
    // Also makes this controller the disclosure button's target.
    void setDelegate(FWMConnectionInspectorSectionDelegate* delegate);
    NS::ActionHandler actionHandler(const QString& action) override;
    // The height of all the text's glyphs.
    double textHeight() const;

private:
    NS::Ref<FWMConnectionInspectorSectionView> m_sectionView;
    NS::Ref<NS::TextStorage> m_storage; // the text view's storage (the layout manager holds it weakly)
    NS::Ref<FWMInspectorTextView> m_detailsTextView;
    NS::Ref<FWMInspectorScrollView> m_scrollView;
    NS::Ref<NS::TextField> m_sectionHeaderTextField, m_hotkeyTextField;
    NS::Ref<NS::Button> m_disclosureButton;
    NS::Ref<FWMConncetionInspectorSectionData> m_data;
    FWMConnectionInspectorSectionDelegate* m_delegate = nullptr;
    QString m_hotkey;
    double m_maximalHeight;
};

// The panel's background: a dark rounded plate, with a gradient over the 48-point header while active.
class FWMConnectionInspectorContentView : public NS::View {
    NS_OBJECT(FWMConnectionInspectorContentView, NS::View)
public:
    explicit FWMConnectionInspectorContentView(const NS::Rect& frame);
    bool mouseDownCanMoveWindow() const override { return true; }
    void drawRect(const NS::Rect& dirtyRect) override;
    void viewDidMoveToWindow() override { m_redrawer.windowChanged(); }

private:
    FWMKeyStateRedrawer m_redrawer{this};
};

class FWMConnectionInspectorHeaderView : public NS::View {
    NS_OBJECT(FWMConnectionInspectorHeaderView, NS::View)
public:
    explicit FWMConnectionInspectorHeaderView(const NS::Rect& frame) : NS::View(frame) {}
    bool mouseDownCanMoveWindow() const override { return true; }
};

// A text of the header that lets clicks through to the panel's background.
class FWMMoveableClickThroughTextView : public NS::TextView {
    NS_OBJECT(FWMMoveableClickThroughTextView, NS::TextView)
public:
    explicit FWMMoveableClickThroughTextView(const NS::Rect& frame);
    bool mouseDownCanMoveWindow() const override { return true; }
    NS::View* hitTest(const NS::Point&) override { return nullptr; }
};
