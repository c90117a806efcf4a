#include "appkit/Alert.h"

#include "appkit/Application.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/TextField.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(Alert, "NSAlert", 0)

Alert::Alert() = default;
Alert::~Alert()
{
    for (auto& b : m_buttons)
        b->setTarget(nullptr);
}

Ref<Button> Alert::addButtonWithTitle(const QString& title)
{
    // The alert answers its buttons (when it lives in a Ref, as NS::make makes it; layout() retries).
    auto b = Button::buttonWithTitle(title, weak_from_this().lock(), QStringLiteral("alertButtonPressed:"));
    b->setTag(long(ModalResponseCode::AlertFirstButton + long(m_buttons.size())));
    if (m_buttons.empty())
        b->setKeyEquivalent(QStringLiteral("\r"));
    else if (title == u"Cancel")
        b->setKeyEquivalent(QStringLiteral("\x1b"));
    m_buttons.push_back(b);
    m_laidOut = false;
    return b;
}

Ref<Button> Alert::suppressionButton()
{
    if (!m_suppression) {
        m_suppression = Button::checkboxWithTitle(QStringLiteral("Do not show this message again"), nullptr, QString());
        m_suppression->setFont(Font::systemFontOfSize(Font::smallSystemFontSize()));
        m_suppression->sizeToFit();
    }
    return m_suppression;
}

Ref<Panel> Alert::window()
{
    layout();
    return m_panel;
}

void Alert::layout()
{
    if (m_laidOut && m_panel)
        return;
    if (m_buttons.empty())
        addButtonWithTitle(QStringLiteral("OK"));
    for (const auto& b : m_buttons)
        if (!b->target())
            b->setTarget(weak_from_this().lock());
    const double width = 420, margin = 20, textLeft = 100, textWidth = width - textLeft - margin;
    auto message = TextField::wrappingLabelWithString(m_message);
    message->setFont(Font::boldSystemFontOfSize(13));
    auto informative = TextField::wrappingLabelWithString(m_informative);
    informative->setFont(Font::systemFontOfSize(11));
    auto heightFor = [&](const Ref<TextField>& f) {
        return f->stringValue().isEmpty() ? 0.0
                                          : std::ceil(f->cell()->cellSizeForBounds(makeRect(0, 0, textWidth, 1e4)).height);
    };
    const double messageH = heightFor(message), infoH = heightFor(informative);
    const double accessoryH = m_accessory ? m_accessory->frame().size.height + 12 : 0;
    const double suppressionH = m_showsSuppression ? 26 : 0;
    const double buttonsH = 32 + 12;
    double textH = messageH + (infoH > 0 ? infoH + 8 : 0);
    const double height = std::max(margin + 64.0, margin + textH) + accessoryH + suppressionH + buttonsH + margin;

    if (!m_panel) {
        m_panel = make<Panel>(makeRect(0, 0, width, height), WindowStyleMaskTitled);
        m_panel->setReleasedWhenClosed(false);
    } else {
        m_panel->setContentSize(Size{width, height});
    }
    auto content = make<View>(makeRect(0, 0, width, height));
    m_panel->setContentView(content);

    double y = height - margin; // content space runs y up: place from the top
    if (Ref<Image> img = m_icon ? m_icon : Application::sharedApplication()->applicationIconImage()) {
        auto iconView = Button::buttonWithImage(img, nullptr, QString());
        iconView->setBordered(false);
        iconView->setEnabled(false);
        iconView->setFrame(makeRect(24, y - 64, 64, 64));
        content->addSubview(iconView);
    }
    if (messageH > 0) {
        message->setFrame(makeRect(textLeft, y - messageH, textWidth, messageH));
        content->addSubview(message);
        y -= messageH + 8;
    }
    if (infoH > 0) {
        informative->setFrame(makeRect(textLeft, y - infoH, textWidth, infoH));
        content->addSubview(informative);
        y -= infoH + 8;
    }
    y = std::min(y, height - margin - 64);
    if (m_accessory) {
        m_accessory->removeFromSuperview();
        const Size s = m_accessory->frame().size;
        m_accessory->setFrameOrigin(makePoint(textLeft, y - s.height - 4));
        content->addSubview(m_accessory);
        y -= s.height + 12;
    }
    if (m_showsSuppression) {
        auto box = suppressionButton();
        box->removeFromSuperview();
        box->setFrameOrigin(makePoint(textLeft, y - box->frame().size.height - 4));
        content->addSubview(box);
    }
    // Buttons from the right: the first (default) button is the rightmost.
    double right = width - margin;
    for (const auto& b : m_buttons) {
        b->removeFromSuperview();
        const double w = std::max(84.0, b->frame().size.width);
        b->setFrame(makeRect(right - w, margin - 6, w, 32));
        content->addSubview(b);
        right -= w + 4;
    }
    m_panel->setInitialFirstResponder(m_buttons.front().get());
    m_laidOut = true;
}

ModalResponse Alert::runModal()
{
    auto keep = weak_from_this().lock();
    layout();
    if (ScriptedResponder* script = ScriptedResponder::current()) {
        ScriptedResponder::Request request;
        request.kind = ScriptedResponder::Kind::Alert;
        request.messageText = m_message;
        request.informativeText = m_informative;
        for (const auto& b : m_buttons)
            request.buttons.append(b->title());
        request.object = keep;
        const auto answer = script->respond(request);
        if (m_showsSuppression)
            suppressionButton()->setState(answer.suppression ? ControlStateValueOn : ControlStateValueOff);
        return answer.response;
    }
    m_panel->center();
    const ModalResponse code = Application::sharedApplication()->runModalForWindow(m_panel);
    m_panel->orderOut(nullptr);
    return code;
}

void Alert::beginSheetModalForWindow(const Ref<Window>& window, std::function<void(ModalResponse)> handler)
{
    auto keep = weak_from_this().lock();
    layout();
    if (ScriptedResponder* script = ScriptedResponder::current()) {
        ScriptedResponder::Request request;
        request.kind = ScriptedResponder::Kind::AlertSheet;
        request.messageText = m_message;
        request.informativeText = m_informative;
        for (const auto& b : m_buttons)
            request.buttons.append(b->title());
        request.object = keep;
        request.parentWindow = window.get();
        const auto answer = script->respond(request);
        if (m_showsSuppression)
            suppressionButton()->setState(answer.suppression ? ControlStateValueOn : ControlStateValueOff);
        if (handler)
            handler(answer.response);
        return;
    }
    if (!window) {
        const ModalResponse code = runModal();
        if (handler)
            handler(code);
        return;
    }
    // The sheet keeps the alert alive until it ends.
    window->beginSheet(m_panel, [keep, handler](ModalResponse code) {
        if (handler)
            handler(code);
    });
}

void Alert::buttonPressed(const ObjectRef& sender)
{
    auto button = std::dynamic_pointer_cast<Button>(sender);
    if (!button || !m_panel)
        return;
    const ModalResponse code = button->tag();
    if (Window* parent = m_panel->sheetParent()) {
        parent->endSheet(m_panel, code);
        m_panel->orderOut(nullptr);
        return;
    }
    Application::sharedApplication()->stopModalWithCode(code);
}

ActionHandler Alert::actionHandler(const QString& action)
{
    if (action == u"alertButtonPressed:")
        return bindAction(this, &Alert::buttonPressed);
    return ActionTarget::actionHandler(action);
}

} // namespace NS
