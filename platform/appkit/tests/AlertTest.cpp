// Alerts: button codes, the scripted responder's answers (modal and as a sheet), a real modal session
// ended by clicking a button, the suppression check box and the accessory view.

#include "AppKitTestSupport.h"
#include "appkit/Alert.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/TextField.h"

using namespace NS;

namespace {

class AlertTest : public fwtest::AppKitTest {
protected:
    Ref<Alert> makeAlert()
    {
        auto alert = make<Alert>();
        alert->setMessageText(QStringLiteral("Delete the rule?"));
        alert->setInformativeText(QStringLiteral("Connections it allowed will be asked about again."));
        alert->addButtonWithTitle(QStringLiteral("Delete"));
        alert->addButtonWithTitle(QStringLiteral("Cancel"));
        alert->addButtonWithTitle(QStringLiteral("Keep Both"));
        return alert;
    }
    void clickButton(const Ref<Button>& b)
    {
        const Rect r = b->convertRectToView(b->bounds(), nullptr);
        auto w = b->windowRef();
        app->sendEvent(mouse(EventType::LeftMouseDown, w, NSMidX(r), NSMidY(r)));
        app->sendEvent(mouse(EventType::LeftMouseUp, w, NSMidX(r), NSMidY(r)));
    }
};

TEST_F(AlertTest, ScriptedResponderAnswersModalAlertWithSecondButton)
{
    ScriptedResponder script;
    script.enqueue(ScriptedResponder::Answer::button(1));
    auto alert = makeAlert();
    EXPECT_EQ(alert->runModal(), ModalResponseCode::AlertSecondButton);
    ASSERT_EQ(script.records().size(), 1u);
    const auto& request = script.records()[0].request;
    EXPECT_EQ(request.kind, ScriptedResponder::Kind::Alert);
    EXPECT_EQ(request.messageText, "Delete the rule?");
    EXPECT_EQ(request.buttons, QStringList({"Delete", "Cancel", "Keep Both"}));
    EXPECT_EQ(request.object, alert);
    // Without a queued answer the default button answers; a handler can decide by content.
    EXPECT_EQ(alert->runModal(), 1000);
    script.setHandler([](const ScriptedResponder::Request& r) -> std::optional<ScriptedResponder::Answer> {
        if (r.buttons.contains("Keep Both"))
            return ScriptedResponder::Answer::button(2);
        return std::nullopt;
    });
    EXPECT_EQ(alert->runModal(), 1002);
}

TEST_F(AlertTest, ButtonsAnswerInOrderWithKeyEquivalents)
{
    auto alert = makeAlert();
    const auto& b = alert->buttons();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0]->tag(), 1000);
    EXPECT_EQ(b[1]->tag(), 1001);
    EXPECT_EQ(b[2]->tag(), 1002);
    EXPECT_EQ(b[0]->keyEquivalent(), "\r");
    EXPECT_EQ(b[1]->keyEquivalent(), "\x1b");
    // The default button is the rightmost; the others follow to its left.
    alert->layout();
    EXPECT_GT(NSMinX(b[0]->frame()), NSMinX(b[1]->frame()));
    EXPECT_GT(NSMinX(b[1]->frame()), NSMinX(b[2]->frame()));
    auto plain = make<Alert>();
    plain->layout();
    ASSERT_EQ(plain->buttons().size(), 1u); // an alert without buttons gets "OK"
    EXPECT_EQ(plain->buttons()[0]->title(), "OK");
}

TEST_F(AlertTest, RealModalSessionEndsWithTheClickedButtonsCode)
{
    auto alert = makeAlert();
    auto second = alert->buttons()[1];
    RunLoop::main()->perform({ModalPanelRunLoopMode}, [&] { clickButton(second); });
    EXPECT_EQ(alert->runModal(), 1001);
    EXPECT_FALSE(alert->window()->isVisible());

    // Return presses the default button.
    RunLoop::main()->perform({ModalPanelRunLoopMode}, [&] { app->sendEvent(key(alert->window(), "\r", 36)); });
    EXPECT_EQ(alert->runModal(), 1000);
}

TEST_F(AlertTest, SheetCompletionGetsTheAnswer)
{
    auto parent = make<Window>(makeRect(100, 100, 500, 300), WindowStyleMaskTitled);
    parent->makeKeyAndOrderFront(nullptr);
    {
        ScriptedResponder script;
        script.enqueue(ScriptedResponder::Answer::button(2));
        auto alert = makeAlert();
        std::vector<ModalResponse> answers;
        alert->beginSheetModalForWindow(parent, [&](ModalResponse code) { answers.push_back(code); });
        EXPECT_EQ(answers, std::vector<ModalResponse>{1002});
        EXPECT_EQ(script.records().at(0).request.kind, ScriptedResponder::Kind::AlertSheet);
        EXPECT_EQ(script.records().at(0).request.parentWindow, parent.get());
    }
    // Unscripted: the sheet stays until a button is clicked.
    auto alert = makeAlert();
    std::vector<ModalResponse> answers;
    alert->beginSheetModalForWindow(parent, [&](ModalResponse code) { answers.push_back(code); });
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(parent->attachedSheet(), alert->window());
    clickButton(alert->buttons()[1]);
    EXPECT_EQ(answers, std::vector<ModalResponse>{1001});
    EXPECT_EQ(parent->attachedSheet(), nullptr);
}

TEST_F(AlertTest, SuppressionAndAccessoryViewAreLaidOutAndReported)
{
    ScriptedResponder script;
    auto alert = makeAlert();
    alert->setShowsSuppressionButton(true);
    auto accessory = TextField::textFieldWithString(QStringLiteral("rule name"));
    accessory->setFrameSize(Size{200, 22});
    alert->setAccessoryView(accessory);
    ScriptedResponder::Answer answer = ScriptedResponder::Answer::button(0);
    answer.suppression = true;
    answer.before = [&](const ScriptedResponder::Request&) { accessory->setStringValue(QStringLiteral("typed")); };
    script.enqueue(answer);
    EXPECT_EQ(alert->runModal(), 1000);
    EXPECT_EQ(alert->suppressionButton()->state(), ControlStateValueOn);
    EXPECT_EQ(accessory->stringValue(), "typed");
    auto panel = alert->window();
    EXPECT_EQ(accessory->window(), panel.get());
    EXPECT_EQ(alert->suppressionButton()->window(), panel.get());
    // Accessory above the suppression box, both above the buttons.
    EXPECT_GT(NSMinY(accessory->frame()), NSMaxY(alert->suppressionButton()->frame()));
    EXPECT_GT(NSMinY(alert->suppressionButton()->frame()), NSMaxY(alert->buttons()[0]->frame()));
    ASSERT_TRUE(panel->writePNG(outputDir() + QStringLiteral("/alert.png")));
}

} // namespace
