#include "appkit/Form.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Text.h"
#include "appkit/Window.h"
#include "foundation/Notification.h"

#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(Form, "NSForm", 0)

Form::Form() : Form(Rect{{0, 0}, {250, 100}}) {}

Form::Form(const Rect& frame) : Matrix(frame, MatrixMode::Track, make<FormCell>(), 0, 1)
{
    setCellSize(Size{frame.size.width, 22});
    setIntercellSpacing(Size{0, 4});
}

Ref<FormCell> Form::addEntry(const QString& title) { return insertEntry(title, numberOfRows()); }

Ref<FormCell> Form::insertEntry(const QString& title, long index)
{
    const long at = std::clamp(index, 0L, numberOfRows());
    std::vector<Ref<Cell>> old(cells().begin(), cells().end());
    auto cell = make<FormCell>(title);
    old.insert(old.begin() + at, cell);
    renewRows(long(old.size()), 1);
    for (size_t i = 0; i < old.size(); ++i)
        putCell(old[i], long(i), 0);
    alignTitles();
    return cell;
}

void Form::removeEntryAtIndex(long index)
{
    if (m_edited == index)
        endEditingEntry(false);
    removeRow(index);
    alignTitles();
}

Ref<FormCell> Form::cellAtIndex(long index) const { return std::dynamic_pointer_cast<FormCell>(cellAtRow(index, 0)); }

long Form::indexOfCellWithTag(long tag) const
{
    for (long i = 0; i < numberOfRows(); ++i)
        if (cellAtRow(i, 0)->tag() == tag)
            return i;
    return -1;
}

void Form::setEntryWidth(double width)
{
    setCellSize(Size{width, cellSize().height});
}

void Form::setTitleWidth(double width)
{
    m_titleWidth = width;
    alignTitles();
}

void Form::alignTitles()
{
    double width = m_titleWidth;
    if (width <= 0)
        for (long i = 0; i < numberOfRows(); ++i)
            if (auto c = cellAtIndex(i)) {
                c->setTitleWidth(0);
                width = std::max(width, c->titleWidth());
            }
    for (long i = 0; i < numberOfRows(); ++i)
        if (auto c = cellAtIndex(i))
            c->setTitleWidth(width);
    setNeedsDisplay(true);
}

std::optional<bool> Form::textShouldBeginEditing(Text*) { return m_edited >= 0; }

void Form::selectTextAtIndex(long index)
{
    auto cell = cellAtIndex(index);
    Window* w = window();
    if (!cell || !w || !cell->isEditable() || !cell->isEnabled())
        return;
    if (m_edited >= 0)
        endEditingEntry(true);
    auto editor = std::dynamic_pointer_cast<Text>(w->fieldEditor(true, self()));
    if (!editor)
        return;
    if (auto other = std::dynamic_pointer_cast<Control>(editor->delegate()); other && other.get() != this)
        other->abortEditing();
    editor->abandonEditing();
    m_edited = index;
    selectCellAtRow(index, 0);
    editor->setDrawsBackground(true); // before the cell's own set-up, which may change it
    cell->selectWithFrame(cellFrameAtRow(index, 0), this, editor, self(), 0, long(cell->stringValue().size()));
    w->makeFirstResponder(std::static_pointer_cast<Responder>(editor));
}

void Form::endEditingEntry(bool commit)
{
    const long index = m_edited;
    m_edited = -1;
    Window* w = window();
    auto editor = w ? std::dynamic_pointer_cast<Text>(w->fieldEditor(false, self())) : nullptr;
    if (!editor || editor->delegate().get() != this)
        return;
    if (auto cell = cellAtIndex(index); cell && commit)
        cell->setStringValue(editor->string());
    editor->abandonEditing();
    editor->setDelegate(nullptr);
    const bool wasFirst = w->firstResponder() == editor;
    editor->removeFromSuperview();
    if (wasFirst)
        w->makeFirstResponder(std::static_pointer_cast<Responder>(self()));
    setNeedsDisplay(true);
}

void Form::textDidEndEditing(const Notification& note)
{
    auto keep = self();
    if (m_edited < 0)
        return;
    const long index = m_edited;
    const long movement = note.userInfo().value(TextMovementUserInfoKey).toLongLong();
    endEditingEntry(movement != TextMovement::Cancel);
    userChangedValue();
    if (movement == TextMovement::Return) {
        auto cell = cellAtIndex(index);
        const QString a = cell && !cell->action().isEmpty() ? cell->action() : action();
        Application::sharedApplication()->sendAction(a, cell && !cell->action().isEmpty() ? cell->target() : target(), self());
    } else if (movement == TextMovement::Tab && index + 1 < numberOfRows()) {
        selectTextAtIndex(index + 1);
    } else if (movement == TextMovement::Backtab && index > 0) {
        selectTextAtIndex(index - 1);
    }
}

std::optional<bool> Form::textDoCommandBySelector(Text* text, const QString& command)
{
    if (m_edited >= 0 && command == u"cancelOperation:") {
        endEditingEntry(false);
        return true;
    }
    return Matrix::textDoCommandBySelector(text, command);
}

void Form::mouseDown(const Ref<Event>& event)
{
    long row = -1, column = -1;
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    if (!isEnabled() || !getRowColumnForPoint(p, &row, &column))
        return;
    auto cell = cellAtIndex(row);
    if (cell && NSPointInRect(p, cell->entryRectForBounds(cellFrameAtRow(row, 0))))
        selectTextAtIndex(row);
}

} // namespace NS
