#pragma once
// The log window's contents: the installer log with all lines or errors only (lines beginning with
// "ERROR"), errors in the bold system font. It follows the log as lines arrive and keeps the view scrolled
// to the end. A view layer draws `entries()`.

#include "foundation/NotificationCenter.h"

#include <QString>
#include <vector>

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
    bool isVisible() const { return m_visible; }
    void showWindow() { m_visible = true; }

    void updateLogView();

private:
    std::vector<Entry> m_entries;
    qint64 m_logLinesProcessed = 0;
    bool m_showsErrorsOnly = false;
    bool m_visible = false;
    NS::NotificationCenter::Token m_observer;
};
