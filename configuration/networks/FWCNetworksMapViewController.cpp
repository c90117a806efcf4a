#include "FWCNetworksMapViewController.h"

#include "QVLocalizedString.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"

NS_DEFINE_CLASS(FWCNetworksMapViewController, 0)

namespace {
const char kMapArrangedContext = 0;
}

FWCNetworksMapViewController::FWCNetworksMapViewController() = default;

FWCNetworksMapViewController::~FWCNetworksMapViewController()
{
    if (m_observing && m_arrayController)
        m_arrayController->removeObserver(this, QStringLiteral("arrangedObjects"), const_cast<char*>(&kMapArrangedContext));
}

void FWCNetworksMapViewController::loadView()
{
    auto container = NS::make<NS::View>(NS::Rect{{0, 0}, {640, 560}});
    const unsigned sizable = NS::ViewWidthSizable | NS::ViewHeightSizable;
    m_mapView = NS::make<FWCNetworkMapView>(container->bounds());
    m_mapView->setAutoresizingMask(sizable);
    container->addSubview(m_mapView);
    m_noSearchResultsView = NS::make<NS::View>(container->bounds());
    m_noSearchResultsView->setAutoresizingMask(sizable);
    m_noSearchResultsLabel = NS::TextField::labelWithString(QString());
    m_noSearchResultsLabel->setFrame(NS::Rect{{0, container->bounds().size.height / 2 - 12}, {container->bounds().size.width, 24}});
    m_noSearchResultsLabel->setAutoresizingMask(NS::ViewWidthSizable | NS::ViewMinYMargin | NS::ViewMaxYMargin);
    m_noSearchResultsLabel->setAlignment(NS::TextAlignment::Center);
    m_noSearchResultsView->addSubview(m_noSearchResultsLabel);
    m_noSearchResultsView->setHidden(true);
    container->addSubview(m_noSearchResultsView);
    setView(container);
    if (m_arrayController) {
        m_arrayController->addObserver(this, QStringLiteral("arrangedObjects"), 0, const_cast<char*>(&kMapArrangedContext));
        m_observing = true;
    }
}

void FWCNetworksMapViewController::observeValueForKeyPath(const QString&, NS::Object* object, const QVariantMap&, void* context)
{
    if (context == &kMapArrangedContext && object == m_arrayController.get())
        updateView();
}

void FWCNetworksMapViewController::setNoSearchResultsViewText(const NS::AttributedString& text)
{
    m_noSearchResultsViewText = text;
    if (m_noSearchResultsLabel)
        m_noSearchResultsLabel->setStringValue(text.string());
}

void FWCNetworksMapViewController::updateView()
{
    view();
    QList<NS::Ref<FWCNetworkTrigger>> located;
    if (m_arrayController)
        for (const QVariant& v : m_arrayController->arrangedObjects())
            if (auto trigger = NS::unwrap<FWCNetworkTrigger>(v); trigger && trigger->geographicLocation())
                located.append(trigger);
    if (!located.isEmpty()) {
        m_mapView->setHidden(false);
        m_noSearchResultsView->setHidden(true);
        m_mapView->setNetworkTriggers(located);
        m_mapView->setControlsEnabled(true);
        m_mapView->updateMap();
        return;
    }
    m_noSearchResultsView->setHidden(false);
    m_mapView->setHidden(true);
    auto shadow = NS::make<NS::Shadow>();
    shadow->setShadowColor(NS::Color::whiteColor());
    shadow->setShadowOffset(NS::Size{0, -1});
    shadow->setShadowBlurRadius(1);
    auto style = NS::ParagraphStyle::defaultParagraphStyle()->mutableParagraphStyle();
    style->setAlignment(NS::TextAlignment::Center);
    setNoSearchResultsViewText(NS::AttributedString(
        QVLocalizedStringFromTable(QStringLiteral("No Matches"), QStringLiteral("NetworksWindow")),
        {{NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(NS::Font::systemFontSize()))},
         {NS::ForegroundColorAttributeName, NS::wrap(NS::Color::darkGrayColor())},
         {NS::ShadowAttributeName, NS::wrap(shadow)},
         {NS::ParagraphStyleAttributeName, NS::wrap(std::static_pointer_cast<NS::ParagraphStyle>(style))}}));
}
