#include "FWCNetworkTriggerMapStatusViewController.h"

#include "FWCDesktopLocationSettings.h"
#include "FWCUserDefaults.h"
#include "FWSharedNotificationNames.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"

NS_DEFINE_CLASS(FWCNetworkTriggerMapStatusViewController, 0)

namespace {

// The button hands its click to the controller that made it.
class StatusActionButton : public NS::Button {
public:
    std::function<void(const NS::ObjectRef&)> clicked;
    bool sendAction(const QString&, const NS::ObjectRef&) override
    {
        if (clicked)
            clicked(self());
        return bool(clicked);
    }
};

constexpr double TextFieldWidth = 260;

} // namespace

NS::AttributedString FWCMapStatusAttributedText(const QString& title, const QString& description)
{
    auto shadow = NS::make<NS::Shadow>();
    shadow->setShadowColor(NS::Color::whiteColor());
    shadow->setShadowOffset(NS::Size{0, -1});
    shadow->setShadowBlurRadius(1);
    const NS::Ref<NS::Color> dark = NS::Color::colorWithCalibratedWhite(0.1, 1.0);
    NS::MutableAttributedString text(title, {{NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(14))},
                                             {NS::ForegroundColorAttributeName, NS::wrap(dark)},
                                             {NS::ShadowAttributeName, NS::wrap(shadow)}});
    text.appendAttributedString(NS::AttributedString(QStringLiteral("\n\r"),
                                                     {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(6))}}));
    text.appendAttributedString(NS::AttributedString(
        description, {{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(NS::Font::smallSystemFontSize()))},
                      {NS::ForegroundColorAttributeName, NS::wrap(dark)}}));
    return text;
}

FWCNetworkTriggerMapStatusViewController::FWCNetworkTriggerMapStatusViewController()
    : NS::ViewController(QStringLiteral("MapStatusPopoverView"))
{
}

void FWCNetworkTriggerMapStatusViewController::initWithMapLoadingError()
{
    m_content = FWCMapStatusContentForMapLoadingError();
    if (isViewLoaded())
        applyContent();
}

void FWCNetworkTriggerMapStatusViewController::initWithGeographicsLocationStatus(const NS::Ref<FWGeographicLocationStatus>& status)
{
    const auto defaults = FWCUserDefaults::sharedInstance();
    m_content = FWCMapStatusContentForLocationStatus(status ? status->statusCode() : 0,
                                                     defaults->boolForKey(FWAutomaticProfileSwitchingSaveGeoLocation),
                                                     int(defaults->integerForKey(FWLocationServicesAuthorizationStatus)),
                                                     FWCDesktopLocationSettingsCommand().has_value());
    if (isViewLoaded())
        applyContent();
}

NS::AttributedString FWCNetworkTriggerMapStatusViewController::attributedText() const
{
    return FWCMapStatusAttributedText(m_content.title(), m_content.description());
}

void FWCNetworkTriggerMapStatusViewController::loadView()
{
    auto view = NS::make<NS::View>(NS::Rect{{0, 0}, {TextFieldWidth + 98, 120}});
    m_textField = NS::TextField::labelWithString(QString());
    m_textField->setFrame(NS::Rect{{49, 52}, {TextFieldWidth, 48}});
    m_textField->setAutoresizingMask(NS::ViewHeightSizable);
    view->addSubview(m_textField);
    auto button = NS::make<StatusActionButton>();
    button->setFrame(NS::Rect{{0, 12}, {120, 32}});
    std::weak_ptr<NS::Object> weakSelf = self();
    button->clicked = [weakSelf](const NS::ObjectRef& sender) {
        if (auto me = std::dynamic_pointer_cast<FWCNetworkTriggerMapStatusViewController>(weakSelf.lock()))
            me->performButtonAction(sender);
    };
    m_button = button;
    view->addSubview(m_button);
    setView(view);
    applyContent();
}

void FWCNetworkTriggerMapStatusViewController::applyContent()
{
    const NS::AttributedString text = attributedText();
    m_textField->setStringValue(text.string());
    const bool buttonShown = !m_content.buttonTitleKey.isEmpty();
    m_button->setHidden(!buttonShown);
    m_button->setTitle(m_content.buttonTitle());
    m_button->setTag(m_content.buttonTag);
    // The text's size for the field's width and at most 600 points of height.
    const NS::Rect measured = NS::attributedStringBoundingRect(text, NS::Size{m_textField->frame().size.width, 600},
                                                               NS::StringDrawingUsesLineFragmentOrigin);
    const NS::Size textSize{std::ceil(measured.size.width), std::ceil(measured.size.height)};
    const FWCMapStatusLayout layout = FWCMapStatusPopoverLayout(textSize, m_textField->frame(), buttonShown,
                                                                m_button->frame(), m_button->cell()->cellSize().width);
    auto v = view();
    v->setFrameSize(layout.viewSize);
    if (!buttonShown) {
        m_textField->setAutoresizingMask(0);
        m_textField->setFrame(layout.textFrame);
    } else {
        // The text sits above the button.
        m_textField->setFrame(NS::Rect{{layout.textFrame.origin.x, m_button->frame().origin.y + m_button->frame().size.height + 10},
                                       {layout.textFrame.size.width, layout.viewSize.height - 40 - m_button->frame().size.height - 10}});
    }
    m_button->setFrame(layout.buttonFrame);
    setPreferredContentSize(layout.viewSize);
}

void FWCNetworkTriggerMapStatusViewController::performButtonAction(const NS::ObjectRef& sender)
{
    (void)sender;
    const auto& handler = m_content.buttonTag == 1 ? searchRulesActionHandler : openSystemPreferencesActionHandler;
    if (handler)
        handler();
}
