#include "FWAWarningPopoverViewController.h"

#include "appkit/TextField.h"
#include "appkit/View.h"

NS_DEFINE_CLASS(FWAWarningPopoverViewController, 0)

void FWAWarningPopoverViewController::loadView()
{
    auto view = NS::make<NS::View>(NS::makeRect(0, 0, 2 * Margin, Height));
    m_warningTextField = NS::TextField::labelWithString(QString());
    m_warningTextField->setFrame(NS::makeRect(Margin, Margin, 0, Height - 2 * Margin));
    view->addSubview(m_warningTextField);
    setView(view);
    updateField();
}

void FWAWarningPopoverViewController::setWarningText(const QString& text)
{
    m_warningText = text;
    if (isViewLoaded())
        updateField();
}

void FWAWarningPopoverViewController::updateField()
{
    if (!m_warningTextField)
        return;
    const double before = m_warningTextField->frame().size.width;
    m_warningTextField->setStringValue(m_warningText.isNull() ? QLatin1String("") : m_warningText);
    m_warningTextField->sizeToFit();
    const double change = m_warningTextField->frame().size.width - before;
    if (auto v = view()) {
        NS::Rect frame = v->frame();
        frame.size.width += change;
        v->setFrame(frame);
    }
}
