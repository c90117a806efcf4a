#pragma once
// An array controller with next/previous selection actions and a delegate that may adjust the sort
// descriptors and take over the arrangement of the objects.
//
// selectNext: with no selection selects the first object; at the last arranged object it does nothing;
// otherwise the object after the last selected one becomes the only selection. selectPrevious: at index 0
// nothing; with no selection the last object (nothing when there are none); otherwise the object before the
// first selected one. The delegate (not retained, found as a QVArrayControllerDelegate by a cross-cast) may
// replace descriptors being set, and may arrange the objects: it is asked with a guard set, so that a
// delegate calling back into the controller gets the platform's arrangement; a nil answer (an invalid
// optional value) leaves the arrangement to the platform.

#include "appkit/ArrayController.h"

#include <optional>

class QVArrayController;

class QVArrayControllerDelegate {
public:
    virtual ~QVArrayControllerDelegate() = default;
    // nullopt: does not answer.
    virtual std::optional<NS::SortDescriptorList> willSetSortDescriptors(QVArrayController* controller,
                                                                          const NS::SortDescriptorList& descriptors)
    {
        (void)controller, (void)descriptors;
        return std::nullopt;
    }
    // nullopt: does not answer; an answer holding nil (an invalid QVariant) leaves it to the platform too.
    virtual std::optional<QVariant> arrangeObjects(QVArrayController* controller, const QVariantList& objects)
    {
        (void)controller, (void)objects;
        return std::nullopt;
    }
};

class QVArrayController : public NS::ArrayController {
    NS_OBJECT(QVArrayController, NS::ArrayController)
public:
    QVArrayController() = default;
    explicit QVArrayController(const QVariantList& content) : NS::ArrayController(content) {}

    NS::ObjectRef delegate() const { return m_delegate.lock(); }
    void setDelegate(const NS::ObjectRef& delegate) { m_delegate = delegate; }

    void selectNext(const NS::ObjectRef& sender) override;
    void selectPrevious(const NS::ObjectRef& sender) override;
    void setSortDescriptors(const NS::SortDescriptorList& descriptors) override;
    QVariantList arrangeObjects(const QVariantList& objects) override;

private:
    QVArrayControllerDelegate* arrayDelegate() const;
    NS::Weak<NS::Object> m_delegate;
    bool m_delegateArranging = false;
};
