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
    void setDocumentIcon(const NS::Ref<NS::Image>& icon);
    QUrl documentURL() const { return m_documentURL; }
    void setDocumentURL(const QUrl& url);
    const QList<FWMTitlebarLayout::PathEntry>& pathEntries() const { return m_pathEntries; }
    // The path menu: the file up to "/", then the computer; nil without a document URL.
    const NS::Ref<NS::Menu>& documentPathMenu() const { return m_pathMenu; }
    // Where the icon and the title go for the present bounds and title.
    FWMTitlebarLayout::TitleRects titleRects() const;

    bool acceptsFirstMouse(const NS::Ref<NS::Event>& event) override;
    bool mouseDownCanMoveWindow() const override { return true; }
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

    QString m_title, m_shortTitle;
    double m_titleWidth = 0, m_shortTitleWidth = 0;
    QVariantMap m_attributes;
    NS::Ref<NS::Image> m_documentIcon;
    QUrl m_documentURL;
    QList<FWMTitlebarLayout::PathEntry> m_pathEntries;
    NS::Ref<NS::Menu> m_pathMenu;
};
