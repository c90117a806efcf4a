#include "appkit/ViewController.h"

#include "appkit/View.h"
#include "appkit/Window.h"
#include "foundation/Exception.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(ViewController, "NSViewController", 0)

namespace {
ViewController::NibViewLoader& nibViewLoader()
{
    static ViewController::NibViewLoader loader;
    return loader;
}
} // namespace

ViewController::ViewController() = default;
ViewController::ViewController(const QString& nibName) : m_nibName(nibName) {}
ViewController::~ViewController() = default;

void ViewController::setNibViewLoader(NibViewLoader loader) { nibViewLoader() = std::move(loader); }

Ref<View> ViewController::view()
{
    if (!m_view) {
        loadView();
        if (m_view)
            viewDidLoad();
    }
    return m_view;
}

void ViewController::setView(const Ref<View>& view)
{
    if (m_view)
        m_view->setControllerResponder(nullptr);
    m_view = view;
    if (m_view)
        m_view->setControllerResponder(std::dynamic_pointer_cast<Responder>(weak_from_this().lock()));
}

Ref<Responder> ViewController::nextResponder() const
{
    if (m_view && m_view->superview())
        return std::dynamic_pointer_cast<Responder>(m_view->superview()->weak_from_this().lock());
    if (m_view && m_view->window())
        return std::dynamic_pointer_cast<Responder>(m_view->window()->weak_from_this().lock());
    return Responder::nextResponder();
}

void ViewController::loadView()
{
    if (!m_nibName.isEmpty() && nibViewLoader()) {
        setView(nibViewLoader()(*this, m_nibName));
        return;
    }
    if (!m_nibName.isEmpty())
        throw Exception(QStringLiteral("NSInternalInconsistencyException"),
                        QStringLiteral("-[NSViewController loadView] could not load the \"%1\" nib.").arg(m_nibName));
}

} // namespace NS
