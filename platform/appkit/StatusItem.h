#pragma once
// A status item: an image, a title or a view of our own drawing in the status bar, with a tool tip, a menu
// or an action sent when clicked, and highlighting while its menu is up.
//
// On Linux the item is a system tray icon (QSystemTrayIcon) whose picture is the item drawn at the bar's
// thickness: its view, else its image and title (trayImage shows what the tray gets). A left click pops
// the menu up when there is one, else gives the custom view a mouse-down, else sends the action; the tray's context menu is the menu too. The limits of
// the tray (no item geometry on most desktops, no custom-view events, redraws as whole icons) are described
// in docs/design.md. Without a tray (offscreen, or no tray on the desktop) the item keeps its state and draws
// only into renderedImage.

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <QImage>
#include <QString>
#include <memory>

class QSystemTrayIcon;

namespace NS {

class Image;
class Menu;
class StatusBar;
class View;

class StatusItem : public Object {
    NS_OBJECT(StatusItem, Object)
public:
    StatusItem();
    explicit StatusItem(double length);
    ~StatusItem() override;

    double length() const { return m_length; }
    void setLength(double length);
    // The width the item takes: its length, or for a variable one what its content needs.
    double width() const;
    StatusBar* statusBar() const { return m_bar; }
    void setStatusBar(StatusBar* bar) { m_bar = bar; }

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    Ref<Image> image() const { return m_image; }
    void setImage(const Ref<Image>& image);
    Ref<Image> alternateImage() const { return m_alternateImage; }
    void setAlternateImage(const Ref<Image>& image) { m_alternateImage = image; update(); }
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& tip);
    bool highlightMode() const { return m_highlightMode; }
    void setHighlightMode(bool on) { m_highlightMode = on; update(); }
    bool isHighlighted() const { return m_highlighted; }
    Ref<Menu> menu() const { return m_menu; }
    void setMenu(const Ref<Menu>& menu);
    Ref<View> view() const { return m_view; }
    void setView(const Ref<View>& view);
    QString action() const { return m_action; }
    void setAction(const QString& action) { m_action = action; }
    ObjectRef target() const { return m_target.lock(); } // not retained
    void setTarget(const ObjectRef& target) { m_target = target; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool on);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; update(); }

    // Pops `menu` up under the item (highlighted meanwhile); the chosen item's action is performed.
    void popUpStatusItemMenu(const Ref<Menu>& menu);
    // A click on the item: the menu when it has one, else a mouse-down to its view when it has one, else
    // the action.
    void performClick(const ObjectRef& sender);
    // Fills the item's rect with the highlight colour when highlighted (for custom views).
    void drawStatusBarBackgroundInRect(const Rect& rect, bool highlight);
    // The item's rect on the screen (y up, as windows' frames), when the tray tells it (zero otherwise).
    Rect screenFrame() const;
    // Stands in for the tray's report of the item's rect in tests (zero: the tray's own).
    void setScreenFrameForTesting(const Rect& frame) { m_frameForTesting = frame; }
    // Where the item's menu opens (y up): at the item's left edge, under it when the item lies in the upper
    // half of its screen, else at its top edge so that the menu opens upwards from a bottom panel. Where the
    // tray does not tell the item's rect, at the pointer, which has just clicked the item.
    Point menuLocation() const;

    // The item drawn at the bar's thickness and `scale` pixels per point; a template image in the panel's text
    // colour (StatusBar::panelTextColor).
    QImage renderedImage(double scale = 1) const;
    // The picture the tray shows: renderedImage with a thin outline of the drawing's contrast colour (black
    // around a light drawing, white around a dark one) around everything drawn, so that the item can be seen
    // on a dark and on a light panel alike (the desktop does not always tell the panel's colour: a dark panel
    // beside a light theme is common).
    QImage trayImage(double scale = 1) const;
    // Redraws the tray's picture (a custom view calls it after its drawing changed).
    void update();
    // Whether a desktop tray shows the item.
    bool isInSystemTray() const;

private:
    void ensureTray();
    double m_length = VariableLength;
    static constexpr double VariableLength = -1;
    StatusBar* m_bar = nullptr;
    QString m_title, m_toolTip, m_action;
    Ref<Image> m_image, m_alternateImage;
    Ref<Menu> m_menu;
    Ref<View> m_view;
    Weak<Object> m_target;
    bool m_highlightMode = false, m_highlighted = false, m_visible = true, m_enabled = true;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    Rect m_frameForTesting;
};

} // namespace NS
