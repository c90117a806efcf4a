#pragma once
// The Qt application object of our programs (private to the AppKit layer). Its notify is the first code of
// the program that sees an event Qt delivers, before any event filter: it judges every key and pointer
// button the window system delivered (a key's press and release, and the shortcut question Qt asks before
// the press; a button's press, release and double click), on its way to any window, menu or widget, by
// the source the server names (InputSource.h), and drops what the NS application does not admit
// (Application::admitsWindowSystemEvent). Qt's accessibility bridge, while a client listens for events,
// takes each key in an event filter and delivers a copy of its own later (not from the window system, without
// the server's time), so the check must come before it: a refused key never reaches the bridge, and every
// copy it delivers is of a key that was admitted. An event is judged once on its way (the window, then the
// widget; the shortcut question, then its press).

#include <QApplication>
#include <optional>
#include <utility>

namespace NS::detail {

class QtApplication final : public QApplication {
public:
    QtApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    // Whether the application admits this input; false drops it.
    bool admits(QObject* receiver, QEvent* event);

    struct Judged {
        int type; // QEvent::KeyPress for a key's press and its shortcut question
        int code; // Qt key or button
        quint32 scanCode;
        quint64 timestamp;
        bool operator==(const Judged&) const = default;
    };
    std::optional<std::pair<Judged, bool>> m_last;
};

} // namespace NS::detail
