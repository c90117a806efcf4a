#include "QVModelDocument.h"

#include "foundation/Exception.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UndoManager.h"

NS_DEFINE_CLASS(QVModelDocument, 0)

QVModelDocument::QVModelDocument()
{
    NS::Exception::raise(NS::GenericException,
                         QStringLiteral("-[QVModelDocument init] was invoked. The designated initializer "
                                        "-initWithObjectStore: must be used instead."));
}

QVModelDocument::QVModelDocument(QVModelObjectStore* store)
{
    // The document keeps no undo manager of its own: the context's is the one, counted below.
    setHasUndoManager(false);
    m_context = QVModelObjectContext::contextWithObjectStore(store);
    if (auto um = m_context ? m_context->undoManager() : nullptr)
        NS::NotificationCenter::defaultCenter().addObserver(
            this, QString(), um.get(), [this](const NS::Notification& note) { undoManagerNotification(note.name()); });
}

QVModelDocument::~QVModelDocument()
{
    if (!m_context)
        return;
    if (m_context->undoManager())
        NS::NotificationCenter::defaultCenter().removeObserver(this, QString(), m_context->undoManager().get());
    // The store usually lives and ends with the document; the context may be kept longer by its objects.
    m_context->detachObjectStore();
}

NS::Ref<NS::UndoManager> QVModelDocument::undoManager() const { return m_context ? m_context->undoManager() : nullptr; }

void QVModelDocument::undoManagerNotification(const QString& name)
{
    if (name == NS::UndoManagerWillCloseUndoGroupNotification || name == NS::UndoManagerDidRedoChangeNotification)
        updateChangeCount(NS::DocumentChangeType::ChangeDone);
    else if (name == NS::UndoManagerDidUndoChangeNotification)
        updateChangeCount(NS::DocumentChangeType::ChangeUndone);
}

void QVModelDocument::saveDocument(const NS::ObjectRef&)
{
    m_context->save();
    NS::Document::updateChangeCount(NS::DocumentChangeType::ChangeCleared);
}

void QVModelDocument::revertDocumentToSaved(const NS::ObjectRef&)
{
    m_context->rollback();
    NS::Document::updateChangeCount(NS::DocumentChangeType::ChangeCleared);
}

bool QVModelDocument::autosaveChanges() const { return m_context->autosaveChanges(); }

void QVModelDocument::setAutosaveChanges(bool autosave)
{
    if (autosave)
        NS::Document::updateChangeCount(NS::DocumentChangeType::ChangeCleared);
    m_context->setAutosaveChanges(autosave);
}

void QVModelDocument::updateChangeCount(NS::DocumentChangeType change)
{
    if (m_context && m_context->autosaveChanges())
        return;
    NS::Document::updateChangeCount(change);
}

void QVModelDocument::clearUndoHistory(const NS::ObjectRef&)
{
    if (auto um = undoManager())
        um->removeAllActions();
}

bool QVModelDocument::validateUserInterfaceItem(const QString& action) const
{
    if (action == u"clearUndoHistory:") {
        auto um = undoManager();
        return um && (um->canUndo() || um->canRedo());
    }
    return NS::Document::validateUserInterfaceItem(action);
}

NS::ActionHandler QVModelDocument::actionHandler(const QString& action)
{
    if (action == u"clearUndoHistory:") {
        if (!validateUserInterfaceItem(action))
            return {};
        return NS::bindAction(this, &QVModelDocument::clearUndoHistory);
    }
    return NS::Document::actionHandler(action);
}
