#include "FWMLabelPopoverViewController.h"

#include "appkit/Font.h"
#include "foundation/Notification.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextField.h"
#include "QVLocalizedString.h"
#include "foundation/Bundle.h"

#include <algorithm>

NS_DEFINE_CLASS(FWMLabelPopoverViewController, 0)

FWMLabelPopoverViewController::FWMLabelPopoverViewController()
{
    m_label = QVLocalizedStringForKey(QStringLiteral("No information available"));
}

void FWMLabelPopoverViewController::loadView()
{
    auto view = NS::make<NS::View>(NS::makeRect(0, 0, 200, 36));
    m_labelTextField = NS::make<NS::TextField>(NS::makeRect(14, 9, 172, 18));
    m_labelTextField->setEditable(false);
    m_labelTextField->setSelectable(false);
    m_labelTextField->setBezeled(false);
    m_labelTextField->setBordered(false);
    m_labelTextField->setDrawsBackground(false);
    m_labelTextField->setAutoresizingMask(NS::ViewWidthSizable);
    m_labelTextField->setStringValue(label());
    view->addSubview(m_labelTextField);
    setView(view);
}

QString FWMLabelPopoverViewController::label() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_label;
}

void FWMLabelPopoverViewController::setLabel(const QString& label)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_label = label;
    }
    if (m_labelTextField)
        m_labelTextField->setStringValue(label);
}

void FWMLabelPopoverViewController::popoverWillShow(const NS::Notification& note)
{
    auto popover = std::dynamic_pointer_cast<NS::Popover>(note.object());
    view();
    if (!popover || !m_labelTextField)
        return;
    QVariantMap attributes;
    if (auto font = m_labelTextField->font())
        attributes.insert(NS::FontAttributeName, NS::wrap(font));
    const double textWidth = NS::stringSizeWithAttributes(label(), attributes).width;
    popover->setContentSize(NS::makeSize(std::max(50.0, textWidth) + 28, view()->frame().height()));
}
