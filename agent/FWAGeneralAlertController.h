#pragma once
// The agent's modal general alerts, asked for by the daemon: configuration checksum error (code 1) and
// configuration read error (code 2). Critical style, the texts and buttons of the code, the last button
// answering Escape, the window on every space; while it runs the agent is active and isAlertRunning is set.

#include "foundation/Object.h"

namespace NS {
class Alert;
}

class FWAGeneralAlertController : public NS::Object {
    NS_OBJECT(FWAGeneralAlertController, NS::Object)
public:
    FWAGeneralAlertController() = default;

    // The alert of an internal error code; nil for codes it does not know.
    NS::Ref<NS::Alert> _alertForErrorCode(qint64 code) const;
    // The modal response (1000, 1001, 1002 ...), or -1 when there is no alert for the code.
    qint64 runAlertForErrorCode(qint64 code);

    // -1 leaves the alert at its own level.
    qint64 windowLevel() const { return m_windowLevel; }
    void setWindowLevel(qint64 level) { m_windowLevel = level; }
    bool isAlertRunning() const { return m_isAlertRunning; }

private:
    qint64 m_windowLevel = -1;
    bool m_isAlertRunning = false;
};
