#pragma once
// A document whose contents live in a model-object context on a store instead of in a file: saving and
// reverting go to the context, the undo manager is the context's, and the edited state follows the context's
// undo groups (a closing group or a redo is a change done, an undo a change undone), except while the
// context saves every change at once (autosave), when no change is counted at all.
//
// Make one with NS::make<QVModelDocument>(store) (the store must outlive the document); the plain
// constructor raises NSGenericException, because a model document cannot exist without a store.

#include "QVModelObjectContext.h"

#include "appkit/Document.h"

class QVModelDocument : public NS::Document {
    NS_OBJECT(QVModelDocument, NS::Document)
public:
    QVModelDocument(); // raises
    explicit QVModelDocument(QVModelObjectStore* store);
    ~QVModelDocument() override;

    NS::Ref<QVModelObjectContext> modelObjectContext() const { return m_context; }
    NS::Ref<NS::UndoManager> undoManager() const override;

    void saveDocument(const NS::ObjectRef& sender) override;
    void revertDocumentToSaved(const NS::ObjectRef& sender) override;
    bool autosaveChanges() const;
    // Turning autosave on first marks the document clean, then lets the context save what is pending.
    void setAutosaveChanges(bool autosave);
    void updateChangeCount(NS::DocumentChangeType change) override;

    // Removes every action from the undo manager; enabled only when there is something to undo or redo.
    void clearUndoHistory(const NS::ObjectRef& sender);
    bool validateUserInterfaceItem(const QString& action) const override;
    NS::ActionHandler actionHandler(const QString& action) override;

private:
    void undoManagerNotification(const QString& name);
    NS::Ref<QVModelObjectContext> m_context;
};
