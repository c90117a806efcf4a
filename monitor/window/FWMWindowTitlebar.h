#pragma once
// The drawn title bar of the monitor's borderless windows as the window drives it, and the notification its
// floating (pin) button posts. The title bar view implements this interface beside NS::View.

#include <QString>

class FWMWindowTitlebar {
public:
    virtual ~FWMWindowTitlebar() = default;
    virtual void setTitle(const QString& title) = 0;
    virtual void setDocumentURL(const QString& url) = 0;
    virtual void setShortTitle(const QString& title) = 0;
    virtual void setFloatingButtonActive(bool active) = 0;
    virtual void setFloatingButtonVisible(bool visible) = 0;
    virtual void setDrawsAsKeyWindow(bool key) = 0;
};

// Posted by a title bar (object: the title bar view) when its floating button is toggled.
inline const QString FWMTitlebarViewTopWindowNotification = QStringLiteral("FWMTitlebarViewTopWindowNotification");
inline const QString FWMTitlebarViewTopWindowNotificationKeyFloating = QStringLiteral("FWMTitlebarViewTopWindowNotificationKeyFloating");
