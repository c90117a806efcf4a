#include "QVNibLocalization.h"

#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "appkit/Box.h"
#include "appkit/ButtonCell.h"
#include "appkit/ComboBox.h"
#include "appkit/Control.h"
#include "appkit/Form.h"
#include "appkit/FormCell.h"
#include "appkit/Image.h"
#include "appkit/ImageCell.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/Matrix.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Nib.h"
#include "appkit/PopUpButton.h"
#include "appkit/PopUpButtonCell.h"
#include "appkit/SearchField.h"
#include "appkit/SegmentedCell.h"
#include "appkit/TabView.h"
#include "appkit/TabViewItem.h"
#include "appkit/TableColumn.h"
#include "appkit/TableView.h"
#include "appkit/TextField.h"
#include "appkit/TextFieldCell.h"
#include "appkit/Toolbar.h"
#include "appkit/ToolbarItem.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"

#include <QFileInfo>

using NS::Bundle;
using NS::Ref;

namespace {

const QStringList& placeholderOptions()
{
    static const QStringList keys{NS::MultipleValuesPlaceholderBindingOption, NS::NoSelectionPlaceholderBindingOption,
                                  NS::NotApplicablePlaceholderBindingOption, NS::NullPlaceholderBindingOption};
    return keys;
}

template <class Get, class Set>
void localizeText(Get&& get, Set&& set, const QString& table, const Ref<Bundle>& bundle)
{
    const QString text = get();
    if (text.isEmpty())
        return;
    const QString localized = QVLocalizedText(text, table, bundle);
    if (localized != text)
        set(localized);
}

void localizeMenu(NS::Menu& menu, const QString& table, const Ref<Bundle>& bundle);

void localizeMenuItem(NS::MenuItem& item, const QString& table, const Ref<Bundle>& bundle)
{
    localizeText([&] { return item.title(); }, [&](const QString& s) { item.setTitle(s); }, table, bundle);
    localizeText([&] { return item.toolTip(); }, [&](const QString& s) { item.setToolTip(s); }, table, bundle);
    if (auto submenu = item.submenu())
        localizeMenu(*submenu, table, bundle);
}

void localizeMenu(NS::Menu& menu, const QString& table, const Ref<Bundle>& bundle)
{
    // The application menu's title is the program's name, not a text of the interface.
    auto app = NS::Application::sharedApplicationIfExists();
    if (!app || app->mainMenu().get() != &menu)
        localizeText([&] { return menu.title(); }, [&](const QString& s) { menu.setTitle(s); }, table, bundle);
    for (const auto& item : std::vector(menu.itemArray()))
        localizeMenuItem(*item, table, bundle);
}

void localizeCell(NS::Cell& cell, const QString& table, const Ref<Bundle>& bundle)
{
    if (dynamic_cast<NS::ImageCell*>(&cell))
        return;
    if (auto* segmented = dynamic_cast<NS::SegmentedCell*>(&cell)) {
        for (long i = 0; i < segmented->segmentCount(); ++i) {
            const QString label = segmented->labelForSegment(i);
            segmented->setLabel(label.isNull() ? label : QVLocalizedText(label, table, bundle), i);
            const QString tip = segmented->toolTipForSegment(i);
            segmented->setToolTip(tip.isNull() ? tip : QVLocalizedText(tip, table, bundle), i);
            if (auto menu = segmented->menuForSegment(i))
                localizeMenu(*menu, table, bundle);
        }
        return;
    }
    if (auto* header = dynamic_cast<NS::TableHeaderCell*>(&cell); header && header->image())
        return;
    auto* popUp = dynamic_cast<NS::PopUpButtonCell*>(&cell);
    // A pop-up cell's string value is the title of its selected item, which its menu items carry; setting it
    // would change the selection.
    if (!popUp)
        localizeText([&] { return cell.stringValue(); }, [&](const QString& s) { cell.setStringValue(s); }, table,
                     bundle);
    if (auto* textCell = dynamic_cast<NS::TextFieldCell*>(&cell)) {
        localizeText([&] { return textCell->placeholderString(); },
                     [&](const QString& s) { textCell->setPlaceholderString(s); }, table, bundle);
        if (auto* formCell = dynamic_cast<NS::FormCell*>(&cell))
            localizeText([&] { return formCell->title(); }, [&](const QString& s) { formCell->setTitle(s); }, table,
                         bundle);
        return;
    }
    if (auto* button = dynamic_cast<NS::ButtonCell*>(&cell)) {
        if (!popUp && button->imagePosition() != NS::CellImagePosition::ImageOnly)
            localizeText([&] { return button->title(); }, [&](const QString& s) { button->setTitle(s); }, table,
                         bundle);
        if (popUp)
            if (auto menu = popUp->menu())
                for (const auto& item : std::vector(menu->itemArray()))
                    localizeMenuItem(*item, table, bundle);
    }
}

void localizeViewLevel(NS::View& view, const QString& table, const Ref<Bundle>& bundle)
{
    for (const auto& subview : std::vector(view.subviews()))
        QVLocalize(subview.get(), table, bundle);
    localizeText([&] { return view.toolTip(); }, [&](const QString& s) { view.setToolTip(s); }, table, bundle);
}

void localizeTextFieldBindings(NS::TextField& field, const QString& table, const Ref<Bundle>& bundle)
{
    QStringList patternOptions{NS::DisplayPatternBindingOption};
    patternOptions += placeholderOptions();
    for (int i = 1;; ++i) {
        if (!QVLocalizeBinding(&field, NS::DisplayPatternValueBinding + QString::number(i), table, bundle,
                               patternOptions))
            break;
    }
    QVLocalizeBinding(&field, NS::ValueBinding, table, bundle, placeholderOptions());
}

void localizeView(NS::View& view, const QString& table, const Ref<Bundle>& bundle)
{
    if (auto* tabView = dynamic_cast<NS::TabView*>(&view)) {
        for (const auto& item : std::vector(tabView->tabViewItems()))
            QVLocalize(item.get(), table, bundle);
        return;
    }
    localizeViewLevel(view, table, bundle);
    if (auto* box = dynamic_cast<NS::Box*>(&view)) {
        localizeText([&] { return box->title(); }, [&](const QString& s) { box->setTitle(s); }, table, bundle);
        return;
    }
    auto* control = dynamic_cast<NS::Control*>(&view);
    if (!control)
        return;
    auto* combo = dynamic_cast<NS::ComboBox*>(&view);
    // A combo box's value is localized with its items, and only when every item is a string.
    const QString comboValue = combo ? combo->stringValue() : QString();
    if (auto cell = control->cell())
        localizeCell(*cell, table, bundle);
    if (combo && combo->stringValue() != comboValue)
        combo->setStringValue(comboValue);
    if (auto* field = dynamic_cast<NS::TextField*>(&view)) {
        localizeTextFieldBindings(*field, table, bundle);
        if (dynamic_cast<NS::SearchField*>(&view))
            QVLocalizeBinding(field, NS::PredicateBinding, table, bundle, {NS::DisplayNameBindingOption});
        if (combo && !combo->usesDataSource()) {
            const QVariantList items = combo->objectValues();
            const bool allStrings = std::all_of(items.begin(), items.end(), [](const QVariant& v) {
                return v.metaType().id() == QMetaType::QString;
            });
            if (allStrings) {
                QVariantList localized;
                for (const QVariant& v : items)
                    localized << QVLocalizedText(v.toString(), table, bundle);
                combo->removeAllItems();
                combo->addItemsWithObjectValues(localized);
                localizeText([&] { return combo->stringValue(); }, [&](const QString& s) { combo->setStringValue(s); },
                             table, bundle);
            }
        }
        return;
    }
    if (auto* popUp = dynamic_cast<NS::PopUpButton*>(&view)) {
        QVLocalizeBinding(popUp, NS::ContentValuesBinding, table, bundle, placeholderOptions());
        return;
    }
    if (auto* matrix = dynamic_cast<NS::Matrix*>(&view)) {
        for (const auto& cell : std::vector(matrix->cells()))
            localizeCell(*cell, table, bundle);
        if (auto* form = dynamic_cast<NS::Form*>(&view))
            form->sizeToCells();
        return;
    }
    if (auto* tableView = dynamic_cast<NS::TableView*>(&view)) {
        for (const auto& column : std::vector(tableView->tableColumns()))
            QVLocalize(column.get(), table, bundle);
    }
}

} // namespace

QString QVLocalizedText(const QString& text, const QString& table, const Ref<Bundle>& bundle)
{
    if (text.isEmpty())
        return text;
    // An interface file's text is its own English: a table without it is no fault, so this only asks.
    bool found = false;
    const QString localized = QVLocalizedString(text, table, bundle, &found);
    return found ? localized : text;
}

void QVLocalize(NS::Object* object, const QString& table, const Ref<Bundle>& bundle)
{
    if (!object)
        return;
    if (auto* own = dynamic_cast<QVLocalizing*>(object)) {
        own->localizeWithTable(table, bundle);
        return;
    }
    QVLocalizeAsPlatform(object, table, bundle);
}

void QVLocalize(const QList<NS::ObjectRef>& objects, const QString& table, const Ref<Bundle>& bundle)
{
    for (const auto& object : objects)
        QVLocalize(object.get(), table, bundle);
}

void QVLocalizeAsPlatform(NS::Object* object, const QString& table, const Ref<Bundle>& bundle)
{
    if (!object)
        return;
    if (auto* view = dynamic_cast<NS::View*>(object)) {
        localizeView(*view, table, bundle);
    } else if (auto* cell = dynamic_cast<NS::Cell*>(object)) {
        localizeCell(*cell, table, bundle);
    } else if (auto* window = dynamic_cast<NS::Window*>(object)) {
        QVLocalize(window->contentView().get(), table, bundle);
        QVLocalize(window->toolbar().get(), table, bundle);
        localizeText([&] { return window->title(); }, [&](const QString& s) { window->setTitle(s); }, table, bundle);
    } else if (auto* menu = dynamic_cast<NS::Menu*>(object)) {
        localizeMenu(*menu, table, bundle);
    } else if (auto* item = dynamic_cast<NS::MenuItem*>(object)) {
        localizeMenuItem(*item, table, bundle);
    } else if (auto* column = dynamic_cast<NS::TableColumn*>(object)) {
        if (auto header = column->headerCell())
            QVLocalize(header.get(), table, bundle);
    } else if (auto* tabItem = dynamic_cast<NS::TabViewItem*>(object)) {
        localizeText([&] { return tabItem->label(); }, [&](const QString& s) { tabItem->setLabel(s); }, table, bundle);
        QVLocalize(tabItem->view().get(), table, bundle);
    } else if (auto* toolbarItem = dynamic_cast<NS::ToolbarItem*>(object)) {
        localizeText([&] { return toolbarItem->label(); }, [&](const QString& s) { toolbarItem->setLabel(s); }, table,
                     bundle);
        localizeText([&] { return toolbarItem->paletteLabel(); },
                     [&](const QString& s) { toolbarItem->setPaletteLabel(s); }, table, bundle);
        localizeText([&] { return toolbarItem->toolTip(); }, [&](const QString& s) { toolbarItem->setToolTip(s); },
                     table, bundle);
        QVLocalize(toolbarItem->view().get(), table, bundle);
    } else if (auto* toolbar = dynamic_cast<NS::Toolbar*>(object)) {
        for (const auto& toolbarItem : std::vector(toolbar->items()))
            QVLocalize(toolbarItem.get(), table, bundle);
    }
}

void QVLocalizeControlLevel(NS::View* view, const QString& table, const Ref<Bundle>& bundle)
{
    if (!view)
        return;
    localizeViewLevel(*view, table, bundle);
    if (auto* control = dynamic_cast<NS::Control*>(view))
        if (auto cell = control->cell())
            localizeCell(*cell, table, bundle);
}

bool QVLocalizeBinding(NS::Object* object, const QString& binding, const QString& table, const Ref<Bundle>& bundle,
                       const QStringList& optionKeys)
{
    const QVariantMap info = NS::infoForBinding(object, binding);
    if (info.isEmpty())
        return false;
    QVariantMap options = info.value(NS::OptionsKey).toMap();
    bool any = false;
    for (const QString& key : optionKeys)
        any = QVLocalizeDictionaryValue(options, key, table, bundle) || any;
    if (any)
        NS::bind(object->self(), binding, NS::unwrapObject(info.value(NS::ObservedObjectKey)),
                 info.value(NS::ObservedKeyPathKey).toString(), options);
    return true;
}

void QVLocalizeTopLevelObjects(const QList<NS::ObjectRef>& objects, const QString& table, const Ref<Bundle>& bundle)
{
    for (const auto& object : objects)
        if (dynamic_cast<NS::Menu*>(object.get()))
            QVLocalize(object.get(), table, bundle);
    for (const auto& object : objects)
        if (!dynamic_cast<NS::Menu*>(object.get()))
            QVLocalize(object.get(), table, bundle);
}

namespace {
bool& automaticLocalization()
{
    static bool enabled = false;
    return enabled;
}
} // namespace

extern "C" void QVAutoresizingClassesLinked();

void QVEnableAutomaticNibLocalization()
{
    QVAutoresizingClassesLinked();
    if (automaticLocalization())
        return;
    automaticLocalization() = true;
    NS::Nib::setLoadHook([](const QList<NS::ObjectRef>& topLevel, const QString& name, const Ref<Bundle>& bundle) {
        // The table is the nib's name without directory and extension; a nib without a name uses the
        // default table.
        const QString table = name.isEmpty() ? QString() : QFileInfo(name).completeBaseName();
        QVLocalizeTopLevelObjects(topLevel, table, bundle);
    });
}

bool QVAutomaticNibLocalizationEnabled() { return automaticLocalization(); }

// Every program switches automatic localization on at start, before its first interface file can be loaded:
// the framework's link options make each program that links it refer to this symbol, so the switch below
// runs during the program's static initialization, whatever its main function does first.
extern "C" const bool QVAutomaticNibLocalizationLinked = (QVEnableAutomaticNibLocalization(), true);

Ref<Bundle> QVBundleForNibPath(const QString& path)
{
    static const QString resources = QStringLiteral("/Contents/Resources/");
    const qsizetype at = path.lastIndexOf(resources);
    if (at > 0)
        if (auto bundle = Bundle::bundleWithPath(path.left(at)))
            return bundle;
    return Bundle::mainBundle();
}

bool QVLoadLocalizedNibNamed(const QString& name, const NS::ObjectRef& owner, QList<NS::ObjectRef>* topLevelObjects)
{
    QString nibName = name;
    if (nibName.endsWith(QStringLiteral(".nib")))
        nibName.chop(4);
    // The programs are linked statically: every class's code lives in the main bundle.
    auto nib = NS::Nib::nibNamed(nibName, Bundle::mainBundle());
    if (!nib)
        return false;
    QList<NS::ObjectRef> topLevel;
    if (!nib->instantiateWithOwner(owner, &topLevel))
        return false;
    // With automatic localization on, the load hook has localized them already.
    if (!automaticLocalization())
        QVLocalizeTopLevelObjects(topLevel, QFileInfo(nibName).completeBaseName(), nib->bundle());
    if (topLevelObjects)
        *topLevelObjects = topLevel;
    return true;
}
