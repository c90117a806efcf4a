#pragma once
// The title in the middle of the connections window's own title bar: the document's title (or its short
// title when the full one does not fit), centred beside the document's proxy icon unless it is too wide,
// and the folders of a saved snapshot's path as a menu (Command- or Control-click, or a right click on the
// title), ending with the computer's name.

#include "FWMTitlebarLayout.h"

#include "appkit/View.h"

#include <QUrl>
#include <QVariantMap>

namespace NS {
class Color;
class Image;
class Menu;
} // namespace NS

class FWMDocumentTitleHeader : public NS::View {
    NS_OBJECT(FWMDocumentTitleHeader, NS::View)
public:
    FWMDocumentTitleHeader();
    explicit FWMDocumentTitleHeader(const NS::Rect& frame);

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString shortTitle() const { return m_shortTitle; }
    void setShortTitle(const QString& title);
    bool isUsingShortTitle() const;
    // The title in use (the short one when the full one does not fit).
    QString displayedTitle() const { return isUsingShortTitle() ? m_shortTitle : m_title; }
    void setTitleColor(const NS::Ref<NS::Color>& color);
    NS::Ref<NS::Color> titleColor() const;
    const NS::Ref<NS::Image>& documentIcon() const { return m_documentIcon; }
    // With the icon come its pressed (darkened by a 50 % black mask on its own pixels) and inactive (75 %
    // opacity) variants.
    void setDocumentIcon(const NS::Ref<NS::Image>& icon);
    const NS::Ref<NS::Image>& darkDocumentIcon() const { return m_darkIcon; }
    const NS::Ref<NS::Image>& lightDocumentIcon() const { return m_lightIcon; }
    bool showsDarkDocumentIcon() const { return m_showDarkIcon; }
    // The icon drawn now: the light variant when the window is not key, the dark one while held pressed.
    NS::Ref<NS::Image> iconInUse() const;
    QUrl documentURL() const { return m_documentURL; }
    void setDocumentURL(const QUrl& url);
    const QList<FWMTitlebarLayout::PathEntry>& pathEntries() const { return m_pathEntries; }
    // The path menu: the file up to "/", then the computer; nil without a document URL.
    const NS::Ref<NS::Menu>& documentPathMenu() const { return m_pathMenu; }
    // Where the icon and the title go for the present bounds and title.
    FWMTitlebarLayout::TitleRects titleRects() const;

    bool acceptsFirstMouse(const NS::Ref<NS::Event>& event) override;
    bool mouseDownCanMoveWindow() const override { return true; }
    bool shouldDelayWindowOrderingForEvent(const NS::Ref<NS::Event>& event) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void rightMouseDown(const NS::Ref<NS::Event>& event) override;
    void drawRect(const NS::Rect& dirtyRect) override;
    NS::ActionHandler actionHandler(const QString& action) override;

    // Where the computer's name is read (the system's configuration preferences), for tests.
    static void setComputerNameSource(std::function<QString()> source);

private:
    void updateTitleSizes();
    void rebuildPathMenu();
    void popUpPathMenu();
    void openPathAtLocation(const NS::ObjectRef& sender);
    bool isInIcon(const NS::Ref<NS::Event>& event) const;
    // Follows a mouse-down on the icon: held 0.1 s, a drag takes the file; moved at once, the window moves.
    void trackIcon(const NS::Ref<NS::Event>& down);
    void dragDocument(const NS::Ref<NS::Event>& event);

    QString m_title, m_shortTitle;
    double m_titleWidth = 0, m_shortTitleWidth = 0;
    QVariantMap m_attributes;
    NS::Ref<NS::Image> m_documentIcon, m_darkIcon, m_lightIcon;
    bool m_showDarkIcon = false;
    QUrl m_documentURL;
    QList<FWMTitlebarLayout::PathEntry> m_pathEntries;
    NS::Ref<NS::Menu> m_pathMenu;
};
