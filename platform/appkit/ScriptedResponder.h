#pragma once
// The scripted responder: in tests (and scripted runs) every alert, sheet, modal window, open/save panel and
// menu pop-up is recorded and answered by the script instead of waiting for a person.
//
//     NS::ScriptedResponder script;                 // installed while it lives (one at a time)
//     script.enqueue(NS::ScriptedResponder::Answer::button(1));        // the second button: 1001
//     EXPECT_EQ(alert->runModal(), 1001);
//     EXPECT_EQ(script.requests().at(0).messageText, "Delete the rule?");
//
// Answers come from the handler when one is set and it answers, else from the queue in order, else the
// default answer: the first button (1000) for alerts, OK (1) for modal windows and sheets that the script
// must answer, Cancel (0) for panels, no choice for menus, and OK (opened) for URLs the workspace opens
// (recorded, never launched). Every request is recorded with its answer.
// While installed, the application's modal responder (Application::setModalResponder) routes
// runModalForWindow and beginSheet here too; the previous modal responder comes back on destruction.

#include "appkit/Application.h"
#include "appkit/Window.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace NS {

class ScriptedResponder {
public:
    enum class Kind { Alert, AlertSheet, ModalWindow, Sheet, OpenPanel, SavePanel, Menu, OpenURL };

    struct Request {
        Kind kind = Kind::Alert;
        QString messageText, informativeText; // alerts; the window title for windows and panels
        QStringList buttons;                   // alert buttons in order; menu item titles (hidden ones left out)
        QString url;                           // OpenURL: the URL the workspace was asked to open
        ObjectRef object;                      // the alert, window, panel or menu
        Window* parentWindow = nullptr;        // sheets: the window it is attached to
        QString positionedItemTitle;           // menus: the item placed at the pop-up location (empty: none)
        Point location;                        // menus: where the menu opens, on the screen (y up)
    };

    struct Answer {
        ModalResponse response = ModalResponseCode::AlertFirstButton;
        QString menuItemTitle;      // menus: the title of the item to choose (empty: by index)
        long menuItemIndex = -1;    // menus: the index of the item to choose; -1 and no title: none
        QStringList paths;          // panels: the chosen files
        bool suppression = false;   // alerts: the state the suppression check box is left in
        std::function<void(const Request&)> before; // runs before the answer is given (fill in fields...)

        static Answer button(int index) { Answer a; a.response = ModalResponseCode::AlertFirstButton + index; return a; }
        static Answer code(ModalResponse response) { Answer a; a.response = response; return a; }
        static Answer menuItem(const QString& title) { Answer a; a.menuItemTitle = title; return a; }
        static Answer menuItemAt(long index) { Answer a; a.menuItemIndex = index; return a; }
        static Answer noMenuItem() { return Answer{}; }
        static Answer choosePaths(const QStringList& paths) { Answer a; a.response = ModalResponseCode::OK; a.paths = paths; return a; }
        static Answer cancel() { Answer a; a.response = ModalResponseCode::Cancel; return a; }
    };

    struct Record {
        Request request;
        Answer answer;
    };

    ScriptedResponder();
    ~ScriptedResponder();
    ScriptedResponder(const ScriptedResponder&) = delete;
    ScriptedResponder& operator=(const ScriptedResponder&) = delete;

    // The installed responder, or nil (then requests go to a person).
    static ScriptedResponder* current();

    void enqueue(const Answer& answer) { m_queue.push_back(answer); }
    void setHandler(std::function<std::optional<Answer>(const Request&)> handler) { m_handler = std::move(handler); }
    size_t pendingAnswers() const { return m_queue.size(); }
    const std::vector<Record>& records() const { return m_records; }
    std::vector<Request> requests() const;
    void clear() { m_records.clear(); }

    // Records the request and answers it (used by alerts, menus, panels and the modal hooks).
    Answer respond(const Request& request);

private:
    std::function<std::optional<Answer>(const Request&)> m_handler;
    std::deque<Answer> m_queue;
    std::vector<Record> m_records;
    ScriptedResponder* m_previous = nullptr;
    ModalResponder m_previousModal;
};

} // namespace NS
