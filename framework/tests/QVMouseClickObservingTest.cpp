// Mouse-click observers see left and right button clicks of the application's event fetching, before the
// clicked view; other events tell nobody; the observer set may change while it is being told.

#include "QVMouseClickObserving.h"

#include "appkit/View.h"
#include "appkit/tests/AppKitTestSupport.h"

#include <QStringList>

namespace {

using NS::EventType;

class ClickedView : public NS::View {
public:
    using NS::View::View;
    void mouseDown(const NS::Ref<NS::Event>&) override { ++downs; }
    int downs = 0;
};

class Observer : public NS::Object, public QVMouseClickObserving {
public:
    explicit Observer(QString name, QStringList* log) : name(std::move(name)), log(log) {}
    void willProcessMouseClick(NS::Application* app, const NS::Ref<NS::Event>& event) override
    {
        EXPECT_EQ(app, NS::NSApp().get());
        *log << QStringLiteral("%1:%2").arg(name).arg(int(event->type()));
        if (view)
            viewDownsWhenTold.push_back(view->downs);
        if (onClick)
            onClick();
    }
    QString name;
    QStringList* log;
    ClickedView* view = nullptr;
    std::vector<int> viewDownsWhenTold;
    std::function<void()> onClick;
};

// Registered but without the observer interface.
class Bystander : public NS::Object {};

class MouseClickObserving : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        window = NS::make<NS::Window>(NS::makeRect(0, 0, 200, 100), NS::WindowStyleMaskTitled);
        auto v = NS::make<ClickedView>(NS::makeRect(0, 0, 200, 100));
        view = v.get();
        window->contentView()->addSubview(v);
        window->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        for (const auto& o : QVMouseClickObservers::eventObservers(*app))
            QVMouseClickObservers::removeMouseClickObserver(*app, o);
        app->discardEventsMatchingMask(NS::EventMaskBits::Any, nullptr);
        AppKitTest::TearDown();
    }
    // Posts an event and lets the application fetch and dispatch it.
    void deliver(EventType type)
    {
        NS::Ref<NS::Event> e = (type == EventType::KeyDown || type == EventType::KeyUp)
                                   ? key(window, "k", NS::KeyCode::ANSI_K, 0, type)
                                   : mouse(type, window, 20, 20);
        app->postEvent(e, false);
        auto fetched = app->nextEventMatchingMask(NS::EventMaskBits::Any, NS::Date::distantPast(), NS::DefaultRunLoopMode, true);
        ASSERT_TRUE(fetched);
        app->sendEvent(fetched);
    }
    NS::Ref<NS::Window> window;
    ClickedView* view = nullptr;
    QStringList log;
};

TEST_F(MouseClickObserving, ClicksAreToldBeforeTheViewAndOtherEventsAreNot)
{
    auto o = NS::make<Observer>("o", &log);
    o->view = view;
    QVMouseClickObservers::addMouseClickObserver(*app, o);
    QVMouseClickObservers::addMouseClickObserver(*app, NS::make<Bystander>());
    for (EventType t : {EventType::LeftMouseDown, EventType::LeftMouseUp, EventType::RightMouseDown, EventType::RightMouseUp,
                        EventType::OtherMouseDown, EventType::OtherMouseUp, EventType::MouseMoved,
                        EventType::LeftMouseDragged, EventType::KeyDown, EventType::KeyUp})
        deliver(t);
    EXPECT_EQ(log, (QStringList{"o:1", "o:2", "o:3", "o:4"}));
    ASSERT_FALSE(o->viewDownsWhenTold.empty());
    EXPECT_EQ(o->viewDownsWhenTold.front(), 0) << "the observer hears the click before the view gets it";
    EXPECT_EQ(view->downs, 1);
}

TEST_F(MouseClickObserving, PeekedClicksAreToldEachTimeTheyAreFetched)
{
    QVMouseClickObservers::addMouseClickObserver(*app, NS::make<Observer>("o", &log));
    app->postEvent(mouse(EventType::LeftMouseDown, window, 20, 20), false);
    const auto past = NS::Date::distantPast();
    ASSERT_TRUE(app->nextEventMatchingMask(NS::EventMaskBits::Any, past, NS::DefaultRunLoopMode, false));
    ASSERT_TRUE(app->nextEventMatchingMask(NS::EventMaskBits::Any, past, NS::DefaultRunLoopMode, true));
    EXPECT_EQ(log, (QStringList{"o:1", "o:1"}));
}

TEST_F(MouseClickObserving, ObserversChangeTheSetWhileBeingTold)
{
    auto quitter = NS::make<Observer>("quitter", &log);
    auto other = NS::make<Observer>("other", &log);
    auto late = NS::make<Observer>("late", &log);
    NS::Weak<NS::Object> weakQuitter = quitter;
    quitter->onClick = [&] {
        // Removing itself and adding another apply from the next event on.
        QVMouseClickObservers::removeMouseClickObserver(*app, weakQuitter.lock());
        QVMouseClickObservers::addMouseClickObserver(*app, late);
    };
    QVMouseClickObservers::addMouseClickObserver(*app, quitter);
    QVMouseClickObservers::addMouseClickObserver(*app, other);
    QVMouseClickObservers::addMouseClickObserver(*app, other); // once only
    deliver(EventType::LeftMouseDown);
    EXPECT_EQ(log, (QStringList{"quitter:1", "other:1"}));
    log.clear();
    quitter.reset(); // the set no longer retains it
    EXPECT_TRUE(weakQuitter.expired());
    deliver(EventType::LeftMouseUp);
    EXPECT_EQ(log, (QStringList{"other:2", "late:2"}));
    QVMouseClickObservers::removeMouseClickObserver(*app, other);
    QVMouseClickObservers::removeMouseClickObserver(*app, other); // not there: nothing happens
    log.clear();
    deliver(EventType::RightMouseDown);
    EXPECT_EQ(log, (QStringList{"late:3"}));
}

TEST_F(MouseClickObserving, RegisteredObserversAreRetained)
{
    NS::Weak<NS::Object> weak;
    {
        auto o = NS::make<Observer>("o", &log);
        weak = o;
        QVMouseClickObservers::addMouseClickObserver(*app, o);
    }
    ASSERT_FALSE(weak.expired());
    deliver(EventType::LeftMouseDown);
    EXPECT_EQ(log, QStringList{"o:1"});
    QVMouseClickObservers::removeMouseClickObserver(*app, weak.lock());
    EXPECT_TRUE(weak.expired());
}

} // namespace
