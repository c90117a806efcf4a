#include "QVArrayController.h"

NS_DEFINE_CLASS(QVArrayController, 0)

QVArrayControllerDelegate* QVArrayController::arrayDelegate() const
{
    return dynamic_cast<QVArrayControllerDelegate*>(m_delegate.lock().get());
}

void QVArrayController::selectNext(const NS::ObjectRef&)
{
    const NS::IndexSet selection = selectionIndexes();
    const qint64 count = qint64(arrangedObjects().size());
    if (selection.isEmpty()) {
        if (count > 0)
            setSelectionIndex(0);
        return;
    }
    if (selection.lastIndex() >= count - 1)
        return;
    setSelectionIndex(selection.lastIndex() + 1);
}

void QVArrayController::selectPrevious(const NS::ObjectRef&)
{
    const NS::IndexSet selection = selectionIndexes();
    if (!selection.isEmpty() && selection.firstIndex() == 0)
        return;
    if (selection.isEmpty()) {
        const qint64 count = qint64(arrangedObjects().size());
        if (count > 0)
            setSelectionIndex(count - 1);
        return;
    }
    setSelectionIndex(selection.firstIndex() - 1);
}

void QVArrayController::setSortDescriptors(const NS::SortDescriptorList& descriptors)
{
    NS::SortDescriptorList wanted = descriptors;
    if (auto* d = arrayDelegate())
        if (auto answer = d->willSetSortDescriptors(this, descriptors))
            wanted = *answer;
    // The platform only rearranges when the descriptors equal the current ones.
    NS::ArrayController::setSortDescriptors(wanted);
}

QVariantList QVArrayController::arrangeObjects(const QVariantList& objects)
{
    if (!m_delegateArranging) {
        if (auto* d = arrayDelegate()) {
            m_delegateArranging = true;
            std::optional<QVariant> answer;
            try {
                answer = d->arrangeObjects(this, objects);
            } catch (...) {
                m_delegateArranging = false;
                throw;
            }
            m_delegateArranging = false;
            if (answer && answer->isValid() && !answer->isNull())
                return answer->toList();
        }
    }
    return NS::ArrayController::arrangeObjects(objects);
}
