#pragma once
// What the test clients that show the app's windows share: alerts run modally, which nobody could answer in
// the client, take their first button and are reported with the texts they show.

#include "ClientSupport.h"

#include "appkit/Application.h"
#include "appkit/Window.h"
#include "testsupport/WindowUser.h"

namespace fwcclient {

inline NS::ModalResponder alertsAnsweredWithTheirFirstButton()
{
    NS::ModalResponder person;
    person.runModal = [](NS::Window& panel) -> std::optional<NS::ModalResponse> {
        const auto shown = std::dynamic_pointer_cast<NS::Window>(panel.self());
        report(QStringLiteral("alert ") + (shown ? fwtest::WindowUser(shown).titles(fwtest::Role::Label).join(u'|') : QString()));
        return NS::ModalResponseCode::AlertFirstButton;
    };
    return person;
}

} // namespace fwcclient
