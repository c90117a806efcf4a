#pragma once
// Forms: a column of FormCells (title and entry) in a matrix. A click in an entry edits it in the window's
// field editor; Return commits and sends the action, Tab moves to the next entry (Backtab the previous),
// Escape drops the change. The entries share one title width: the widest title, unless set.

#include "appkit/FormCell.h"
#include "appkit/Matrix.h"

namespace NS {

class Form : public Matrix {
    NS_OBJECT(Form, Matrix)
public:
    Form();
    explicit Form(const Rect& frame);

    Ref<FormCell> addEntry(const QString& title);
    Ref<FormCell> insertEntry(const QString& title, long index);
    void removeEntryAtIndex(long index);
    Ref<FormCell> cellAtIndex(long index) const;
    long indexOfCellWithTag(long tag) const;
    long indexOfSelectedItem() const { return selectedRow(); }
    void setEntryWidth(double width);
    void setTitleWidth(double width);

    // Edits an entry's text (selecting it all).
    void selectTextAtIndex(long index);
    long editedIndex() const { return m_edited; }

    void mouseDown(const Ref<Event>& event) override;
    void textDidEndEditing(const Notification& note) override;
    std::optional<bool> textDoCommandBySelector(Text* text, const QString& command) override;
    std::optional<bool> textShouldBeginEditing(Text* text) override;

private:
    void alignTitles();
    void endEditingEntry(bool commit);
    double m_titleWidth = 0;
    long m_edited = -1;
};

} // namespace NS
