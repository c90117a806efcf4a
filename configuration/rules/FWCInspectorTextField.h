#pragma once
// The rule inspector's text fields: a click does not start editing (the keyboard or selectText does); a
// text that its bound value refuses (immediate validation) keeps the field in editing with the error shown;
// Return in an empty field, or with only part of the text selected, keeps editing with all of it selected;
// after editing the field reads its bound value again, so it shows the normalised text.

#include "appkit/TextField.h"

#include <functional>

namespace NS {
class Error;
}

class FWCInspectorTextField : public NS::TextField {
    NS_OBJECT(FWCInspectorTextField, NS::TextField)
public:
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    std::optional<bool> textShouldEndEditing(NS::Text* text) override;
    void textDidEndEditing(const NS::Notification& note) override;
    // Where a refused text's error is shown (the inspector puts it on its sheet).
    void setErrorPresenter(std::function<void(const NS::Ref<NS::Error>&)> presenter) { m_present = std::move(presenter); }

private:
    std::function<void(const NS::Ref<NS::Error>&)> m_present;
};
