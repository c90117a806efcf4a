#include "QVAutoresizing.h"

#include "appkit/Box.h"
#include "appkit/Control.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/TableView.h"
#include "appkit/TextView.h"

#include <algorithm>

using NS::Rect;

NS_DEFINE_CLASS(QVAutoresizingButton, 0)
NS_DEFINE_CLASS(QVAutoresizingPopUpButton, 0)

// Made by name, the button is being restored from an interface file (the registry's factory is what the nib
// loader and the coders use): the titles they set are its saved state, not new titles, until it awakes.
const NS::ClassInfo& QVDynamicAutoresizingButton::classInfo()
{
    static const NS::ClassInfo* info = NS::ClassRegistry::registerClass(
        QStringLiteral("QVDynamicAutoresizingButton"), &super::classInfo(), 0, [] {
            auto button = std::make_shared<QVDynamicAutoresizingButton>();
            button->m_restoring = true;
            return std::static_pointer_cast<NS::Object>(button);
        });
    return *info;
}
[[maybe_unused]] static const NS::ClassInfo& QVDynamicAutoresizingButtonRegistration =
    QVDynamicAutoresizingButton::classInfo();
NS_DEFINE_CLASS(QVAutoresizingBox, 0)

// Referred to by the nib localization switch, so that programs that only name these classes in their nibs
// still link them.
extern "C" void QVAutoresizingClassesLinked() {}

bool QVSizeToFit(NS::View& view)
{
    if (auto* control = dynamic_cast<NS::Control*>(&view)) {
        if (auto* table = dynamic_cast<NS::TableView*>(&view))
            table->sizeToFit();
        else
            control->sizeToFit();
        return true;
    }
    if (auto* box = dynamic_cast<NS::Box*>(&view)) {
        box->sizeToFit();
        return true;
    }
    if (auto* progress = dynamic_cast<NS::ProgressIndicator*>(&view)) {
        progress->sizeToFit();
        return true;
    }
    if (auto* text = dynamic_cast<NS::TextView*>(&view)) {
        text->sizeToFit();
        return true;
    }
    return false;
}

void QVButtonGetInitialFrame(NS::Button& button, Rect* initial, Rect* optimal)
{
    *initial = button.frame();
    button.sizeToFit();
    *optimal = button.frame();
}

void QVButtonAutoresize(NS::Button& button, const Rect& initial, const Rect& optimal)
{
    button.sizeToFit();
    const Rect fitted = button.frame();
    const double width = initial.size.width - optimal.size.width + fitted.size.width;
    const unsigned mask = button.autoresizingMask();
    double x = fitted.origin.x;
    if ((mask & NS::ViewMinXMargin) && (mask & NS::ViewMaxXMargin))
        x = fitted.origin.x + (initial.size.width - width) / 2;
    else if (mask & NS::ViewMinXMargin)
        x = initial.origin.x + initial.size.width - width;
    button.setFrame(Rect{{x, fitted.origin.y}, {width, initial.size.height}});
}

void QVButtonLocalizeAndAutoresize(NS::Button& button, const QString& table, const NS::Ref<NS::Bundle>& bundle)
{
    Rect initial, optimal;
    QVButtonGetInitialFrame(button, &initial, &optimal);
    QVLocalizeControlLevel(&button, table, bundle);
    QVButtonAutoresize(button, initial, optimal);
}

void QVAutoresizingButton::localizeWithTable(const QString& table, const NS::Ref<NS::Bundle>& bundle)
{
    QVButtonLocalizeAndAutoresize(*this, table, bundle);
}

void QVAutoresizingButton::setTitleAndAutoresize(const QString& title)
{
    Rect initial, optimal;
    QVButtonGetInitialFrame(*this, &initial, &optimal);
    NS::Button::setTitle(title);
    QVButtonAutoresize(*this, initial, optimal);
}

void QVAutoresizingPopUpButton::localizeWithTable(const QString& table, const NS::Ref<NS::Bundle>& bundle)
{
    QVButtonLocalizeAndAutoresize(*this, table, bundle);
}

void QVDynamicAutoresizingButton::localizeWithTable(const QString&, const NS::Ref<NS::Bundle>&) {}

void QVDynamicAutoresizingButton::awakeFromNib() { m_restoring = false; }

void QVDynamicAutoresizingButton::setTitle(const QString& title)
{
    if (m_settingTitle || m_restoring) {
        NS::Button::setTitle(title);
        return;
    }
    m_settingTitle = true;
    auto keep = self();
    if (auto* box = dynamic_cast<QVAutoresizingBox*>(superview()))
        box->setTitleOfButton(title, *this);
    else
        setTitleAndAutoresize(title);
    m_settingTitle = false;
}

void QVAutoresizingBox::localizeWithTable(const QString& table, const NS::Ref<NS::Bundle>& bundle)
{
    transformAndAutoresizeSubviews([&](NS::View& view) { QVLocalize(&view, table, bundle); });
}

void QVAutoresizingBox::setTitleOfButton(const QString& title, NS::Button& button)
{
    transformAndAutoresizeSubviews([&](NS::View& view) {
        if (&view != &button)
            return;
        // The dynamic button's own setter would come back here; its guard makes it take the plain path.
        if (auto* dynamic = dynamic_cast<QVDynamicAutoresizingButton*>(&view))
            dynamic->setTitle(title);
        else
            button.setTitle(title);
    });
}

namespace {

// Transforms one subview and fits it, keeping its extra width; answers its growth.
double transformAndResize(NS::View& view, double offset, const std::function<void(NS::View&)>& transform)
{
    const Rect initial = view.frame();
    if (!QVSizeToFit(view)) {
        transform(view);
        return 0;
    }
    const Rect fittedBefore = view.frame();
    transform(view);
    QVSizeToFit(view);
    const Rect fittedAfter = view.frame();
    const double width = initial.size.width - fittedBefore.size.width + fittedAfter.size.width;
    double x = (view.autoresizingMask() & NS::ViewMinXMargin) ? initial.origin.x + initial.size.width - width
                                                              : fittedAfter.origin.x;
    x += offset;
    view.setFrame(Rect{{x, fittedAfter.origin.y}, {width, initial.size.height}});
    return width - initial.size.width;
}

} // namespace

void QVAutoresizingBox::transformAndAutoresizeSubviews(const std::function<void(NS::View&)>& transform)
{
    auto keep = self();
    std::vector<NS::Ref<NS::View>> left, flexible, right;
    for (const auto& view : subviews()) {
        const unsigned mask = view->autoresizingMask();
        if (mask & NS::ViewMinXMargin)
            right.push_back(view);
        else if (mask & NS::ViewWidthSizable)
            flexible.push_back(view);
        else
            left.push_back(view);
    }
    const auto byX = [](const NS::Ref<NS::View>& a, const NS::Ref<NS::View>& b) {
        return a->frame().origin.x < b->frame().origin.x;
    };
    std::stable_sort(left.begin(), left.end(), byX);
    std::stable_sort(right.begin(), right.end(), byX);

    double leftOffset = 0;
    for (const auto& view : left)
        leftOffset += transformAndResize(*view, leftOffset, transform);
    double rightOffset = 0;
    for (auto it = right.rbegin(); it != right.rend(); ++it)
        rightOffset -= transformAndResize(**it, rightOffset, transform);
    for (const auto& view : flexible) {
        transform(*view);
        Rect frame = view->frame();
        frame.origin.x += leftOffset;
        frame.size.width -= leftOffset - rightOffset;
        view->setFrame(frame);
    }
}
