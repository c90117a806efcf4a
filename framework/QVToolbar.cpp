#include "QVToolbar.h"

#include "QVAutoresizing.h"
#include "QVLocalizedString.h"

#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/PopUpButton.h"
#include "appkit/SearchField.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"
#include "foundation/Bundle.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"
#include "foundation/PropertyList.h"

#include <QFileInfo>
#include <algorithm>

using NS::Ref;

NS_DEFINE_CLASS(QVToolbar, 0)
NS_DEFINE_CLASS(QVToolbarDelegate, 0)
NS_PROPERTIES(QVToolbarDelegate, NS::toOne("windowController", &QVToolbarDelegate::windowController,
                                           &QVToolbarDelegate::setWindowController))
NS_DEFINE_CLASS(QVMouseDownToolbarButton, 0)

namespace {

const QString Label = QStringLiteral("label");
const QString PaletteLabel = QStringLiteral("paletteLabel");
const QString ToolTip = QStringLiteral("toolTip");
const QString ViewKey = QStringLiteral("view");
const QString MenuKey = QStringLiteral("menu");
const QString ItemTitles = QStringLiteral("itemTitles");
const QString Placeholder = QStringLiteral("placeholderString");

// The names a file uses for the standard items.
QString standardIdentifier(const QString& name)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("NSToolbarSeparatorItemIdentifier"), NS::ToolbarSeparatorItemIdentifier},
        {QStringLiteral("NSToolbarSpaceItemIdentifier"), NS::ToolbarSpaceItemIdentifier},
        {QStringLiteral("NSToolbarFlexibleSpaceItemIdentifier"), NS::ToolbarFlexibleSpaceItemIdentifier},
        {QStringLiteral("NSToolbarShowFontsItemIdentifier"), QVToolbarShowFontsItemIdentifier},
        {QStringLiteral("NSToolbarShowColorsItemIdentifier"), QVToolbarShowColorsItemIdentifier},
        {QStringLiteral("NSToolbarPrintItemIdentifier"), QVToolbarPrintItemIdentifier},
        {QStringLiteral("NSToolbarCustomizeToolbarItemIdentifier"), QVToolbarCustomizeToolbarItemIdentifier},
    };
    return names.value(name, name);
}

QStringList identifiers(const QVariant& value)
{
    QStringList out;
    for (const QVariant& v : value.toList())
        out << standardIdentifier(v.toString());
    return out;
}

void localizeValue(QVariantMap& map, const QString& key, const QString& table, const Ref<NS::Bundle>& bundle)
{
    if (map.contains(key))
        QVLocalizeDictionaryValue(map, key, table, bundle);
}

Ref<NS::Menu> buildMenu(const QVariantMap& entry)
{
    auto menu = NS::make<NS::Menu>();
    const QString action = entry.value(QStringLiteral("action")).toString();
    const QVariantList keys = entry.value(QStringLiteral("keyEquivalents")).toList();
    const QVariantList titles = entry.value(ItemTitles).toList();
    long tag = 0;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const QString title = titles[i].toString();
        if (title.isEmpty()) {
            menu->addItem(NS::MenuItem::separatorItem());
            continue;
        }
        const QString key = i < keys.size() ? keys[i].toString() : QString();
        auto item = menu->addItemWithTitle(title, action, key);
        item->setTag(tag++);
    }
    return menu;
}

// The widest and tallest the pop-up gets over its items, each sized without its key equivalent.
NS::Size popUpSize(NS::PopUpButton& popUp)
{
    NS::Size size = popUp.frame().size;
    const auto items = popUp.itemArray();
    for (long i = long(items.size()) - 1; i >= 0; --i) {
        const auto& item = items[size_t(i)];
        if (item->isSeparatorItem())
            continue;
        popUp.selectItemAtIndex(i);
        const QString key = item->keyEquivalent();
        item->setKeyEquivalent(QString());
        popUp.sizeToFit();
        item->setKeyEquivalent(key);
        size.width = std::max(size.width, popUp.frame().size.width);
        size.height = std::max(size.height, popUp.frame().size.height);
    }
    return size;
}

} // namespace

void QVToolbarItemResignVisible(NS::ToolbarItem& item)
{
    auto field = std::dynamic_pointer_cast<NS::TextField>(item.view());
    if (!field || !field->isEditable())
        return;
    const QVariantMap info = NS::infoForBinding(field.get(), NS::ValueBinding);
    if (info.isEmpty())
        return;
    if (auto observed = NS::unwrapObject(info.value(NS::ObservedObjectKey)))
        observed->setValueForKeyPath(QString(""), info.value(NS::ObservedKeyPathKey).toString());
}

Ref<NS::ToolbarItem> QVToolbarVisibleItemWithIdentifier(NS::Toolbar& toolbar, const QString& identifier)
{
    for (const auto& item : toolbar.visibleItems())
        if (item->itemIdentifier() == identifier)
            return item;
    return nullptr;
}

Ref<NS::ToolbarItem> QVToolbarItemWithIdentifier(NS::Toolbar& toolbar, const QString& identifier)
{
    for (const auto& item : toolbar.items())
        if (item->itemIdentifier() == identifier)
            return item;
    return nullptr;
}

// --- QVToolbar -----------------------------------------------------------------------------------------------

QVToolbar::~QVToolbar() { setSelectedItemIdentifier(QString()); }

void QVToolbar::setVisible(bool on)
{
    if (on == isVisible())
        return;
    // The items shown until now leave the visible toolbar.
    const auto shown = on ? std::vector<Ref<NS::ToolbarItem>>() : visibleItems();
    NS::Toolbar::setVisible(on);
    for (const auto& item : shown)
        QVToolbarItemResignVisible(*item);
    const NS::Notification note(QVToolbarVisibilityDidChangeNotification, self());
    NS::NotificationCenter::defaultCenter().post(note);
    if (auto d = std::dynamic_pointer_cast<QVToolbarDelegate>(delegate()))
        d->toolbarVisibilityDidChange(note);
    else if (auto* events = dynamic_cast<QVToolbarWindowEvents*>(delegate().get()))
        events->toolbarVisibilityDidChange(note);
}

// --- QVToolbarDelegate -------------------------------------------------------------------------------------------

Ref<QVToolbarDelegate> QVToolbarDelegate::delegateWithContentsOfFile(const QString& path)
{
    auto delegate = NS::make<QVToolbarDelegate>();
    delegate->loadConfiguration(path);
    return delegate;
}

bool QVToolbarDelegate::loadConfiguration(const QString& path)
{
    QString error;
    const QVariant root = NS::PropertyList::readFile(path, &error);
    if (root.metaType().id() != QMetaType::QVariantMap) {
        m_error = error.isEmpty() ? QStringLiteral("the toolbar file is not a dictionary") : error;
        return false;
    }
    loadConfiguration(root.toMap());
    return true;
}

Ref<QVToolbarDelegate> QVToolbarDelegate::delegateWithConfiguration(const QVariantMap& configuration)
{
    auto delegate = NS::make<QVToolbarDelegate>();
    delegate->loadConfiguration(configuration);
    return delegate;
}

void QVToolbarDelegate::loadConfiguration(const QVariantMap& file)
{
    m_identifier = file.value(QStringLiteral("toolbarIdentifier")).toString();
    const QString mode = file.value(QStringLiteral("displayMode")).toString();
    m_displayMode = mode == u"NSToolbarDisplayModeIconAndLabel" ? NS::ToolbarDisplayMode::IconAndLabel
                    : mode == u"NSToolbarDisplayModeIconOnly"   ? NS::ToolbarDisplayMode::IconOnly
                    : mode == u"NSToolbarDisplayModeLabelOnly"  ? NS::ToolbarDisplayMode::LabelOnly
                                                                : NS::ToolbarDisplayMode::Default;
    m_itemInfo = file.value(QStringLiteral("itemInfoByIdentifier")).toMap();
    m_allowed = identifiers(file.value(QStringLiteral("allowedItemIdentifiers")));
    m_default = identifiers(file.value(QStringLiteral("defaultItemIdentifiers")));
    m_selectable = identifiers(file.value(QStringLiteral("selectableItemIdentifiers")));
    m_hideToolbarButton = file.value(QStringLiteral("hideToolbarButton")).toBool();
    m_error.clear();
}

void QVToolbarDelegate::awakeFromNib()
{
    auto controller = windowController();
    if (!controller)
        return;
    const QString nibName = controller->windowNibName();
    const QString nibPath = NS::Bundle::mainBundle()->pathForResource(nibName, QStringLiteral("nib"));
    const Ref<NS::Bundle> bundle = QVBundleForNibPath(nibPath);
    const QString table = QFileInfo(nibName).completeBaseName();
    const QString path = bundle->pathForResource(table, QStringLiteral("toolbar"));
    if (path.isEmpty() || !loadConfiguration(path))
        return;
    localizeEntries(table, bundle);
    if (controller->isWindowLoaded()) {
        attachToWindow(controller->window());
        return;
    }
    // Woken while the controller is still loading its window: attach once the load has finished.
    NS::Weak<QVToolbarDelegate> weakSelf = std::static_pointer_cast<QVToolbarDelegate>(self());
    NS::Weak<NS::WindowController> weakController = controller;
    m_pendingAttach = self();
    NS::performOnMainThread(
        [weakSelf, weakController] {
            auto delegate = weakSelf.lock();
            auto controller = weakController.lock();
            if (!delegate)
                return;
            auto keep = std::move(delegate->m_pendingAttach);
            if (controller && controller->isWindowLoaded())
                delegate->attachToWindow(controller->window());
        },
        false);
}

void QVToolbarDelegate::localizeWithTable(const QString& table, const Ref<NS::Bundle>& bundle)
{
    if (!windowController())
        localizeEntries(table, bundle);
}

void QVToolbarDelegate::localizeEntries(const QString& table, const Ref<NS::Bundle>& bundle)
{
    for (auto it = m_itemInfo.begin(); it != m_itemInfo.end(); ++it) {
        QVariantMap entry = it.value().toMap();
        localizeValue(entry, Label, table, bundle);
        localizeValue(entry, PaletteLabel, table, bundle);
        localizeValue(entry, ToolTip, table, bundle);
        if (entry.contains(ViewKey)) {
            QVariantMap view = entry.value(ViewKey).toMap();
            localizeValue(view, Placeholder, table, bundle);
            if (view.contains(MenuKey)) {
                QVariantMap menu = view.value(MenuKey).toMap();
                QVariantList titles;
                for (const QVariant& title : menu.value(ItemTitles).toList())
                    titles << QVLocalizedText(title.toString(), table, bundle);
                menu.insert(ItemTitles, titles);
                view.insert(MenuKey, menu);
            }
            entry.insert(ViewKey, view);
        }
        it.value() = entry;
    }
}

void QVToolbarDelegate::attachToWindow(const Ref<NS::Window>& window)
{
    if (!window)
        return;
    auto toolbar = NS::make<QVToolbar>(m_identifier);
    toolbar->setDisplayMode(m_displayMode);
    toolbar->setDelegate(std::dynamic_pointer_cast<NS::ToolbarDelegate>(self()));
    toolbar->keepFileDelegate(self());
    const bool customizable = m_allowed.contains(QVToolbarCustomizeToolbarItemIdentifier);
    toolbar->setAllowsUserCustomization(customizable);
    toolbar->setAutosavesConfiguration(customizable);
    m_window = window;
    window->setToolbar(toolbar);
    if (m_hideToolbarButton)
        if (auto button = window->standardWindowButton(NS::WindowButton::Toolbar))
            button->setHidden(true);
}

QVToolbarWindowEvents* QVToolbarDelegate::windowEvents() const
{
    auto window = m_window.lock();
    return window ? dynamic_cast<QVToolbarWindowEvents*>(window->delegate().get()) : nullptr;
}

std::optional<Ref<NS::ToolbarItem>> QVToolbarDelegate::itemForItemIdentifier(NS::Toolbar*, const QString& identifier,
                                                                            bool willBeInsertedIntoToolbar)
{
    auto window = m_window.lock();
    auto item = makeItem(identifier, window.get());
    if (item && willBeInsertedIntoToolbar)
        item->validate();
    return item;
}

Ref<NS::ToolbarItem> QVToolbarDelegate::makeItem(const QString& identifier, NS::Window* window)
{
    const NS::ObjectRef windowDelegate = window ? std::dynamic_pointer_cast<NS::Object>(window->delegate()) : nullptr;
    if (!m_itemInfo.contains(identifier))
        return nullptr;
    const QVariantMap entry = m_itemInfo.value(identifier).toMap();
    auto item = NS::make<NS::ToolbarItem>(identifier);
    const auto image = [&](const QString& key) { return NS::Image::imageNamed(entry.value(key).toString()); };

    if (entry.contains(ViewKey)) {
        const QVariantMap viewEntry = entry.value(ViewKey).toMap();
        auto view = std::dynamic_pointer_cast<NS::View>(
            NS::ClassRegistry::instantiate(viewEntry.value(QStringLiteral("class")).toString()));
        if (view) {
            item->setView(view);
            if (entry.contains(QStringLiteral("imageName"))) {
                if (auto* button = dynamic_cast<NS::Button*>(view.get()))
                    button->setImage(image(QStringLiteral("imageName")));
                else if (auto* imageView = dynamic_cast<NS::ImageView*>(view.get()))
                    imageView->setImage(image(QStringLiteral("imageName")));
            }
            if (auto* mouseDown = dynamic_cast<QVMouseDownToolbarButton*>(view.get())) {
                if (entry.contains(QStringLiteral("largeImageName")))
                    mouseDown->setLargeImage(image(QStringLiteral("largeImageName")));
                if (entry.contains(QStringLiteral("smallImageName")))
                    mouseDown->setSmallImage(image(QStringLiteral("smallImageName")));
            }
            if (auto* field = dynamic_cast<NS::TextField*>(view.get())) {
                if (viewEntry.contains(Placeholder))
                    field->setPlaceholderString(viewEntry.value(Placeholder).toString());
                if (window)
                    field->setNextKeyView(window->initialFirstResponder());
                if (viewEntry.value(QStringLiteral("setDelegate")).toBool())
                    field->setDelegate(windowDelegate);
            }
            auto* search = dynamic_cast<NS::SearchField*>(view.get());
            if (search && viewEntry.value(QStringLiteral("sendsSearchStringImmediately")).toBool())
                search->setSendsSearchStringImmediately(true);
            if (viewEntry.contains(MenuKey)) {
                auto menu = buildMenu(viewEntry.value(MenuKey).toMap());
                if (search)
                    search->setSearchMenuTemplate(menu);
                else
                    view->setMenu(menu);
            }
            if (viewEntry.contains(QStringLiteral("binding")) && windowDelegate) {
                const QVariantMap binding = viewEntry.value(QStringLiteral("binding")).toMap();
                NS::bind(view, binding.value(QStringLiteral("name")).toString(), windowDelegate,
                         binding.value(QStringLiteral("keyPath")).toString());
            }
            if (viewEntry.contains(QStringLiteral("minSize")) && viewEntry.contains(QStringLiteral("maxSize"))) {
                item->setMinSize(NS::NSSizeFromString(viewEntry.value(QStringLiteral("minSize")).toString()));
                item->setMaxSize(NS::NSSizeFromString(viewEntry.value(QStringLiteral("maxSize")).toString()));
            } else if (auto* popUp = dynamic_cast<NS::PopUpButton*>(view.get())) {
                const NS::Size size = popUpSize(*popUp);
                item->setMinSize(NS::Size{size.width - 10, size.height});
                item->setMaxSize(NS::Size{size.width - 10, size.height});
            } else if (QVSizeToFit(*view)) {
                item->setMinSize(view->frame().size);
                item->setMaxSize(view->frame().size);
            }
        }
    } else if (entry.contains(QStringLiteral("imageName"))) {
        item->setImage(image(QStringLiteral("imageName")));
    }

    const QString action = entry.value(QStringLiteral("action")).toString();
    if (!action.isEmpty()) {
        auto* responder = dynamic_cast<NS::Responder*>(windowDelegate.get());
        if (responder && responder->actionHandler(action))
            item->setTarget(windowDelegate);
        item->setAction(action);
    }
    item->setLabel(entry.value(Label).toString());
    item->setPaletteLabel(entry.contains(PaletteLabel) ? entry.value(PaletteLabel).toString() : item->label());
    item->setToolTip(entry.value(ToolTip).toString());
    item->setTag(long(entry.value(QStringLiteral("tag")).toLongLong()));
    return item;
}

void QVToolbarDelegate::toolbarWillAddItem(const NS::Notification& note)
{
    if (auto* events = windowEvents())
        events->toolbarWillAddItem(note);
}

void QVToolbarDelegate::toolbarDidRemoveItem(const NS::Notification& note)
{
    if (auto item = NS::unwrap<NS::ToolbarItem>(note.userInfo().value(QStringLiteral("item"))))
        QVToolbarItemResignVisible(*item);
    if (auto* events = windowEvents())
        events->toolbarDidRemoveItem(note);
}

void QVToolbarDelegate::toolbarVisibilityDidChange(const NS::Notification& note)
{
    if (auto* events = windowEvents())
        events->toolbarVisibilityDidChange(note);
}

// --- QVMouseDownToolbarButton ----------------------------------------------------------------------------------

QVMouseDownToolbarButton::QVMouseDownToolbarButton() { setUp(); }

QVMouseDownToolbarButton::QVMouseDownToolbarButton(const NS::Rect& frame) : NS::Button(frame) { setUp(); }

void QVMouseDownToolbarButton::setUp()
{
    setBordered(false);
    setButtonType(NS::ButtonType::MomentaryChange);
    setImagePosition(NS::CellImagePosition::ImageOnly);
}

void QVMouseDownToolbarButton::setControlSize(NS::ControlSize size)
{
    NS::Button::setControlSize(size);
    if (m_small && m_large)
        setImage(size == NS::ControlSize::Small ? m_small : m_large);
}

void QVMouseDownToolbarButton::mouseDown(const NS::Ref<NS::Event>& event)
{
    // Acts at once, without tracking the mouse until it goes up.
    if (event->type() != NS::EventType::LeftMouseDown || !isEnabled())
        return;
    sendAction(action(), target());
}
