#include "QVModelObjectInspector.h"

#include "appkit/Application.h"
#include "appkit/ArrayController.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Values.h"

NS_DEFINE_CLASS(QVModelObjectInspector, 0)
NS_PROPERTIES(QVModelObjectInspector, NS::attribute("isRunning", &QVModelObjectInspector::isRunning),
              NS::attribute("isRunningUpdateSession", &QVModelObjectInspector::isRunningUpdateSession))

QVModelObjectInspector::QVModelObjectInspector() = default;

QVModelObjectInspector::QVModelObjectInspector(const NS::Ref<NS::Window>& window) : NS::WindowController(window) {}

QVModelObjectInspector::QVModelObjectInspector(const QString& windowNibName, const NS::ObjectRef& owner)
    : NS::WindowController(windowNibName, owner)
{
}

QVModelObjectInspector::~QVModelObjectInspector() = default;

void QVModelObjectInspector::runModalForWindow(const NS::Ref<NS::Window>& parent,
                                               const QList<NS::Ref<QVModelObject>>& objects,
                                               const NS::Ref<QVModelObjectContext>& context)
{
    if (m_running)
        NS::Exception::raise(NS::InternalInconsistencyException,
                             QStringLiteral("-[QVModelObjectInspector runModalForWindow:withObjects:"
                                            "insertIntoModelObjectContext:] called while a session is running"));
    auto w = window();
    if (w)
        w->makeFirstResponder(static_cast<NS::Responder*>(w->initialFirstResponder()));
    changeValue(QStringLiteral("isRunningUpdateSession"), [&] { m_context = context; });
    QVariantList edited;
    if (!context) {
        m_originals = objects;
        for (const auto& original : objects)
            edited.append(NS::wrap(original ? std::static_pointer_cast<QVModelObject>(original->copy()) : nullptr));
    } else {
        for (const auto& object : objects)
            edited.append(NS::wrap(object));
    }
    if (m_arrayController) {
        m_arrayController->setContent(edited);
        NS::IndexSet all;
        for (qsizetype i = 0; i < m_arrayController->arrangedObjects().size(); ++i)
            all.addIndex(quint64(i));
        m_arrayController->setSelectionIndexes(all);
    }
    willRunModal();
    changeValue(QStringLiteral("isRunning"), [&] { m_running = true; });
    if (!w)
        return;
    if (parent)
        parent->beginSheet(w, [](NS::ModalResponse) {});
    else
        NS::Application::sharedApplication()->runModalForWindow(w);
}

void QVModelObjectInspector::commit(const NS::ObjectRef&) { endSession(1); }

void QVModelObjectInspector::cancel(const NS::ObjectRef&) { endSession(0); }

void QVModelObjectInspector::endSession(NS::ModalResponse code)
{
    if (!m_running)
        return; // no session to end
    auto keep = self();
    auto w = isWindowLoaded() ? window() : nullptr;
    if (w && w->isSheet()) {
        w->sheetParent()->endSheet(w, code);
    } else if (w) {
        auto app = NS::Application::sharedApplication();
        if (app->modalWindow() == w.get())
            app->stopModalWithCode(code);
    }
    if (code == 1) {
        QVariantList content;
        if (m_arrayController) {
            m_arrayController->commitEditing();
            content = m_arrayController->contentArray();
        }
        if (m_context) {
            QVModelObjectContext::Objects inserted;
            for (const QVariant& v : content)
                if (auto object = NS::unwrap<QVModelObject>(v))
                    inserted.append(object);
            m_context->insertObjects(inserted);
            NS::NotificationCenter::defaultCenter().post(QVModelObjectInspectorDidInsertObjectsNotification, self(),
                                                         {{QStringLiteral("objects"), content}});
        } else {
            QVariantList updated;
            // The edited copies stand at the originals' indexes; a copy that is no longer there merges nothing.
            for (qsizetype i = 0; i < m_originals.size() && i < content.size(); ++i) {
                const auto& original = m_originals.at(i);
                auto copy = NS::unwrap<QVModelObject>(content.at(i));
                if (original && copy && original->mergeValuesForKeysWithObject(copy))
                    updated.append(NS::wrap(original));
            }
            if (!updated.isEmpty())
                NS::NotificationCenter::defaultCenter().post(QVModelObjectInspectorDidUpdateObjectsNotification, self(),
                                                             {{QStringLiteral("updatedObjects"), updated}});
        }
    } else if (m_arrayController) {
        m_arrayController->discardEditing();
    }
    if (w)
        w->orderOut(nullptr);
    if (m_arrayController)
        m_arrayController->setContent(QVariant());
    m_originals.clear();
    changeValue(QStringLiteral("isRunningUpdateSession"), [&] { m_context = nullptr; });
    changeValue(QStringLiteral("isRunning"), [&] { m_running = false; });
}

NS::ActionHandler QVModelObjectInspector::actionHandler(const QString& action)
{
    if (action == u"commit:")
        return NS::bindAction(this, &QVModelObjectInspector::commit);
    if (action == u"cancel:")
        return NS::bindAction(this, &QVModelObjectInspector::cancel);
    return NS::WindowController::actionHandler(action);
}
