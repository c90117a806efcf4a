#include "testsupport/WindowUser.h"

#include "appkit/Button.h"
#include "appkit/Image.h"
#include "appkit/InputSource.h"
#include "appkit/PopUpButton.h"
#include "appkit/SearchField.h"
#include "appkit/SegmentedControl.h"
#include "appkit/Slider.h"
#include "appkit/TableView.h"
#include "appkit/TextField.h"
#include "appkit/Toolbar.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/RunLoop.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointingDevice>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>

// Qt's entry points for input "from the window system" (QtTest uses them too): they hand an event to
// QWindowSystemInterface and deliver it at once, as a platform plugin's event would be.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global, Qt::MouseButtons state,
                                      Qt::MouseButton button, QEvent::Type type, Qt::KeyboardModifiers mods, int timestamp);
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* w, QEvent::Type t, int k, Qt::KeyboardModifiers mods, const QString& text,
                                    bool autorep, ushort count);
// A platform plugin's entry point for touchpad gestures (Qt's xcb plugin calls it for XInput 2.4 pinches). Qt
// exports it without a public header: declared here as Qt declares it.
class QWindowSystemInterface {
public:
    static bool handleGestureEventWithRealValue(QWindow* window, ulong timestamp, const QPointingDevice* device,
                                                Qt::NativeGestureType type, qreal value, const QPointF& local,
                                                const QPointF& global, int fingerCount);
};

namespace fwtest {

namespace {

// Qt's own click counting (its double-click events) follows the events' times: separate actions are far
// apart, the clicks of one multiple click close together.
int g_timestamp = 100000;

bool isShown(const NS::View& view) { return view.window() && !view.isHiddenOrHasHiddenAncestor(); }

void collect(const NS::Ref<NS::View>& view, Role role, const QString& title, std::vector<NS::Ref<NS::View>>& out)
{
    if (!view || view->isHidden())
        return;
    if (auto shown = titleForRole(*view, role)) {
        bool matches = title.isEmpty() || *shown == title;
        if (!matches && role == Role::SegmentedControl) {
            const auto* segmented = dynamic_cast<const NS::SegmentedControl*>(view.get());
            for (long i = 0; i < segmented->segmentCount() && !matches; ++i)
                matches = segmented->labelForSegment(i) == title;
        }
        if (matches)
            out.push_back(view);
    }
    for (const auto& sub : view->subviews())
        collect(sub, role, title, out);
}

bool inside(const NS::View* view, const NS::View* ancestor)
{
    for (; view; view = view->superview())
        if (view == ancestor)
            return true;
    return false;
}

// A character's key on a US keyboard: the Qt key, with Shift where the character needs it.
std::pair<int, Qt::KeyboardModifiers> keyForCharacter(QChar c)
{
    static const QString shifted = QStringLiteral("~!@#$%^&*()_+{}|:\"<>?");
    const char16_t u = c.unicode();
    if (u == u'\n' || u == u'\r')
        return {Qt::Key_Return, {}};
    if (u == u'\t')
        return {Qt::Key_Tab, {}};
    if (u >= u'a' && u <= u'z')
        return {Qt::Key_A + (u - u'a'), {}};
    if (u >= u'A' && u <= u'Z')
        return {Qt::Key_A + (u - u'A'), Qt::ShiftModifier};
    if (u >= 0x20 && u < 0x7F)
        return {int(u), shifted.contains(c) ? Qt::ShiftModifier : Qt::NoModifier};
    if (u >= 0xA0 && u <= 0xFF)
        return {int(c.toUpper().unicode()), {}};
    return {Qt::Key_unknown, {}};
}

// The text a keyboard gives for a key with modifiers (what X's lookup answers).
QString textForKey(int key, Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Return: case Qt::Key_Enter: return QStringLiteral("\r");
    case Qt::Key_Tab: return QStringLiteral("\t");
    case Qt::Key_Backspace: return QStringLiteral("\b");
    case Qt::Key_Delete: return QString(QChar(0x7F));
    case Qt::Key_Escape: return QString(QChar(0x1B));
    case Qt::Key_Space: return QStringLiteral(" ");
    default: break;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        if (modifiers & Qt::ControlModifier)
            return QString(QChar(char16_t(key - Qt::Key_A + 1)));
        const QChar c{char16_t(key)};
        return modifiers & Qt::ShiftModifier ? QString(c) : QString(c.toLower());
    }
    if (key >= 0x20 && key < 0x7F)
        return QString(QChar(char16_t(key)));
    return {};
}

} // namespace

QString roleName(Role role)
{
    switch (role) {
    case Role::Button: return QStringLiteral("button");
    case Role::CheckBox: return QStringLiteral("check box");
    case Role::RadioButton: return QStringLiteral("radio button");
    case Role::PopUpButton: return QStringLiteral("pop-up button");
    case Role::TextField: return QStringLiteral("text field");
    case Role::Label: return QStringLiteral("label");
    case Role::SearchField: return QStringLiteral("search field");
    case Role::SegmentedControl: return QStringLiteral("segmented control");
    case Role::Table: return QStringLiteral("table");
    case Role::Slider: return QStringLiteral("slider");
    }
    return {};
}

std::optional<QString> titleForRole(const NS::View& view, Role role)
{
    const auto* button = dynamic_cast<const NS::Button*>(&view);
    const auto* popUp = dynamic_cast<const NS::PopUpButton*>(&view);
    const auto* field = dynamic_cast<const NS::TextField*>(&view);
    const auto* search = dynamic_cast<const NS::SearchField*>(&view);
    const auto textOrPlaceholder = [&] {
        const QString placeholder = field->placeholderString();
        return placeholder.isEmpty() ? field->stringValue() : placeholder;
    };
    switch (role) {
    case Role::Button:
    case Role::CheckBox:
    case Role::RadioButton: {
        if (!button || popUp)
            return std::nullopt;
        const auto type = button->buttonCell()->buttonType();
        const Role shown = type == NS::ButtonType::Switch ? Role::CheckBox : type == NS::ButtonType::Radio ? Role::RadioButton : Role::Button;
        if (shown != role)
            return std::nullopt;
        // A button that shows only its picture is told by it (its title, "Button" unless set, is not seen).
        if (!button->title().isEmpty() && button->imagePosition() != NS::CellImagePosition::ImageOnly)
            return button->title();
        if (!button->toolTip().isEmpty())
            return button->toolTip();
        return button->image() ? button->image()->name() : QString();
    }
    case Role::PopUpButton:
        return popUp ? std::optional(popUp->titleOfSelectedItem()) : std::nullopt;
    case Role::TextField:
        if (!field || search || !field->isEditable())
            return std::nullopt;
        return textOrPlaceholder();
    case Role::Label:
        if (!field || search || field->isEditable())
            return std::nullopt;
        return field->stringValue();
    case Role::SearchField:
        return search ? std::optional(textOrPlaceholder()) : std::nullopt;
    case Role::SegmentedControl: {
        const auto* segmented = dynamic_cast<const NS::SegmentedControl*>(&view);
        if (!segmented)
            return std::nullopt;
        return segmented->segmentCount() > 0 ? segmented->labelForSegment(0) : QString();
    }
    case Role::Table:
        return dynamic_cast<const NS::TableView*>(&view) ? std::optional(QString()) : std::nullopt;
    case Role::Slider:
        return dynamic_cast<const NS::Slider*>(&view) ? std::optional(view.toolTip()) : std::nullopt;
    }
    return std::nullopt;
}

WindowUser::WindowUser(NS::Ref<NS::Window> window) : m_window(std::move(window)) {}

void WindowUser::settle() { NS::RunLoop::main()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast()); }

// --- finding -------------------------------------------------------------------------------------------------

std::vector<NS::Ref<NS::View>> WindowUser::findAll(Role role, const QString& title) const
{
    std::vector<NS::Ref<NS::View>> out;
    if (NS::View* root = m_window->frameView())
        collect(std::dynamic_pointer_cast<NS::View>(root->weak_from_this().lock()), role, title, out);
    return out;
}

NS::Ref<NS::View> WindowUser::find(Role role, const QString& title) const
{
    auto found = findAll(role, title);
    if (found.empty()) {
        ADD_FAILURE() << "no " << roleName(role).toStdString() << " \"" << title.toStdString() << "\" in the window \""
                      << m_window->title().toStdString() << "\"; there are: \"" << titles(role).join(u"\", \"").toStdString() << '"';
        return nullptr;
    }
    return found.front();
}

QStringList WindowUser::titles(Role role) const
{
    QStringList out;
    for (const auto& view : findAll(role))
        out << titleForRole(*view, role).value_or(QString());
    return out;
}

// --- mouse ---------------------------------------------------------------------------------------------------

QWidget* WindowUser::host() const
{
    QWidget* widget = m_window->qtWidget();
    if (!widget || !widget->isVisible())
        ADD_FAILURE() << "the window \"" << m_window->title().toStdString() << "\" is not on screen";
    return widget;
}

QPointF WindowUser::widgetPoint(NS::Point base) const { return QPointF(base.x, m_window->frame().size.height - base.y); }

NS::Point WindowUser::middleOf(const NS::Ref<NS::View>& view) const
{
    const NS::Rect visible = view->convertRectToView(view->visibleRect(), nullptr);
    return NS::makePoint(NS::NSMidX(visible), NS::NSMidY(visible));
}

void WindowUser::mouse(QWidget* target, QPointF local, Qt::MouseButtons state, Qt::MouseButton button, int type,
                       Qt::KeyboardModifiers modifiers)
{
    QWidget* top = target ? target->window() : nullptr;
    if (!top || !top->windowHandle())
        return;
    const QPointF inTop = target->mapTo(top, local);
    const QPointF global = top->mapToGlobal(inTop);
    // Qt counts a press within the double-click interval of the event before it as a double click: a press
    // of a new click comes well after, the clicks of one multiple click close together.
    g_timestamp += type == QEvent::MouseButtonPress && !m_multipleClick ? 1000 : 20;
    const NS::detail::PointerDeviceScope pointer(kTestPointerName);
    qt_handleMouseEvent(top->windowHandle(), inTop, global, state, button, QEvent::Type(type), modifiers, g_timestamp);
}

void WindowUser::clickAt(NS::Point base, int count, Qt::KeyboardModifiers modifiers, Qt::MouseButton button)
{
    QWidget* widget = host();
    if (!widget)
        return;
    const QPointF at = widgetPoint(base);
    g_timestamp += 1000;
    mouse(widget, at, {}, Qt::NoButton, QEvent::MouseMove, modifiers);
    for (int i = 0; i < count; ++i) {
        m_multipleClick = i > 0;
        mouse(widget, at, button, button, QEvent::MouseButtonPress, modifiers);
        mouse(widget, at, {}, button, QEvent::MouseButtonRelease, modifiers);
    }
    m_multipleClick = false;
    settle();
}

void WindowUser::click(const NS::Ref<NS::View>& view, int count, Qt::KeyboardModifiers modifiers)
{
    if (!view)
        return;
    if (!isShown(*view) || view->window() != m_window.get()) {
        ADD_FAILURE() << "the view to click is not shown in the window \"" << m_window->title().toStdString() << '"';
        return;
    }
    clickAt(middleOf(view), count, modifiers);
}

void WindowUser::rightClick(const NS::Ref<NS::View>& view)
{
    if (view)
        clickAt(middleOf(view), 1, {}, Qt::RightButton);
}

NS::Point WindowUser::middleOfRow(const NS::Ref<NS::View>& table, long row) const
{
    auto* tableView = dynamic_cast<NS::TableView*>(table.get());
    if (!tableView) {
        ADD_FAILURE() << "not a table";
        return NS::ZeroPoint;
    }
    const NS::Rect r = tableView->convertRectToView(NS::NSIntersectionRect(tableView->rectOfRow(row), tableView->visibleRect()), nullptr);
    return NS::makePoint(NS::NSMidX(r), NS::NSMidY(r));
}

bool WindowUser::chooseFromMenuOpenedBy(const std::function<void()>& open, const QStringList& path, const char* what)
{
    // The menu runs a loop of its own until it closes: the choice is made from inside it, once the menu
    // shows, as the person's next click.
    bool opened = false, chosen = false;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        poll.stop();
        opened = true;
        chosen = chooseMenuPath(menu, path);
        if (!chosen)
            menu->close();
    });
    poll.start();
    open();
    poll.stop();
    if (!opened)
        ADD_FAILURE() << "no " << what << " opened in the window \"" << m_window->title().toStdString() << '"';
    return chosen;
}

bool WindowUser::chooseFromContextMenu(NS::Point base, const QString& itemTitle)
{
    return chooseFromMenuOpenedBy([&] { clickAt(base, 1, {}, Qt::RightButton); }, {itemTitle}, "context menu");
}

bool WindowUser::chooseFromMenuOf(const NS::Ref<NS::View>& view, const QString& itemTitle)
{
    return chooseFromMenuOpenedBy([&] { click(view); }, {itemTitle}, "menu");
}

bool WindowUser::chooseFromMenuOf(const NS::Ref<NS::View>& view, const QStringList& path)
{
    return chooseFromMenuOpenedBy([&] { click(view); }, path, "menu");
}

bool WindowUser::chooseFromMenuAt(NS::Point base, const QString& itemTitle)
{
    return chooseFromMenuOpenedBy([&] { clickAt(base); }, {itemTitle}, "menu");
}

void WindowUser::gesture(NS::Point base, int type, double value)
{
    QWidget* widget = host();
    QWidget* top = widget ? widget->window() : nullptr;
    if (!top || !top->windowHandle())
        return;
    const QPointF local = widgetPoint(base);
    g_timestamp += 20;
    QWindowSystemInterface::handleGestureEventWithRealValue(top->windowHandle(), ulong(g_timestamp),
                                                            QPointingDevice::primaryPointingDevice(),
                                                            Qt::NativeGestureType(type), value, local,
                                                            top->mapToGlobal(local), 2);
    // Queued as the window system's events are: delivered by the next pass of Qt's event loop.
    QCoreApplication::processEvents();
    settle();
}

void WindowUser::pinch(NS::Point base, double magnification)
{
    gesture(base, Qt::BeginNativeGesture, 0);
    gesture(base, Qt::ZoomNativeGesture, magnification);
    gesture(base, Qt::EndNativeGesture, 0);
}

void WindowUser::smartMagnify(NS::Point base)
{
    gesture(base, Qt::SmartZoomNativeGesture, 1);
}

void WindowUser::hover(NS::Point base)
{
    QWidget* widget = host();
    if (!widget)
        return;
    g_timestamp += 1000;
    mouse(widget, widgetPoint(base), {}, Qt::NoButton, QEvent::MouseMove, m_heldModifiers);
    settle();
}

void WindowUser::drag(NS::Point from, NS::Point to, Qt::KeyboardModifiers modifiers)
{
    QWidget* widget = host();
    if (!widget)
        return;
    g_timestamp += 1000;
    const QPointF a = widgetPoint(from), b = widgetPoint(to);
    mouse(widget, a, {}, Qt::NoButton, QEvent::MouseMove, modifiers);
    mouse(widget, a, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, modifiers);
    constexpr int steps = 5;
    for (int i = 1; i <= steps; ++i)
        mouse(widget, a + (b - a) * i / steps, Qt::LeftButton, Qt::NoButton, QEvent::MouseMove, modifiers);
    mouse(widget, b, {}, Qt::LeftButton, QEvent::MouseButtonRelease, modifiers);
    settle();
}

void WindowUser::dragAfterHolding(NS::Point from, NS::Point to, double seconds)
{
    QWidget* widget = host();
    if (!widget)
        return;
    g_timestamp += 1000;
    const QPointF a = widgetPoint(from), b = widgetPoint(to);
    // A view that tracks the press runs a loop of its own until the release: the hold passes and the move
    // comes from inside that loop, once it runs, as the person's hand goes on while the view waits.
    bool moved = false;
    const auto moveAndRelease = [&] {
        moved = true;
        NS::Clock::advance(seconds);
        constexpr int steps = 5;
        for (int i = 1; i <= steps; ++i)
            mouse(widget, a + (b - a) * i / steps, Qt::LeftButton, Qt::NoButton, QEvent::MouseMove, {});
        mouse(widget, b, {}, Qt::LeftButton, QEvent::MouseButtonRelease, {});
    };
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (NS::RunLoop::current()->currentMode() != NS::EventTrackingRunLoopMode)
            return;
        poll.stop();
        moveAndRelease();
    });
    poll.start();
    mouse(widget, a, {}, Qt::NoButton, QEvent::MouseMove, {});
    mouse(widget, a, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {});
    settle();
    poll.stop();
    if (!moved) // nothing tracked the press
        moveAndRelease();
    settle();
}

// --- keyboard ------------------------------------------------------------------------------------------------

void WindowUser::key(int type, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text)
{
    // Keys go to the window that has the keyboard focus: an open pop-up menu, else our window.
    QWidget* target = QApplication::activePopupWidget();
    if (!target)
        target = host();
    if (!target || !target->windowHandle())
        return;
    const NS::detail::KeyboardDeviceScope keyboard(kTestKeyboardName);
    qt_handleKeyEvent(target->windowHandle(), QEvent::Type(type), qtKey, modifiers, text, false, 1);
}

namespace {

struct ModifierKey {
    Qt::KeyboardModifier flag;
    int key;
};
const ModifierKey kModifierKeys[] = {{Qt::ShiftModifier, Qt::Key_Shift}, {Qt::ControlModifier, Qt::Key_Control},
                                     {Qt::AltModifier, Qt::Key_Alt}, {Qt::MetaModifier, Qt::Key_Meta}};

} // namespace

void WindowUser::holdModifiers(Qt::KeyboardModifiers modifiers)
{
    // A modifier key's own event carries the state before it, as X11 reports it (Qt's key event turns it
    // into the state after).
    for (const auto& m : kModifierKeys)
        if ((modifiers & m.flag) && !(m_heldModifiers & m.flag)) {
            key(QEvent::KeyPress, m.key, m_heldModifiers, {});
            m_heldModifiers |= m.flag;
        }
    for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it)
        if (!(modifiers & it->flag) && (m_heldModifiers & it->flag)) {
            key(QEvent::KeyRelease, it->key, m_heldModifiers, {});
            m_heldModifiers &= ~it->flag;
        }
    settle();
}

void WindowUser::keyClick(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text)
{
    // The modifier keys go down first and come up last, as on a keyboard.
    const auto& all = kModifierKeys;
    Qt::KeyboardModifiers held;
    for (const auto& m : all)
        if (modifiers & m.flag) {
            held |= m.flag;
            key(QEvent::KeyPress, m.key, held, {});
        }
    key(QEvent::KeyPress, qtKey, modifiers, text);
    key(QEvent::KeyRelease, qtKey, modifiers, text);
    for (auto it = std::rbegin(all); it != std::rend(all); ++it)
        if (modifiers & it->flag) {
            held &= ~it->flag;
            key(QEvent::KeyRelease, it->key, held, {});
        }
    settle();
}

void WindowUser::type(const QString& text)
{
    for (const QChar c : text) {
        const auto [qtKey, modifiers] = keyForCharacter(c);
        keyClick(qtKey, modifiers, c == u'\n' ? QStringLiteral("\r") : QString(c));
    }
}

void WindowUser::press(Qt::Key qtKey, Qt::KeyboardModifiers modifiers) { keyClick(qtKey, modifiers, textForKey(qtKey, modifiers)); }

void WindowUser::press(const QKeySequence& keys)
{
    for (int i = 0; i < keys.count(); ++i)
        press(keys[i].key(), keys[i].keyboardModifiers());
}

// --- the menu bar --------------------------------------------------------------------------------------------

QMenuBar* WindowUser::menuBar() const { return m_window->menuBarWidget(); }

QMenu* WindowUser::openMenu(const QString& title)
{
    QMenuBar* bar = menuBar();
    if (!bar || !bar->isVisible()) {
        ADD_FAILURE() << "the window \"" << m_window->title().toStdString() << "\" shows no menu bar";
        return nullptr;
    }
    QStringList titles;
    for (QAction* action : bar->actions()) {
        titles << action->text();
        if (action->text() != title)
            continue;
        const QRect r = bar->actionGeometry(action);
        g_timestamp += 1000;
        mouse(bar, r.center(), {}, Qt::NoButton, QEvent::MouseMove, {});
        mouse(bar, r.center(), Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {});
        mouse(bar, r.center(), {}, Qt::LeftButton, QEvent::MouseButtonRelease, {});
        settle();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || menu != action->menu())
            ADD_FAILURE() << "the menu \"" << title.toStdString() << "\" did not open";
        return menu == action->menu() ? menu : nullptr;
    }
    ADD_FAILURE() << "the menu bar has no menu \"" << title.toStdString() << "\"; it has: " << titles.join(u", ").toStdString();
    return nullptr;
}

void WindowUser::clickMenuItem(QMenu* menu, QAction* action)
{
    const QPoint at = menu->actionGeometry(action).center();
    mouse(menu, at, {}, Qt::NoButton, QEvent::MouseMove, {});
    mouse(menu, at, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {});
    mouse(menu, at, {}, Qt::LeftButton, QEvent::MouseButtonRelease, {});
    settle();
}

bool WindowUser::chooseMenuItem(QMenu* menu, const QString& title)
{
    if (!menu || !menu->isVisible())
        return false;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->text().section(u'\t', 0, 0) != title)
            continue;
        if (!action->isEnabled() || !action->isVisible())
            return false;
        clickMenuItem(menu, action);
        return true;
    }
    ADD_FAILURE() << "the menu \"" << menu->title().toStdString() << "\" has no item \"" << title.toStdString()
                  << "\"; it has: " << menuItemTexts(menu).join(u", ").toStdString();
    return false;
}

bool WindowUser::chooseMenuPath(QMenu* menu, const QStringList& path)
{
    for (qsizetype i = 0; menu && i + 1 < path.size(); ++i) {
        QAction* opening = nullptr;
        for (QAction* action : menu->actions())
            if (action->menu() && action->text().section(u'\t', 0, 0) == path[i])
                opening = action;
        if (!opening) {
            ADD_FAILURE() << "the menu \"" << menu->title().toStdString() << "\" has no submenu \""
                          << path[i].toStdString() << "\"; it has: " << menuItemTexts(menu).join(u", ").toStdString();
            return false;
        }
        clickMenuItem(menu, opening); // a submenu's item opens it beside, as for a person
        menu = opening->menu();
    }
    return !path.isEmpty() && chooseMenuItem(menu, path.last());
}

bool WindowUser::chooseMenuItem(const QString& menuTitle, const QString& itemTitle)
{
    QMenu* menu = openMenu(menuTitle);
    const bool chosen = chooseMenuItem(menu, itemTitle);
    closeMenus();
    return chosen;
}

void WindowUser::closeMenus()
{
    // Esc closes the open menus one by one; the last leaves the menu bar with the keyboard, and one more Esc
    // hands the keyboard back to the window, as for a person.
    for (int i = 0; i < 8 && QApplication::activePopupWidget(); ++i)
        press(Qt::Key_Escape);
    if (QMenuBar* bar = m_window->menuBarWidget(); bar && bar->hasFocus())
        press(Qt::Key_Escape);
}

QStringList WindowUser::menuItemTexts(const QMenu* menu)
{
    QStringList out;
    if (!menu)
        return out;
    for (QAction* action : menu->actions()) {
        if (!action->isVisible())
            continue;
        if (action->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        QString text = action->text();
        const QString hint = action->shortcut().toString(QKeySequence::NativeText);
        if (!hint.isEmpty() && !text.contains(u'\t'))
            text += u'\t' + hint;
        out << text;
    }
    return out;
}

// --- the toolbar ---------------------------------------------------------------------------------------------

std::vector<NS::Ref<NS::ToolbarItem>> WindowUser::toolbarItems() const
{
    std::vector<NS::Ref<NS::ToolbarItem>> out;
    const auto toolbar = m_window->toolbar();
    if (!toolbar || !toolbar->isVisible())
        return out;
    for (const auto& item : toolbar->visibleItems())
        if (!item->isSpace() && toolbar->frameOfItem(*item).size.width > 0)
            out.push_back(item);
    return out;
}

namespace {
QString toolbarItemTitle(const NS::ToolbarItem& item) { return item.label().isEmpty() ? item.toolTip() : item.label(); }
} // namespace

QStringList WindowUser::toolbarItemTitles() const
{
    QStringList out;
    for (const auto& item : toolbarItems())
        out << toolbarItemTitle(*item);
    return out;
}

NS::Ref<NS::ToolbarItem> WindowUser::toolbarItem(const QString& title) const
{
    for (const auto& item : toolbarItems())
        if (toolbarItemTitle(*item) == title)
            return item;
    ADD_FAILURE() << "no toolbar item \"" << title.toStdString() << "\" in the window \"" << m_window->title().toStdString()
                  << "\"; there are: \"" << toolbarItemTitles().join(u"\", \"").toStdString() << '"';
    return nullptr;
}

NS::Point WindowUser::middleOf(const NS::Ref<NS::ToolbarItem>& item) const
{
    const auto toolbar = m_window->toolbar();
    if (!item || !toolbar || item->toolbar() != toolbar.get())
        return NS::ZeroPoint;
    if (const auto view = item->view())
        return middleOf(view);
    const NS::Rect frame = toolbar->toolbarView()->convertRectToView(toolbar->frameOfItem(*item), nullptr);
    return NS::makePoint(NS::NSMidX(frame), NS::NSMidY(frame));
}

void WindowUser::click(const NS::Ref<NS::ToolbarItem>& item, Qt::KeyboardModifiers modifiers)
{
    if (!item)
        return;
    const auto shown = toolbarItems();
    if (std::find(shown.begin(), shown.end(), item) == shown.end()) {
        ADD_FAILURE() << "the toolbar item \"" << toolbarItemTitle(*item).toStdString() << "\" is not shown in the window \""
                      << m_window->title().toStdString() << '"';
        return;
    }
    clickAt(middleOf(item), 1, modifiers);
}

QString WindowUser::toolTipAt(NS::Point base) const
{
    QWidget* widget = host();
    if (!widget)
        return {};
    const QPoint local = widgetPoint(base).toPoint();
    QHelpEvent help(QEvent::ToolTip, local, widget->mapToGlobal(local));
    QApplication::sendEvent(widget, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// --- what was drawn ------------------------------------------------------------------------------------------

std::vector<NS::DrawnItem> WindowUser::drawn() const
{
    NS::DrawingRecord record;
    m_window->display();
    std::vector<NS::DrawnItem> out;
    for (const auto& item : record.items())
        if (item.window == m_window.get())
            out.push_back(item);
    return out;
}

QStringList WindowUser::drawnStrings(const NS::Ref<NS::View>& view) const
{
    QStringList out;
    for (const auto& item : drawn()) {
        const auto drawer = item.view.lock();
        if (item.kind == NS::DrawnItem::Kind::String && (!view || inside(drawer.get(), view.get())))
            out << item.text;
    }
    return out;
}

QStringList WindowUser::drawnImages(const NS::Ref<NS::View>& view) const
{
    QStringList out;
    for (const auto& item : drawn()) {
        const auto drawer = item.view.lock();
        if (item.kind == NS::DrawnItem::Kind::Image && (!view || inside(drawer.get(), view.get())))
            out << item.text;
    }
    return out;
}

QImage WindowUser::image() const { return m_window->renderScreenImage(); }

bool WindowUser::writePNG(const QString& path) const
{
    const QImage shown = image();
    return !shown.isNull() && shown.save(path, "PNG");
}

} // namespace fwtest
