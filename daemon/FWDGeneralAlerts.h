#pragma once
// Answering general alerts. An agent fetches the next request for its user (pendingAlertParameters) and
// replies with the request's identifier and the index of the button the user chose; the reply runs the
// request's follow-up and removes it. Result 0 is the button that accepts the follow-up.
//
// Codes and follow-ups (result 0 unless said otherwise):
//   1 main configuration failed its checksum: reload the main file named in the information, then the
//     answering user's configuration; answering it answers every queued code-3 request the same way;
//   2 main configuration unreadable (any result): repair the answering user's protected factory rules and
//     upload the kernel tables;
//   3 a user's configuration failed its checksum: reload that user's file named in the information;
//   4, 5, 6 rules became suggestions (at login, after a system update, after permissive mode): ask the
//     user's agent to open the configuration app on the suggested login rules;
//   7 the main configuration could not be saved (administrators only, one queued at a time): nothing.
// Any other code is logged and removed. An answer for a request no longer queued is ignored, so two agents
// answering one request run its follow-up once.
//
// A session sees and answers only requests for its own user or for any user; the request of code 1, whose
// follow-up replaces every user's rules, and that of code 7 only an administrator's session (others neither
// get them nor can answer them). Answers a session may not give are logged and change nothing. Main thread only.

#include "FWDClientNotification.h"

inline const QString FWDSuggestedLoginRulesURL = QStringLiteral("x-ferrowall-configuration:show-rules?filter=suggestedLogin");

enum FWDGeneralAlertCode : qint32 {
    FWDAlertSetupAssistantRuleEnded = 5,
    FWDAlertUntilLoginRulesConverted = 4,
    FWDAlertPermissiveModeEnded = 6,
};

// The session methods, for a session of `userID`.
NS::Ref<FWAlertParameters> FWDPendingAlertParameters(quint32 userID);
void FWDReplyToAlertWithIdentifier(quint32 userID, qint32 identifier, qint32 result);

void FWDPerformFollowUpOfAlert(const FWDClientNotificationRef& alert, qint32 result);
void FWDAnswerAlertsWithContextID(qint32 contextID, qint32 result);

// Raising: the request for `userID` (nullopt: any user) is queued; code 5 only when no equal request is.
void FWDRaiseGeneralAlert(qint32 contextID, const std::optional<QVariantMap>& info, std::optional<quint32> userID);
