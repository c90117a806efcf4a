#include "FWMDocumentTitleHeader.h"

#include "appkit/Color.h"
#include "appkit/Application.h"
#include "appkit/Dragging.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Pasteboard.h"
#include "appkit/Window.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "appkit/Workspace.h"
#include "foundation/PropertyList.h"
#include "foundation/Paths.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "appkit/GraphicsContext.h"

#include <QFile>
#include <QFileInfo>

NS_DEFINE_CLASS(FWMDocumentTitleHeader, 0)

namespace {

std::function<QString()>& computerNameSource()
{
    static std::function<QString()> source;
    return source;
}

QString computerName()
{
    if (auto& source = computerNameSource())
        return source();
    QFile file(NS::Paths::resolve(QStringLiteral("/Library/Preferences/SystemConfiguration/preferences.plist")));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Computer");
    const QString name = NS::PropertyList::read(file.readAll()).toMap()["System"].toMap()["System"].toMap()["ComputerName"].toString();
    return name.isEmpty() ? QStringLiteral("Computer") : name;
}

} // namespace

FWMDocumentTitleHeader::FWMDocumentTitleHeader() : FWMDocumentTitleHeader(NS::ZeroRect) {}

FWMDocumentTitleHeader::FWMDocumentTitleHeader(const NS::Rect& frame) : NS::View(frame)
{
    auto style = NS::ParagraphStyle::defaultParagraphStyle()->mutableParagraphStyle();
    style->setAlignment(NS::TextAlignment::Left);
    style->setLineBreakMode(NS::LineBreakMode::ByTruncatingTail);
    m_attributes = {{NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(11))},
                    {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::whiteColor())},
                    {NS::ParagraphStyleAttributeName, NS::wrap(style)}};
}

void FWMDocumentTitleHeader::setComputerNameSource(std::function<QString()> source)
{
    computerNameSource() = std::move(source);
}

void FWMDocumentTitleHeader::updateTitleSizes()
{
    m_titleWidth = m_title.isEmpty() ? 0 : NS::stringSizeWithAttributes(m_title, m_attributes).width;
    m_shortTitleWidth = m_shortTitle.isEmpty() ? 0 : NS::stringSizeWithAttributes(m_shortTitle, m_attributes).width;
}

void FWMDocumentTitleHeader::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    updateTitleSizes();
    setNeedsDisplay(true);
}

void FWMDocumentTitleHeader::setShortTitle(const QString& title)
{
    if (title == m_shortTitle)
        return;
    m_shortTitle = title;
    updateTitleSizes();
    setNeedsDisplay(true);
}

bool FWMDocumentTitleHeader::isUsingShortTitle() const
{
    return FWMTitlebarLayout::isUsingShortTitle(!m_shortTitle.isEmpty(), m_titleWidth, bounds().width());
}

void FWMDocumentTitleHeader::setTitleColor(const NS::Ref<NS::Color>& color)
{
    m_attributes.insert(NS::ForegroundColorAttributeName, NS::wrap(color));
    setNeedsDisplay(true);
}

NS::Ref<NS::Color> FWMDocumentTitleHeader::titleColor() const
{
    return NS::unwrap<NS::Color>(m_attributes.value(NS::ForegroundColorAttributeName));
}

void FWMDocumentTitleHeader::setDocumentIcon(const NS::Ref<NS::Image>& icon)
{
    if (icon == m_documentIcon)
        return;
    m_documentIcon = icon;
    m_darkIcon.reset();
    m_lightIcon.reset();
    if (icon) {
        const NS::Size size = icon->size();
        const NS::Rect all = NS::makeRect(0, 0, size.width, size.height);
        auto mask = NS::make<NS::Image>(size);
        mask->lockFocus();
        NS::Color::colorWithCalibratedWhite(0, 0.5)->set();
        NS::NSRectFill(all);
        mask->unlockFocus();
        m_darkIcon = NS::make<NS::Image>(size);
        m_darkIcon->lockFocus();
        icon->drawInRect(all, NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0);
        mask->drawInRect(all, NS::ZeroRect, NS::CompositingOperation::SourceAtop, 1.0);
        m_darkIcon->unlockFocus();
        m_lightIcon = NS::make<NS::Image>(size);
        m_lightIcon->lockFocus();
        icon->drawInRect(all, NS::ZeroRect, NS::CompositingOperation::SourceOver, 0.75);
        m_lightIcon->unlockFocus();
    }
    setNeedsDisplay(true);
}

NS::Ref<NS::Image> FWMDocumentTitleHeader::iconInUse() const
{
    if (!m_documentIcon || m_documentURL.isEmpty())
        return nullptr;
    if (!window() || !window()->isKeyWindow())
        return m_lightIcon;
    return m_showDarkIcon ? m_darkIcon : m_documentIcon;
}

bool FWMDocumentTitleHeader::isInIcon(const NS::Ref<NS::Event>& event) const
{
    if (!event || !m_documentIcon)
        return false;
    const NS::Point p = convertPointFromView(event->locationInWindow(), nullptr);
    return titleRects().icon.contains(QPointF(p.x, p.y));
}

bool FWMDocumentTitleHeader::shouldDelayWindowOrderingForEvent(const NS::Ref<NS::Event>& event)
{
    return event && event->type() == NS::EventType::LeftMouseDown && isInIcon(event);
}

void FWMDocumentTitleHeader::trackIcon(const NS::Ref<NS::Event>& down)
{
    auto app = NS::Application::sharedApplicationIfExists();
    if (!app) {
        NS::View::mouseDown(down);
        return;
    }
    // The button held for 0.1 s arms the drag: a periodic event then, in the tracking mode only.
    auto periodic = NS::make<NS::Timer>(NS::Date::now().dateByAddingTimeInterval(0.1), 0, false, [app, down](NS::Timer&) {
        app->postEvent(NS::Event::otherEventWithType(NS::EventType::Periodic, NS::ZeroPoint, 0, down->timestamp() + 0.1,
                                                     nullptr, 0, 0, 0),
                       false);
    });
    NS::RunLoop::current()->addTimer(periodic, NS::EventTrackingRunLoopMode);
    bool armed = false;
    const NS::EventMask mask = NS::EventMaskBits::LeftMouseUp | NS::EventMaskBits::LeftMouseDragged | NS::EventMaskBits::Periodic;
    for (;;) {
        auto event = app->nextEventMatchingMask(mask, NS::Date::distantFuture(), NS::EventTrackingRunLoopMode, true);
        if (!event)
            break;
        if (event->type() == NS::EventType::Periodic) {
            if (!armed) {
                armed = true;
                periodic->invalidate();
                m_showDarkIcon = true;
                setNeedsDisplay(true);
            }
            continue;
        }
        if (event->type() == NS::EventType::LeftMouseDragged && armed) {
            dragDocument(event);
            break;
        }
        // Released, or moved before the icon was armed: the click belongs to the window (it may move it).
        periodic->invalidate();
        m_showDarkIcon = false;
        setNeedsDisplay(true);
        NS::View::mouseDown(down);
        break;
    }
    periodic->invalidate();
}

void FWMDocumentTitleHeader::dragDocument(const NS::Ref<NS::Event>& event)
{
    // The file is dragged out of a window that stays where it is.
    if (auto app = NS::Application::sharedApplicationIfExists())
        app->preventWindowOrdering();
    auto pasteboard = NS::Pasteboard::generalPasteboard();
    pasteboard->clearContents();
    pasteboard->declareTypes({NS::FilenamesPboardType}, nullptr);
    pasteboard->setPropertyListForType(QVariantList{m_documentURL.toLocalFile()}, NS::FilenamesPboardType);
    NS::Ref<NS::Image> image;
    if (m_documentIcon) {
        image = NS::make<NS::Image>(NS::makeSize(32, 32));
        image->lockFocus();
        m_documentIcon->drawInRect(NS::makeRect(0, 0, 32, 32), NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0);
        image->unlockFocus();
    }
    NS::runDragging(this, image, event, pasteboard, nullptr);
    m_showDarkIcon = false;
    setNeedsDisplay(true);
}

void FWMDocumentTitleHeader::setDocumentURL(const QUrl& url)
{
    if (url == m_documentURL)
        return;
    m_documentURL = url;
    m_pathEntries = url.isEmpty() ? QList<FWMTitlebarLayout::PathEntry>() : FWMTitlebarLayout::pathEntries(url.toLocalFile());
    rebuildPathMenu();
    setNeedsDisplay(true);
}

void FWMDocumentTitleHeader::rebuildPathMenu()
{
    m_pathMenu.reset();
    if (m_documentURL.isEmpty())
        return;
    m_pathMenu = NS::make<NS::Menu>();
    for (auto it = m_pathEntries.crbegin(); it != m_pathEntries.crend(); ++it) {
        auto item = m_pathMenu->addItemWithTitle(it->displayName, QStringLiteral("_openPathAtLocationAction:"), QString());
        item->setTarget(self());
        item->setRepresentedObject(it->path);
    }
    auto computer = m_pathMenu->addItemWithTitle(computerName(), QStringLiteral("_openComputerInFinderAction:"), QString());
    computer->setTarget(self());
}

FWMTitlebarLayout::TitleRects FWMDocumentTitleHeader::titleRects() const
{
    const NS::Rect b = bounds();
    const double c = isUsingShortTitle() ? m_shortTitleWidth : m_titleWidth;
    return FWMTitlebarLayout::titleRects(QRectF(b.x(), b.y(), b.width(), b.height()), c);
}

void FWMDocumentTitleHeader::openPathAtLocation(const NS::ObjectRef& sender)
{
    auto item = std::dynamic_pointer_cast<NS::MenuItem>(sender);
    if (!item)
        return;
    for (qsizetype i = 0; i < m_pathEntries.size(); ++i) {
        if (m_pathEntries[i].displayName != item->title())
            continue;
        // The file's own entry does nothing; a folder shows the next deeper item selected inside it.
        if (i + 1 < m_pathEntries.size())
            NS::Workspace::sharedWorkspace()->selectFile(m_pathEntries[i + 1].path, m_pathEntries[i].path);
        return;
    }
}

NS::ActionHandler FWMDocumentTitleHeader::actionHandler(const QString& action)
{
    if (action == u"_openPathAtLocationAction:")
        return NS::bindAction(this, &FWMDocumentTitleHeader::openPathAtLocation);
    if (action == u"_openComputerInFinderAction:")
        return [](const NS::ObjectRef&) { NS::Workspace::sharedWorkspace()->selectFile(QStringLiteral("/"), QString()); };
    return NS::View::actionHandler(action);
}

void FWMDocumentTitleHeader::popUpPathMenu()
{
    if (!m_pathMenu || m_pathMenu->numberOfItems() == 0)
        return;
    const QRectF icon = titleRects().icon;
    m_pathMenu->popUpMenuPositioningItem(m_pathMenu->itemAtIndex(0),
                                         NS::makePoint(icon.x() - 20, bounds().height() + 2 + icon.y()), this);
}

bool FWMDocumentTitleHeader::acceptsFirstMouse(const NS::Ref<NS::Event>&) { return true; }

void FWMDocumentTitleHeader::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (event && (event->modifierFlags() & (NS::EventModifierFlagCommand | NS::EventModifierFlagControl))) {
        // A background window stays behind its menu.
        if (auto app = NS::Application::sharedApplicationIfExists())
            app->preventWindowOrdering();
        popUpPathMenu();
        return;
    }
    if (isInIcon(event) && !m_documentURL.isEmpty()) {
        trackIcon(event);
        return;
    }
    NS::View::mouseDown(event);
}

void FWMDocumentTitleHeader::rightMouseDown(const NS::Ref<NS::Event>& event)
{
    const NS::Point p = event ? convertPointFromView(event->locationInWindow(), nullptr) : NS::ZeroPoint;
    const auto rects = titleRects();
    if (m_pathMenu && rects.icon.united(rects.title).contains(QPointF(p.x, p.y))) {
        popUpPathMenu();
        return;
    }
    NS::View::rightMouseDown(event);
}

void FWMDocumentTitleHeader::drawRect(const NS::Rect&)
{
    const auto rects = titleRects();
    if (auto icon = iconInUse())
        icon->drawInRect(NS::makeRect(rects.icon.x(), rects.icon.y(), rects.icon.width(), rects.icon.height()),
                                   NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0, true);
    NS::drawStringInRect(displayedTitle(),
                         NS::makeRect(rects.title.x(), rects.title.y(), rects.title.width(), rects.title.height()), m_attributes);
}
