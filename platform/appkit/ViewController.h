#pragma once
// View controllers. A view controller owns a view, sits between the view and its superview in the responder
// chain, and loads the view on first use (loadView: override it, or let the nib loader installed by the
// interface layer build it).

#include "appkit/Geometry.h"
#include "appkit/Responder.h"

#include <QVariant>
#include <functional>

namespace NS {

class View;

class ViewController : public Responder {
    NS_OBJECT(ViewController, Responder)
public:
    ViewController();
    explicit ViewController(const QString& nibName);
    ~ViewController() override;

    QString nibName() const { return m_nibName; }
    Ref<View> view();
    void setView(const Ref<View>& view);
    bool isViewLoaded() const { return bool(m_view); }
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewWillDisappear() {}
    virtual void viewDidDisappear() {}
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    QVariant representedObject() const { return m_represented; }
    virtual void setRepresentedObject(const QVariant& object) { m_represented = object; }
    Size preferredContentSize() const { return m_preferredSize; }
    void setPreferredContentSize(Size s) { m_preferredSize = s; }

    // After the controller: its view's superview.
    Ref<Responder> nextResponder() const override;

    using NibViewLoader = std::function<Ref<View>(ViewController& controller, const QString& nibName)>;
    static void setNibViewLoader(NibViewLoader loader);

private:
    Ref<View> m_view;
    QString m_nibName;
    QString m_title;
    QVariant m_represented;
    Size m_preferredSize;
};

} // namespace NS
