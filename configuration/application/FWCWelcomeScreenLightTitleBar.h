#pragma once
// The welcome window's light title bar: white with rounded top corners and a thin grey line at its foot,
// the window's title centred, drawn as active (dark with a white emboss) while the window is key or main.

#include "appkit/View.h"

#include <QVariantMap>

class FWCWelcomeScreenLightTitleBar : public NS::View {
    NS_OBJECT(FWCWelcomeScreenLightTitleBar, NS::View)
public:
    using NS::View::View;

    QString title() const { return m_title; }
    void setTitle(const QString& title);

    void drawRect(const NS::Rect& dirtyRect) override;
    // The title's rectangle when drawn active or not (centred, on whole device pixels).
    NS::Rect titleRect(bool active);

private:
    void drawBackground();
    void drawTitle(bool active);
    QVariantMap& titleAttributes(bool active);

    QString m_title;
    QVariantMap m_titleAttributes;
};
