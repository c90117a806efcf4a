#include "FWILogWindowController.h"

#include "FWILog.h"

FWILogWindowController::FWILogWindowController()
{
    m_observer = NS::NotificationCenter::defaultCenter().addObserver(FWILogDidChangeNotification, nullptr,
                                                                     [this](const NS::Notification&) { updateLogView(); });
    filterSelectionDidChange(0);
    updateLogView();
}

FWILogWindowController::~FWILogWindowController() { NS::NotificationCenter::defaultCenter().removeObserver(m_observer); }

void FWILogWindowController::filterSelectionDidChange(int selectedTag) { setShowsErrorsOnly(selectedTag != 0); }

void FWILogWindowController::setShowsErrorsOnly(bool on)
{
    if (on == m_showsErrorsOnly)
        return;
    m_showsErrorsOnly = on;
    m_logLinesProcessed = 0;
    m_entries.clear();
    updateLogView();
}

void FWILogWindowController::updateLogView()
{
    const QStringList lines = FWILogLines();
    for (qint64 i = m_logLinesProcessed; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const bool error = line.startsWith(QLatin1String("ERROR"));
        if (m_showsErrorsOnly && !error)
            continue;
        m_entries.push_back({line, error});
    }
    m_logLinesProcessed = lines.size();
}

QString FWILogWindowController::text() const
{
    QString all;
    for (const auto& e : m_entries)
        all += e.line;
    return all;
}
