#include "QVTableView.h"

#include "QVEventExtensions.h"
#include "QVTableViewExtensions.h"

#include "appkit/Application.h"
#include "appkit/ArrayController.h"
#include "appkit/ButtonCell.h"
#include "appkit/Event.h"
#include "appkit/Image.h"
#include "appkit/KeyValueBinding.h"
#include "appkit/Menu.h"
#include "appkit/ObjectController.h"
#include "appkit/Text.h"
#include "appkit/TextFieldCell.h"
#include "appkit/Window.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/NotificationCenter.h"

#include <algorithm>

NS_DEFINE_CLASS(QVTableView, 0)

namespace {

constexpr char16_t UpArrowCharacter = 0xF700;
constexpr char16_t DownArrowCharacter = 0xF701;
constexpr char16_t DeleteFunctionCharacter = 0xF728;
constexpr char16_t DeleteCharacterFunctionCharacter = 0xF73E;

} // namespace

QVTableViewDelegate* QVTableView::qvDelegate() const { return dynamic_cast<QVTableViewDelegate*>(delegate().get()); }

NS::ObjectRef QVTableView::contentBindingController() const
{
    const QVariantMap info = NS::infoForBinding(this, NS::ContentBinding);
    if (auto observed = NS::unwrapObject(info.value(NS::ObservedObjectKey)))
        return observed;
    return contentController();
}

void QVTableView::setValueForKey(const QVariant& value, const QString& key)
{
    if (key == NS::ContentBinding || key == NS::DoubleClickTargetBinding)
        return;
    NS::TableView::setValueForKey(value, key);
}

// --- keys ----------------------------------------------------------------------------------------------------------

void QVTableView::keyDown(const NS::Ref<NS::Event>& event)
{
    if (!event)
        return;
    auto keep = self();
    if (_qv_performRowSelectionForEvent(event))
        return;
    if (auto d = tableDelegate(); d && d->processKeyDown(this, event).value_or(false))
        return;
    switch (QVEventExtensions::characterCodeIgnoringModifiers(*event)) {
    case 0x0003:
    case 0x000D:
        if (_qv_editSelectedTextCell(event))
            return;
        if (!doubleAction().isEmpty()) {
            sendAction(doubleAction(), target());
            return;
        }
        if (sendDoubleClickTargetAction())
            return;
        break;
    case 0x0008:
    case 0x007F:
    case DeleteFunctionCharacter:
    case DeleteCharacterFunctionCharacter:
        if (_qv_delete())
            return;
        break;
    case 0x0020:
        if (_qv_performClickSelectedButtonCells())
            return;
        break;
    default:
        break;
    }
    NS::TableView::keyDown(event);
}

bool QVTableView::_qv_performRowSelectionForEvent(const NS::Ref<NS::Event>& event)
{
    if (!event || QVEventExtensions::keyEquivalentModifierFlags(*event) != 0)
        return false;
    const char16_t c = QVEventExtensions::characterCode(*event);
    if (c != UpArrowCharacter && c != DownArrowCharacter)
        return false;
    const long rows = numberOfRows();
    if (rows <= 0)
        return true;
    const NS::IndexSet selection = selectedRowIndexes();
    long row;
    if (c == UpArrowCharacter)
        row = selection.isEmpty() ? rows - 1 : std::max(0L, long(selection.firstIndex()) - 1);
    else
        row = selection.isEmpty() ? 0 : std::min(rows - 1, long(selection.lastIndex()) + 1);
    selectRowIndexes(NS::IndexSet(quint64(row)), false);
    scrollRowToVisible(row);
    return true;
}

long QVTableView::_qv_textCellColumnForRow(long row)
{
    const auto& columns = tableColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
        NS::TableColumn* column = columns[i].get();
        if (!column->isEditable())
            continue;
        auto* cell = dynamic_cast<NS::TextFieldCell*>(column->dataCellForRow(row).get());
        if (!cell || !cell->isEnabled() || !cell->isSelectable() || !cell->isEditable())
            continue;
        if (QVTableViewExtensions::shouldEditTableColumn(*this, column, row))
            return long(i);
    }
    return -1;
}

bool QVTableView::_qv_editSelectedTextCell(const NS::Ref<NS::Event>& event)
{
    if (numberOfSelectedRows() != 1)
        return false;
    const long row = long(selectedRowIndexes().firstIndex());
    const long column = _qv_textCellColumnForRow(row);
    if (column < 0)
        return false;
    editColumn(column, row, event, true);
    return true;
}

bool QVTableView::sendDoubleClickTargetAction()
{
    const QVariantMap info = NS::infoForBinding(this, NS::DoubleClickTargetBinding);
    if (info.isEmpty())
        return false;
    const QString selector = info.value(NS::OptionsKey).toMap().value(NS::SelectorNameBindingOption).toString();
    if (selector.isEmpty())
        return false;
    NS::ObjectRef target;
    if (auto observed = NS::unwrapObject(info.value(NS::ObservedObjectKey)))
        target = NS::unwrapObject(observed->valueForKeyPath(info.value(NS::ObservedKeyPathKey).toString()));
    sendAction(selector, target);
    return true;
}

NS::Ref<NS::TableColumn> QVTableView::_qv_buttonCellTableColumn() const
{
    NS::Ref<NS::TableColumn> found;
    for (const auto& column : tableColumns()) {
        if (!dynamic_cast<NS::ButtonCell*>(column->dataCell().get()))
            continue;
        if (found)
            return nullptr; // two check-box columns: Space does not know which one
        found = column;
    }
    return found;
}

bool QVTableView::_qv_performClickSelectedButtonCells()
{
    auto column = _qv_buttonCellTableColumn();
    NS::TableViewDataSource* source = tableDataSource();
    if (!column || column->isHidden() || !source)
        return false;
    const NS::IndexSet selection = selectedRowIndexes();
    // A data source answers a value operation when it returns something; one that reads nothing for a row
    // cannot take part.
    const long probeRow = selection.isEmpty() ? 0 : long(selection.firstIndex());
    if (probeRow < numberOfRows() && !source->objectValueForTableColumn(this, column.get(), probeRow))
        return false;
    bool anyOn = false;
    selection.enumerateIndexes([&](quint64 row, bool* stop) {
        const auto value = source->objectValueForTableColumn(this, column.get(), long(row));
        if (value && value->toBool()) {
            anyOn = true;
            *stop = true;
        }
    });
    const bool newValue = !anyOn;
    bool answered = true;
    selection.enumerateIndexes([&](quint64 row, bool* stop) {
        if (!source->setObjectValue(this, QVariant(newValue), column.get(), long(row))) {
            answered = false;
            *stop = true;
        }
    });
    if (!selection.isEmpty())
        setNeedsDisplay(true);
    return answered;
}

bool QVTableView::_qv_delete()
{
    auto keep = self();
    if (auto d = delegate())
        if (auto* target = NS::asActionTarget(d))
            if (auto handler = target->actionHandler(QStringLiteral("delete:"))) {
                handler(self());
                return true;
            }
    if (auto controller = contentBindingController()) {
        auto objectController = std::dynamic_pointer_cast<NS::ObjectController>(controller);
        if (objectController && objectController->canRemove())
            objectController->remove(nullptr);
        else
            NS::Application::sharedApplication()->beep();
        return true;
    }
    return NS::Application::sharedApplication()->sendAction(QStringLiteral("delete:"), nullptr, self());
}

// --- mouse ---------------------------------------------------------------------------------------------------------

void QVTableView::_qv_disableSelectionPosting()
{
    if (auto handler = actionHandler(QStringLiteral("disableSelectionPosting")))
        handler(nullptr);
}

void QVTableView::_qv_enableSelectionPostingAndPost()
{
    if (auto handler = actionHandler(QStringLiteral("enableSelectionPostingAndPost")))
        handler(nullptr);
}

void QVTableView::_qv_selectRowForMouseEvent(const NS::Ref<NS::Event>& event, bool preserveMultipleSelection)
{
    if (!event)
        return;
    const long row = rowAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
    if (row < 0)
        return;
    NS::IndexSet proposed{quint64(row)};
    if (auto d = qvDelegate())
        if (auto adjusted = d->adjustSelectionIndexesForProposedSelection(this, proposed))
            proposed = *adjusted;
    const NS::IndexSet current = selectedRowIndexes();
    if (current.containsIndexes(proposed) && (preserveMultipleSelection || current == proposed))
        return;
    selectRowIndexes(proposed, false);
    if (NS::Window* w = window())
        w->makeFirstResponder(std::static_pointer_cast<NS::Responder>(self()));
    NS::NotificationCenter::defaultCenter().post(NS::TableViewSelectionIsChangingNotification, self());
}

void QVTableView::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (!isEnabled() || !event)
        return;
    auto keep = self();
    _qv_disableSelectionPosting();
    const NS::IndexSet before = selectedRowIndexes();
    const long remembered = before.count() == 1 ? long(before.firstIndex()) : -1;
    NS::Window* w = window();
    const std::uint64_t flags = event->modifierFlags();
    if (w && w->isKeyWindow() && !(flags & (NS::EventModifierFlagShift | NS::EventModifierFlagCommand))) {
        bool preserve = false;
        if (auto d = qvDelegate())
            preserve = d->shouldPreserveMultipleSelectionAtMouseDown(this, event).value_or(false);
        _qv_selectRowForMouseEvent(event, preserve);
    }
    const NS::IndexSet now = selectedRowIndexes();
    s_selectedCellShouldTrackMouse = remembered >= 0 && now.count() == 1 && long(now.firstIndex()) == remembered;
    NS::TableView::mouseDown(event);
    _qv_enableSelectionPostingAndPost();
}

NS::Ref<NS::Menu> QVTableView::menuForEvent(const NS::Ref<NS::Event>& event)
{
    if (NS::Window* w = window(); w && w->attachedSheet())
        return nullptr;
    auto keep = self();
    NS::TableColumn* column = nullptr;
    if (event && (event->type() == NS::EventType::LeftMouseDown || event->type() == NS::EventType::RightMouseDown)) {
        _qv_selectRowForMouseEvent(event, true);
        const long index = columnAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
        if (index >= 0 && index < numberOfColumns())
            column = tableColumns()[size_t(index)].get();
    }
    const NS::ObjectRef d = delegate();
    auto* tableDelegate = dynamic_cast<QVTableViewDelegate*>(d.get());
    auto* menuDelegate = dynamic_cast<QVViewMenuDelegate*>(d.get());
    NS::Ref<NS::Menu> result = menu();
    bool answered = false;
    if (tableDelegate)
        if (auto m = tableDelegate->willReturnMenu(this, result, column)) {
            result = *m;
            answered = true;
        }
    if (menuDelegate)
        if (auto m = menuDelegate->willReturnMenu(this, result, event)) {
            result = *m;
            answered = true;
        }
    return answered ? result : NS::TableView::menuForEvent(event);
}

// --- editing -------------------------------------------------------------------------------------------------------

void QVTableView::cancelOperation(const NS::ObjectRef& sender)
{
    (void)sender;
    auto keep = self();
    if (editedRow() < 0) {
        if (auto next = nextResponder())
            next->doCommandBySelector(QStringLiteral("cancelOperation:"));
        return;
    }
    if (auto controller = std::dynamic_pointer_cast<NS::ObjectController>(contentBindingController()))
        controller->discardEditing();
    // The table does not register with the controller as an editor, so the edit is ended here either way.
    abortEditing();
    if (NS::Window* w = window())
        w->makeFirstResponder(std::static_pointer_cast<NS::Responder>(self()));
}

std::optional<bool> QVTableView::textDoCommandBySelector(NS::Text* text, const QString& command)
{
    if (editedRow() >= 0 && command == u"cancelOperation:") {
        cancelOperation(nullptr);
        return true;
    }
    return NS::TableView::textDoCommandBySelector(text, command);
}

NS::ActionHandler QVTableView::actionHandler(const QString& action)
{
    if (action == u"cancelOperation:")
        return NS::bindAction(this, &QVTableView::cancelOperation);
    return NS::TableView::actionHandler(action);
}

// --- dragging ------------------------------------------------------------------------------------------------------

NS::Ref<NS::Image> QVTableView::dragImageForRowsWithIndexes(const NS::IndexSet& rows, const std::vector<NS::Ref<NS::TableColumn>>& columns,
                                                            const NS::Ref<NS::Event>& event, NS::Point* offset)
{
    if (auto* source = dynamic_cast<QVTableViewDataSource*>(dataSource().get()))
        if (auto image = source->dragImageForRowsWithIndexes(this, rows, columns, event, offset))
            return *image;
    return NS::TableView::dragImageForRowsWithIndexes(rows, columns, event, offset);
}

bool QVSelectedCellShouldTrackMouse(const NS::View* view)
{
    if (auto* table = dynamic_cast<const QVTableView*>(view))
        return table->selectedCellShouldTrackMouse();
    return true;
}
