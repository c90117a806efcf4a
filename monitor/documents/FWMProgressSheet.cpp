#include "FWMProgressSheet.h"

#include "appkit/ProgressIndicator.h"
#include "appkit/TextField.h"

NS_DEFINE_CLASS(FWMProgressSheet, 0)

FWMProgressSheet::FWMProgressSheet()
    : NS::Panel(NS::makeRect(0, 0, 200, 100), NS::WindowStyleMaskTitled, NS::BackingStoreType::Buffered, false)
{
    const double w = 200, h = 100;
    m_description = NS::make<NS::TextField>(NS::makeRect(20, h - 60, w - 40, 20));
    m_description->setAutoresizingMask(NS::ViewWidthSizable);
    m_description->setEditable(false);
    m_description->setSelectable(false);
    m_description->setDrawsBackground(false);
    m_description->setBezeled(false);
    m_description->setBordered(false);
    m_progress = NS::make<NS::ProgressIndicator>(NS::makeRect(0, 0, w - 40, 20));
    m_progress->setStyle(NS::ProgressIndicatorStyle::Bar);
    m_progress->sizeToFit();
    m_progress->setFrame(NS::makeRect(20, 20, w - 40, m_progress->frame().height()));
    m_progress->setAutoresizingMask(NS::ViewWidthSizable);
    m_progress->setIndeterminate(true);
    m_progress->setBezeled(true);
    m_progress->setUsesThreadedAnimation(true);
    contentView()->addSubview(m_description);
    contentView()->addSubview(m_progress);
    m_progress->startAnimation(nullptr);
}

NS::Ref<FWMProgressSheet> FWMProgressSheet::progressSheet() { return NS::make<FWMProgressSheet>(); }

void FWMProgressSheet::setDescription(const QString& text) { m_description->setStringValue(text); }

QString FWMProgressSheet::descriptionText() const { return m_description->stringValue(); }

void FWMProgressSheet::beginSheetModalForWindow(const NS::Ref<NS::Window>& window)
{
    if (!window)
        return;
    setContentSize(NS::makeSize(window->frame().width() - 20, 100));
    m_keepAlive = std::static_pointer_cast<FWMProgressSheet>(self());
    window->beginSheet(m_keepAlive, [this](NS::ModalResponse) {
        // The sheet's end lets go of it (after this handler returns).
        auto keep = std::move(m_keepAlive);
    });
}

void FWMProgressSheet::close()
{
    auto keep = self();
    m_progress->stopAnimation(nullptr);
    if (NS::Window* parent = sheetParent())
        parent->endSheet(std::static_pointer_cast<NS::Window>(keep));
    NS::Panel::close();
    m_keepAlive.reset();
}
