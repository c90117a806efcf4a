#pragma once
// The log window: the installer log with all lines or errors only (lines beginning with "ERROR"), chosen
// in its pop-up button, errors in the bold system font of 12 points, the rest in the system font. It follows
// the log as lines arrive and keeps the view scrolled to the end. The window is made when it is first shown;
// until then only `entries()` follow the log.

#include "appkit/Responder.h"
#include "foundation/NotificationCenter.h"

#include <QString>
#include <vector>

namespace NS {
class PopUpButton;
class ScrollView;
class TextView;
class Window;
} // namespace NS

// The pop-up button's target: its action reaches the controller.
class FWILogWindowActions;

class FWILogWindowController {
public:
    struct Entry {
        QString line;  // with its final line break
        bool bold = false; // an error: bold system font of 12 points; else the system font of 12 points
    };

    FWILogWindowController();
    ~FWILogWindowController();
    FWILogWindowController(const FWILogWindowController&) = delete;
    FWILogWindowController& operator=(const FWILogWindowController&) = delete;

    // The pop-up's action: errors only when the chosen item's tag is not 0.
    void filterSelectionDidChange(int selectedTag);
    bool showsErrorsOnly() const { return m_showsErrorsOnly; }
    void setShowsErrorsOnly(bool on);

    const std::vector<Entry>& entries() const { return m_entries; }
    QString text() const;
    // The line the view was last scrolled to (the end), -1 when empty.
    qsizetype scrolledToEntry() const { return m_entries.empty() ? -1 : qsizetype(m_entries.size()) - 1; }
    bool isVisible() const;
    // Makes the window (once) and brings it forward.
    void showWindow();
    NS::Ref<NS::Window> window() const { return m_window; }
    NS::Ref<NS::PopUpButton> popUpButton() const { return m_popUpButton; }
    NS::Ref<NS::TextView> textView() const { return m_textView; }
    NS::Ref<NS::ScrollView> scrollView() const { return m_scrollView; }

    void updateLogView();

private:
    void loadWindow();
    // The text view holds the entries from `m_shownEntries` on once this has run.
    void updateTextView();

    NS::Ref<NS::Window> m_window;
    NS::Ref<NS::PopUpButton> m_popUpButton;
    NS::Ref<NS::ScrollView> m_scrollView;
    NS::Ref<NS::TextView> m_textView;
    NS::Ref<FWILogWindowActions> m_actions;
    size_t m_shownEntries = 0;
    std::vector<Entry> m_entries;
    qint64 m_logLinesProcessed = 0;
    bool m_showsErrorsOnly = false;
    NS::NotificationCenter::Token m_observer;
};
