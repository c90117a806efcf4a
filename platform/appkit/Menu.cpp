#include "appkit/Menu.h"

#include "appkit/AccessibilityGate.h"
#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/KeyCodes.h"
#include "appkit/MenuBar.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "appkit/WindowHost.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"

#include <QAction>
#include <QKeyEvent>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWidgetAction>

#include <cmath>

namespace NS {

namespace {

// Shows a menu item's view inside a QMenu: the view draws into the widget (y up, as in a window) and gets the
// widget's mouse events, located in the view's superview space.
class MenuItemViewWidget final : public QWidget {
public:
    MenuItemViewWidget(Ref<View> view, QWidget* parent) : QWidget(parent), m_view(std::move(view))
    {
        const Size s = m_view->frame().size;
        setMinimumSize(int(std::ceil(s.width)), int(std::ceil(s.height)));
        setAttribute(Qt::WA_TranslucentBackground);
    }
    QSize sizeHint() const override
    {
        const Size s = m_view->frame().size;
        return QSize(std::max(1, int(std::ceil(s.width))), std::max(1, int(std::ceil(s.height))));
    }

protected:
    // A width- or height-sizable view takes the widget's size (the menu's width).
    void followWidgetSize()
    {
        Size s = m_view->frame().size;
        if (m_view->autoresizingMask() & ViewWidthSizable)
            s.width = width();
        if (m_view->autoresizingMask() & ViewHeightSizable)
            s.height = height();
        if (s.width != m_view->frame().size.width || s.height != m_view->frame().size.height)
            m_view->setFrameSize(s);
    }
    void resizeEvent(QResizeEvent*) override { followWidgetSize(); }
    void paintEvent(QPaintEvent* event) override
    {
        followWidgetSize(); // a hidden widget hears of its size only when it is shown or drawn
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Rect f = m_view->frame();
        painter.setWorldTransform(QTransform(1, 0, 0, -1, -f.origin.x, f.size.height + f.origin.y));
        GraphicsContext context(&painter, false);
        GraphicsContext::Scope scope(&context);
        m_view->drawHierarchy(context, QRectF(event->rect()));
    }
    void mousePressEvent(QMouseEvent* event) override { deliver(EventType::LeftMouseDown, event); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (event->buttons() & Qt::LeftButton)
            deliver(EventType::LeftMouseDragged, event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override { deliver(EventType::LeftMouseUp, event); }

private:
    void deliver(EventType type, QMouseEvent* event)
    {
        if (event->button() != Qt::LeftButton && !(event->buttons() & Qt::LeftButton))
            return;
        followWidgetSize();
        const Rect f = m_view->frame();
        const QPointF q = event->position();
        const Point location = makePoint(f.origin.x + q.x(), f.origin.y + f.size.height - q.y());
        auto view = m_view;
        auto e = Event::mouseEventWithType(type, location, Event::modifierFlagsNow(), Clock::uptime(), nullptr);
        if (type == EventType::LeftMouseDown)
            view->mouseDown(e);
        else if (type == EventType::LeftMouseUp)
            view->mouseUp(e);
        else
            view->mouseDragged(e);
        event->accept();
    }
    Ref<View> m_view;
};

// An item's image as a menu icon, drawn at its size in points; a template image in the menu's text colour,
// and in the highlighted text colour on the highlighted item.
QIcon iconForImage(const Ref<Image>& image)
{
    const Size s = image->size();
    if (s.width <= 0 || s.height <= 0)
        return QIcon();
    const double scale = qApp ? std::max(1.0, qobject_cast<QGuiApplication*>(qApp)->devicePixelRatio()) : 1.0;
    auto draw = [&](const Ref<Color>& tint) {
        QImage pixels(int(std::ceil(s.width * scale)), int(std::ceil(s.height * scale)), QImage::Format_ARGB32_Premultiplied);
        pixels.fill(Qt::transparent);
        {
            QPainter painter(&pixels);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setWorldTransform(QTransform(scale, 0, 0, -scale, 0, s.height * scale));
            GraphicsContext context(&painter, false);
            GraphicsContext::Scope scope(&context);
            context.setTemplateTintColor(tint);
            image->drawInRect(makeRect(0, 0, s.width, s.height));
        }
        QPixmap pixmap = QPixmap::fromImage(pixels);
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    };
    QIcon icon(draw(Color::controlTextColor()));
    if (image->isTemplate()) {
        const QPixmap highlighted = draw(Color::selectedMenuItemTextColor());
        icon.addPixmap(highlighted, QIcon::Active);
        icon.addPixmap(highlighted, QIcon::Selected);
    }
    return icon;
}

} // namespace

NS_DEFINE_CLASS_NAMED(Menu, "NSMenu", 0)

Menu::Menu() = default;
Menu::Menu(const QString& title) : m_title(title) {}

void Menu::addItem(const Ref<MenuItem>& item) { insertItem(item, numberOfItems()); }

void Menu::insertItem(const Ref<MenuItem>& item, long index)
{
    if (!item)
        return;
    if (item->m_menu && item->m_menu != this)
        item->m_menu->removeItem(item); // an item belongs to one menu at a time
    else if (item->m_menu == this)
        removeItem(item);
    index = std::clamp(index, 0L, numberOfItems());
    m_items.insert(m_items.begin() + index, item);
    item->m_menu = this;
    if (item->m_submenu)
        item->m_submenu->m_supermenu = this;
}

Ref<MenuItem> Menu::addItemWithTitle(const QString& title, const QString& action, const QString& keyEquivalent)
{
    return insertItemWithTitle(title, action, keyEquivalent, numberOfItems());
}

Ref<MenuItem> Menu::insertItemWithTitle(const QString& title, const QString& action, const QString& keyEquivalent,
                                        long index)
{
    auto item = make<MenuItem>(title, action, keyEquivalent);
    insertItem(item, index);
    return item;
}

void Menu::removeItem(const Ref<MenuItem>& item) { removeItemAtIndex(indexOfItem(item.get())); }

void Menu::removeItemAtIndex(long index)
{
    if (index < 0 || index >= numberOfItems())
        return;
    auto item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    item->m_menu = nullptr;
    if (item->m_submenu)
        item->m_submenu->m_supermenu = nullptr;
}

void Menu::removeAllItems()
{
    while (!m_items.empty())
        removeItemAtIndex(numberOfItems() - 1);
}

Ref<MenuItem> Menu::itemAtIndex(long index) const
{
    return index >= 0 && index < numberOfItems() ? m_items[size_t(index)] : nullptr;
}

Ref<MenuItem> Menu::itemWithTitle(const QString& title) const { return itemAtIndex(indexOfItemWithTitle(title)); }
Ref<MenuItem> Menu::itemWithTag(long tag) const { return itemAtIndex(indexOfItemWithTag(tag)); }

namespace {
template <class P> long findIndex(const std::vector<Ref<MenuItem>>& items, P pred)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (pred(*items[i]))
            return long(i);
    return -1;
}
} // namespace

long Menu::indexOfItem(const MenuItem* item) const
{
    return findIndex(m_items, [&](const MenuItem& i) { return &i == item; });
}
long Menu::indexOfItemWithTitle(const QString& title) const
{
    return findIndex(m_items, [&](const MenuItem& i) { return !i.isSeparatorItem() && i.title() == title; });
}
long Menu::indexOfItemWithTag(long tag) const
{
    return findIndex(m_items, [&](const MenuItem& i) { return i.tag() == tag; });
}
long Menu::indexOfItemWithRepresentedObject(const QVariant& object) const
{
    return findIndex(m_items, [&](const MenuItem& i) {
        const QVariant r = i.representedObject();
        if (holdsObject(r) || holdsObject(object))
            return NS::isEqual(unwrapObject(r), unwrapObject(object));
        return r.isValid() && r == object;
    });
}
long Menu::indexOfItemWithSubmenu(const Menu* submenu) const
{
    return findIndex(m_items, [&](const MenuItem& i) { return i.submenu().get() == submenu; });
}

// --- validation and actions -----------------------------------------------------------------------------

bool Menu::validateItem(MenuItem* item) const
{
    if (!item || item->isSeparatorItem())
        return false;
    if (!m_autoenables)
        return item->isEnabled();
    if (item->action().isEmpty())
        return item->hasSubmenu() || m_popUpOwned;
    auto app = Application::sharedApplication();
    ObjectRef target = app->targetForAction(item->action(), item->target(), item->self());
    ActionTarget* t = asActionTarget(target);
    if (!t)
        return false;
    if (auto v = t->validateMenuItem(item))
        return *v;
    if (auto v = t->validateUserInterfaceItem(item))
        return *v;
    return true;
}

void Menu::update()
{
    if (auto d = delegate())
        d->menuNeedsUpdate(this);
    if (!m_autoenables)
        return;
    for (const auto& item : std::vector(m_items))
        if (!item->isSeparatorItem())
            item->setEnabled(validateItem(item.get()));
}

bool Menu::keyEquivalentMatches(const MenuItem& item, const Event& event)
{
    const QString key = item.keyEquivalent();
    if (key.isEmpty() || event.type() != EventType::KeyDown)
        return false;
    constexpr std::uint64_t relevant =
        EventModifierFlagShift | EventModifierFlagControl | EventModifierFlagOption | EventModifierFlagCommand;
    std::uint64_t wanted = item.keyEquivalentModifierMask() & relevant;
    QString wantedKey = key;
    if (key.size() == 1 && key.at(0).isLetter() && key.at(0).isUpper()) {
        wanted |= EventModifierFlagShift;
        wantedKey = key.toLower();
    }
    const std::uint64_t held = event.modifierFlags() & relevant;
    const QString chars = event.charactersIgnoringModifiers().toLower();
    if (chars != wantedKey.toLower())
        return false;
    if (held == wanted)
        return true;
    // A sign typed with Shift ("?" is Shift+/ on most layouts) matches its key equivalent without Shift: the
    // Shift made the sign, the event's characters already say which.
    return held == (wanted | EventModifierFlagShift) && !key.at(0).isLetter() && key.size() == 1;
}

bool Menu::performKeyEquivalent(const Ref<Event>& event)
{
    if (!event)
        return false;
    for (const auto& item : std::vector(m_items)) {
        if (item->isSeparatorItem() || item->isHidden())
            continue;
        if (item->hasSubmenu()) {
            if (item->submenu()->performKeyEquivalent(event))
                return true;
            continue;
        }
        if (!keyEquivalentMatches(*item, *event))
            continue;
        update();
        if (!item->isEnabled())
            return true; // the key is taken by the menu even when the item is disabled, as on the platform
        const long index = indexOfItem(item.get());
        performActionForItemAtIndex(index);
        return true;
    }
    return false;
}

bool Menu::performActionForItemAtIndex(long index)
{
    auto item = itemAtIndex(index);
    if (!item || item->isSeparatorItem() || item->action().isEmpty())
        return false;
    if (m_autoenables && !validateItem(item.get()))
        return false;
    if (!m_autoenables && !item->isEnabled())
        return false;
    m_highlighted = item;
    return Application::sharedApplication()->sendAction(item->action(), item->target(), item);
}

// --- display --------------------------------------------------------------------------------------------

QKeySequence Menu::keyEquivalentSequence(const MenuItem& item)
{
    const QString key = item.keyEquivalent();
    const int qtKey = key.size() == 1 ? qtKeyForCharacter(key.at(0).unicode()) : 0;
    if (!qtKey)
        return {};
    // Command is typed with Ctrl here, Control with the Super (Meta) key.
    const auto mask = item.keyEquivalentModifierMask();
    Qt::KeyboardModifiers modifiers;
    if (mask & EventModifierFlagCommand)
        modifiers |= Qt::ControlModifier;
    if (mask & EventModifierFlagControl)
        modifiers |= Qt::MetaModifier;
    if (mask & EventModifierFlagOption)
        modifiers |= Qt::AltModifier;
    if ((mask & EventModifierFlagShift) || (key.at(0).isLetter() && key.at(0).isUpper()))
        modifiers |= Qt::ShiftModifier;
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(qtKey)));
}

QString Menu::keyEquivalentHint(const MenuItem& item) { return keyEquivalentSequence(item).toString(QKeySequence::NativeText); }

namespace {

// Finds an item of `menu` or its submenus by the identity a Qt action carries.
Ref<MenuItem> itemWithIdentity(const Menu& menu, quintptr id)
{
    for (const auto& item : menu.itemArray()) {
        if (quintptr(item.get()) == id)
            return item;
        if (item->submenu())
            if (auto found = itemWithIdentity(*item->submenu(), id))
                return found;
    }
    return nullptr;
}

// The Qt action of one item. `hintAsText`: the key equivalent is shown after a tab in the title and never
// becomes a Qt shortcut (a menu bar's shortcuts would take the keys before the application sees them).
// `submenuFor` makes the QMenu of a submenu.
QAction* addItemAction(QMenu* menu, const Ref<MenuItem>& item, bool hintAsText,
                       const std::function<QMenu*(const Ref<Menu>&, QMenu*)>& submenuFor)
{
    if (item->isSeparatorItem())
        return menu->addSeparator();
    if (auto view = item->view()) {
        auto* action = new QWidgetAction(menu);
        action->setDefaultWidget(new MenuItemViewWidget(view, menu));
        action->setEnabled(item->isEnabled());
        action->setToolTip(item->toolTip());
        action->setData(QVariant::fromValue(quintptr(item.get())));
        menu->addAction(action);
        return action;
    }
    QString title = QString(int(item->indentationLevel()) * 3, QLatin1Char(' ')) + item->title();
    if (hintAsText)
        title.replace(QLatin1Char('&'), QStringLiteral("&&")); // no mnemonics: an "&" is shown as it stands
    QAction* action;
    if (item->hasSubmenu()) {
        QMenu* sub = submenuFor(item->submenu(), menu);
        sub->setTitle(title);
        action = menu->addMenu(sub);
    } else {
        const QString hint = Menu::keyEquivalentHint(*item);
        action = menu->addAction(hintAsText && !hint.isEmpty() ? title + QLatin1Char('\t') + hint : title);
        if (!hintAsText && !hint.isEmpty()) {
            action->setShortcut(Menu::keyEquivalentSequence(*item));
            action->setShortcutVisibleInContextMenu(true);
        }
    }
    action->setEnabled(item->isEnabled());
    action->setToolTip(item->toolTip());
    if (item->image())
        action->setIcon(iconForImage(item->image()));
    if (item->state() != ControlStateValueOff) {
        action->setCheckable(true);
        action->setChecked(true);
    }
    action->setData(QVariant::fromValue(quintptr(item.get())));
    return action;
}

} // namespace

QMenu* Menu::makeQMenu(QWidget* parent) const
{
    detail::installAccessibilityGate(); // before Qt can hand out its own interfaces for the menu
    auto* menu = new QMenu(m_title, parent);
    if (m_font)
        menu->setFont(m_font->qfont());
    if (m_minimumWidth > 0)
        menu->setMinimumWidth(int(m_minimumWidth));
    for (const auto& item : m_items)
        if (!item->isHidden())
            addItemAction(menu, item, false, [](const Ref<Menu>& sub, QMenu* in) { return sub->makeQMenu(in); });
    return menu;
}

Ref<MenuItem> Menu::runPopUp(const Point& screenPoint, const Ref<MenuItem>& positioned, View* view)
{
    (void)positioned;
    update();
    if (auto d = delegate())
        d->menuWillOpen(this);
    Ref<MenuItem> chosen;
    if (ScriptedResponder* script = ScriptedResponder::current()) {
        ScriptedResponder::Request request;
        request.kind = ScriptedResponder::Kind::Menu;
        request.messageText = m_title;
        request.object = weak_from_this().lock();
        request.parentWindow = view ? view->window() : nullptr;
        if (positioned)
            request.positionedItemTitle = positioned->title();
        request.location = screenPoint;
        for (const auto& item : m_items)
            if (!item->isHidden() && !item->isSeparatorItem())
                request.buttons.append(item->title());
        const auto answer = script->respond(request);
        Ref<MenuItem> candidate;
        if (!answer.menuItemTitle.isEmpty())
            candidate = itemWithTitle(answer.menuItemTitle);
        else if (answer.menuItemIndex >= 0)
            candidate = itemAtIndex(answer.menuItemIndex);
        // A person cannot choose a disabled, hidden or separator item; neither can the script.
        if (candidate && candidate->isEnabled() && !candidate->isHidden() && !candidate->isSeparatorItem())
            chosen = candidate;
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QMenu* qmenu = makeQMenu(nullptr);
        auto* loop = RunLoop::main();
        const QString previousMode = loop->qtPassMode();
        loop->setQtPassMode(EventTrackingRunLoopMode);
        // Screen points are y up from the bottom of the main screen; Qt's are y down.
        const QRect screen = QApplication::primaryScreen() ? QApplication::primaryScreen()->geometry() : QRect();
        const QPoint at(int(screenPoint.x), int(screen.height() - screenPoint.y));
        QAction* picked = qmenu->exec(at);
        loop->setQtPassMode(previousMode);
        if (picked) {
            chosen = itemWithIdentity(*this, picked->data().value<quintptr>());
        }
        delete qmenu;
    }
    m_highlighted = chosen;
    if (auto d = delegate())
        d->menuDidClose(this);
    return chosen;
}

// --- the menu bar ---------------------------------------------------------------------------------------

namespace detail {

MenuBar::MenuBar(Window* window, QWidget* parent) : QMenuBar(parent), m_window(window)
{
    installAccessibilityGate();
    connect(this, &QMenuBar::triggered, this, [this](QAction* action) { perform(action); });
}

MenuBar::~MenuBar() = default;

int MenuBar::heightInWindow() const { return isNativeMenuBar() ? 0 : sizeHint().height(); }

void MenuBar::setMainMenu(const Ref<Menu>& mainMenu)
{
    QStringList titles;
    std::vector<Ref<MenuItem>> shown;
    if (mainMenu)
        for (const auto& item : mainMenu->itemArray())
            if (item->hasSubmenu() && !item->isHidden()) {
                shown.push_back(item);
                titles << item->title();
            }
    if (m_mainMenu.lock() == mainMenu && titles == m_titles)
        return;
    m_mainMenu = mainMenu;
    m_titles = titles;
    clear();
    for (QMenu* old : findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        delete old;
    m_menus.clear();
    for (const auto& item : shown) {
        auto* qmenu = new QMenu(QString(item->title()).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
        fill(item->submenu(), qmenu);
        addMenu(qmenu);
    }
}

void MenuBar::fill(const Ref<Menu>& menu, QMenu* qmenu)
{
    if (menu->font())
        qmenu->setFont(menu->font()->qfont());
    const Weak<Menu> weak = menu;
    m_menus.insert(qmenu, weak); // forgotten when the bar deletes the QMenu
    // Built as it opens: validated now, with the titles and states that validation set.
    connect(qmenu, &QMenu::aboutToShow, qmenu, [this, weak, qmenu] {
        auto menu = weak.lock();
        if (!menu)
            return;
        menu->update();
        if (auto d = menu->delegate())
            d->menuWillOpen(menu.get());
        build(menu, qmenu);
    });
    connect(qmenu, &QMenu::aboutToHide, qmenu, [weak] {
        if (auto menu = weak.lock())
            if (auto d = menu->delegate())
                d->menuDidClose(menu.get());
    });
}

void MenuBar::build(const Ref<Menu>& menu, QMenu* qmenu)
{
    qmenu->clear();
    for (QMenu* old : qmenu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
        m_menus.remove(old);
        delete old;
    }
    for (const auto& item : menu->itemArray())
        if (!item->isHidden())
            addItemAction(qmenu, item, true, [this](const Ref<Menu>& sub, QMenu* in) {
                auto* q = new QMenu(in);
                fill(sub, q);
                return q;
            });
}

void MenuBar::prepareForReading(QMenu* qmenu)
{
    if (!qmenu || qmenu->isVisible())
        return; // an open menu is current
    MenuBar* bar = nullptr;
    for (QObject* up = qmenu->parent(); up && !bar; up = up->parent())
        bar = dynamic_cast<MenuBar*>(up);
    if (!bar)
        return;
    const auto menu = bar->m_menus.value(qmenu).lock();
    if (!menu)
        return;
    menu->update();
    if (qmenu->actions().isEmpty()) {
        bar->build(menu, qmenu);
        return;
    }
    // Validated again without building anew: a client holds the items it read.
    for (QAction* action : qmenu->actions()) {
        const Ref<MenuItem> item = itemWithIdentity(*menu, action->data().value<quintptr>());
        if (!item || item->isSeparatorItem())
            continue;
        action->setEnabled(item->isEnabled());
        if (item->state() != ControlStateValueOff)
            action->setCheckable(true);
        action->setChecked(item->state() != ControlStateValueOff);
    }
}

bool MenuBar::openMenuForKey(const Event& event)
{
    if (isNativeMenuBar() || !isVisible() || actions().isEmpty() || activeAction())
        return false;
    const std::uint64_t modifiers = event.modifierFlags() & EventModifierFlagDeviceIndependentFlagsMask &
                                    ~(EventModifierFlagNumericPad | EventModifierFlagFunction | EventModifierFlagCapsLock);
    QAction* open = nullptr;
    if (event.keyCode() == KeyCode::F10 && modifiers == 0) {
        open = actions().front();
    } else if (modifiers == EventModifierFlagOption && event.charactersIgnoringModifiers().size() == 1) {
        // Alt and the menu's mnemonic: the first letter of its title, the first menu that has it.
        const QChar letter = event.charactersIgnoringModifiers().front().toLower();
        for (QAction* action : actions())
            if (action->isEnabled() && !action->text().isEmpty() && action->text().front().toLower() == letter) {
                open = action;
                break;
            }
    }
    if (!open)
        return false;
    setActiveAction(open);
    return true;
}

void MenuBar::perform(QAction* action)
{
    auto mainMenu = m_mainMenu.lock();
    if (!mainMenu || !action)
        return;
    const Ref<MenuItem> item = itemWithIdentity(*mainMenu, action->data().value<quintptr>());
    if (!item || item->view())
        return;
    if (Menu* owner = item->menu()) {
        auto keep = owner->weak_from_this().lock();
        owner->performActionForItemAtIndex(owner->indexOfItem(item.get()));
    }
}

} // namespace detail

bool Menu::popUpMenuPositioningItem(const Ref<MenuItem>& item, const Point& location, View* view)
{
    Point screen = location;
    if (view && view->window())
        screen = view->window()->convertPointToScreen(view->convertPointToView(location, nullptr));
    auto keep = weak_from_this().lock();
    Ref<MenuItem> chosen = runPopUp(screen, item, view);
    if (!chosen)
        return false;
    if (Menu* owner = chosen->menu())
        owner->performActionForItemAtIndex(owner->indexOfItem(chosen.get()));
    return true;
}

void Menu::popUpContextMenu(const Ref<Menu>& menu, const Ref<Event>& event, View* view)
{
    if (!menu)
        return;
    Point location;
    if (event && view)
        location = view->convertPointFromView(event->locationInWindow(), nullptr);
    menu->popUpMenuPositioningItem(nullptr, location, view);
}

QString Menu::description() const
{
    return QStringLiteral("<NSMenu: 0x%1> Title: %2 Items: %3").arg(quintptr(this), 0, 16).arg(m_title).arg(m_items.size());
}

} // namespace NS
