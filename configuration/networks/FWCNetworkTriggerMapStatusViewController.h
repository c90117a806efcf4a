#pragma once
// The popover content that explains where a network's location stands, or why its map did not load, with
// one button: open the preferences (the system's location settings or the app's profile-switching pane) or
// search the rules that concern the app itself (its own connections fetch the maps). Never lower than 88
// points.

#include "FWCNetworkTriggerMapModel.h"
#include "FWGeographicLocation.h"

#include "appkit/Button.h"
#include "appkit/TextField.h"
#include "appkit/ViewController.h"
#include "foundation/AttributedString.h"

#include <functional>

class FWCNetworkTriggerMapStatusViewController : public NS::ViewController {
    NS_OBJECT(FWCNetworkTriggerMapStatusViewController, NS::ViewController)
public:
    FWCNetworkTriggerMapStatusViewController();
    void initWithMapLoadingError();
    void initWithGeographicsLocationStatus(const NS::Ref<FWGeographicLocationStatus>& status);
    static QString localizationTable() { return QStringLiteral("MapStatusPopoverView"); }

    std::function<void()> searchRulesActionHandler;
    std::function<void()> openSystemPreferencesActionHandler;

    NS::Ref<NS::TextField> textField() { view(); return m_textField; }
    NS::Ref<NS::Button> actionButton() { view(); return m_button; }
    const FWCMapStatusContent& content() const { return m_content; }
    // The title (bold 14, dark with a white shadow), a small gap and the description (small system font).
    NS::AttributedString attributedText() const;
    // Runs the handler the button's tag names (0 open preferences, 1 search rules).
    void performButtonAction(const NS::ObjectRef& sender);

    void loadView() override;

private:
    void applyContent();
    FWCMapStatusContent m_content;
    NS::Ref<NS::TextField> m_textField;
    NS::Ref<NS::Button> m_button;
};

// The attributed text of the popover for a title and a description.
NS::AttributedString FWCMapStatusAttributedText(const QString& title, const QString& description);
