#pragma once
// A label laid over a static map: white text with a dark shadow on a rounded grey background, centred in the
// view, with an optional info button at the background's right end. An empty text draws nothing and shows
// no button, whatever showButton was set to. The delegate hears the button's clicks.

#include "appkit/Button.h"
#include "appkit/View.h"
#include "foundation/AttributedString.h"

#include <memory>

class FWCMapImageOverlay;

class FWCMapImageOverlayDelegate {
public:
    virtual ~FWCMapImageOverlayDelegate() = default;
    virtual void overlayViewDidClickButton(FWCMapImageOverlay* overlay, NS::Button* button) = 0;
};

class FWCMapImageOverlay : public NS::View {
    NS_OBJECT(FWCMapImageOverlay, NS::View)
public:
    FWCMapImageOverlay();
    explicit FWCMapImageOverlay(const NS::Rect& frame);

    QString text() const { return m_text.string(); }
    void setText(const QString& text);
    // Set and the text not empty.
    bool showButton() const { return m_showButton && !m_text.string().isEmpty(); }
    void setShowButton(bool on);
    std::shared_ptr<FWCMapImageOverlayDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<FWCMapImageOverlayDelegate> delegate) { m_delegate = std::move(delegate); }

    // The info button (owned by the view hierarchy) and the computed layout.
    NS::Button* button() const { return m_button.get(); }
    NS::Rect frameForBackgroundDrawing() const { return m_backgroundFrame; }
    NS::Rect frameForTextDrawing() const { return m_textFrame; }
    // The label's text attributes.
    static QVariantMap textAttributes();

    void setFrame(const NS::Rect& frame) override;
    void setFrameSize(const NS::Size& size) override;
    void drawRect(const NS::Rect& dirtyRect) override;

private:
    void commonInit();
    void updateDrawingFrames();

    NS::AttributedString m_text;
    bool m_showButton = true;
    std::weak_ptr<FWCMapImageOverlayDelegate> m_delegate;
    NS::Ref<NS::Button> m_button;
    NS::Rect m_backgroundFrame, m_textFrame;
};
