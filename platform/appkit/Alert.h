#pragma once
// Alerts: a message, informative text, an icon, buttons answering 1000, 1001, 1002... in the order they
// were added (the first is the default button, answering Return; a button titled "Cancel" answers Escape),
// an optional accessory view and suppression check box. Run application-modal with runModal, or as a sheet
// on a window with beginSheetModalForWindow and a completion handler.
//
// Tests: with a ScriptedResponder installed, runModal and the sheet record the alert (kind Alert /
// AlertSheet, message, informative text and button titles) and answer with the script's response at once
// (the sheet's handler runs before beginSheetModalForWindow returns); the suppression check box is left in
// the answer's `suppression` state.

#include "appkit/Button.h"
#include "appkit/Panel.h"
#include "appkit/Responder.h"

#include <functional>
#include <vector>

namespace NS {

class Image;
class TextField;

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

class Alert : public Object, public ActionTarget {
    NS_OBJECT(Alert, Object)
public:
    Alert();
    ~Alert() override;

    QString messageText() const { return m_message; }
    void setMessageText(const QString& s) { m_message = s; m_laidOut = false; }
    QString informativeText() const { return m_informative; }
    void setInformativeText(const QString& s) { m_informative = s; m_laidOut = false; }
    AlertStyle alertStyle() const { return m_style; }
    void setAlertStyle(AlertStyle s) { m_style = s; m_laidOut = false; }
    Ref<Image> icon() const { return m_icon; }
    void setIcon(const Ref<Image>& i) { m_icon = i; m_laidOut = false; }

    // Adds a button answering 1000 + its index; answers it so the caller can change it (key equivalent...).
    Ref<Button> addButtonWithTitle(const QString& title);
    const std::vector<Ref<Button>>& buttons() const { return m_buttons; }

    Ref<View> accessoryView() const { return m_accessory; }
    void setAccessoryView(const Ref<View>& v) { m_accessory = v; m_laidOut = false; }
    bool showsSuppressionButton() const { return m_showsSuppression; }
    void setShowsSuppressionButton(bool on) { m_showsSuppression = on; m_laidOut = false; }
    // The check box ("Do not show this message again"); its state tells what the user chose.
    Ref<Button> suppressionButton();

    // The panel that shows the alert (laid out on first use).
    Ref<Panel> window();
    void layout();

    ModalResponse runModal();
    void beginSheetModalForWindow(const Ref<Window>& window, std::function<void(ModalResponse)> handler);

    ActionHandler actionHandler(const QString& action) override;

private:
    void buttonPressed(const ObjectRef& sender);
    QString m_message, m_informative;
    AlertStyle m_style = AlertStyle::Warning;
    Ref<Image> m_icon;
    std::vector<Ref<Button>> m_buttons;
    Ref<View> m_accessory;
    bool m_showsSuppression = false;
    Ref<Button> m_suppression;
    Ref<Panel> m_panel;
    bool m_laidOut = false;
};

} // namespace NS
