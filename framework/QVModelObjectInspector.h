#pragma once
// A window controller that edits model objects in a sheet (or an application-modal window) through an array
// controller (an outlet of its window) holding the objects being edited, all of them selected.
//
// An insert session (with a context) edits the given objects and inserts them into the context on commit,
// then posts QVModelObjectInspectorDidInsertObjectsNotification ("objects"). An update session (without a
// context) edits copies; on commit each original merges the values of its copy, and when at least one
// original changed QVModelObjectInspectorDidUpdateObjectsNotification ("updatedObjects": the changed
// originals, in order) is posted. Cancelling changes nothing. A session ends only by commit: or cancel:.
//
// Observable keys: "isRunning" (YES from before the window is shown until the session has ended) and
// "isRunningUpdateSession" (YES whenever no context is held, that is in an update session and while idle).
// Callers check isRunning before starting a session; starting one while another runs raises
// NSInternalInconsistencyException.

#include "QVModelObjectContext.h"

#include "appkit/WindowController.h"

namespace NS {
class ArrayController;
}

inline const QString QVModelObjectInspectorDidInsertObjectsNotification =
    QStringLiteral("QVModelObjectInspectorDidInsertObjectsNotification");
inline const QString QVModelObjectInspectorDidUpdateObjectsNotification =
    QStringLiteral("QVModelObjectInspectorDidUpdateObjectsNotification");

class QVModelObjectInspector : public NS::WindowController {
    NS_OBJECT(QVModelObjectInspector, NS::WindowController)
public:
    QVModelObjectInspector();
    explicit QVModelObjectInspector(const NS::Ref<NS::Window>& window);
    explicit QVModelObjectInspector(const QString& windowNibName, const NS::ObjectRef& owner = nullptr);
    ~QVModelObjectInspector() override;

    // The outlet ("arrayController").
    NS::Ref<NS::ArrayController> arrayController() const { return m_arrayController; }
    void setArrayController(const NS::Ref<NS::ArrayController>& controller) { m_arrayController = controller; }

    // `window` nil: the window runs application-modal (this call returns when the session has ended).
    void runModalForWindow(const NS::Ref<NS::Window>& window, const QList<NS::Ref<QVModelObject>>& objects,
                           const NS::Ref<QVModelObjectContext>& context);
    void runModalForWindow(const NS::Ref<NS::Window>& window, const QList<NS::Ref<QVModelObject>>& objects)
    {
        runModalForWindow(window, objects, nullptr);
    }
    void commit(const NS::ObjectRef& sender);
    void cancel(const NS::ObjectRef& sender);
    // Called when the objects are in the array controller, before the window is shown.
    virtual void willRunModal() {}

    bool isRunning() const { return m_running; }
    bool isRunningUpdateSession() const { return !m_context; }

    NS::ActionHandler actionHandler(const QString& action) override;

private:
    void endSession(NS::ModalResponse code);
    NS::Ref<NS::ArrayController> m_arrayController;
    QList<NS::Ref<QVModelObject>> m_originals;
    NS::Ref<QVModelObjectContext> m_context;
    bool m_running = false;
};
