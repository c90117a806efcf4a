#pragma once
// The connection alert's answer: allow, deny or cancel (offered only once the requesting process has ended),
// the chosen lifetime option (for cancel always the once option), the scope of the rule and who answered.
// The alert dispatcher turns it into a verdict and, unless the once option was chosen, a rule.

#include "FWARuleLifetimeOption.h"

enum FWAConnectionAlertAction : qint64 {
    FWAConnectionAlertActionDeny = 0,
    FWAConnectionAlertActionAllow = 1,
    FWAConnectionAlertActionCancel = 2,
};

enum FWAConnectionAlertRestriction : qint64 {
    FWAConnectionAlertRestrictionAny = 0,
    FWAConnectionAlertRestrictionPort = 1,
    FWAConnectionAlertRestrictionHost = 2,
    FWAConnectionAlertRestrictionHostAndPort = 3,
};

enum FWAConnectionAlertReplyType : qint64 {
    FWAConnectionAlertReplyTypeUser = 0,
    FWAConnectionAlertReplyTypeAutoConfirmTimeout = 1,
    FWAConnectionAlertReplyTypeFullScreenAutoConfirm = 2,
};

class FWAConnectionAlertReply : public NS::Object {
    NS_OBJECT(FWAConnectionAlertReply, NS::Object)
public:
    FWAConnectionAlertReply() = default;
    FWAConnectionAlertReply(qint64 action, FWARuleLifetimeOptionRef lifetimeOption, qint64 restriction,
                            qint64 replyType)
        : m_action(action), m_lifetimeOption(std::move(lifetimeOption)), m_restriction(restriction),
          m_replyType(replyType)
    {
    }
    static NS::Ref<FWAConnectionAlertReply> initWithAction(qint64 action, const FWARuleLifetimeOptionRef& option,
                                                           qint64 restriction, qint64 replyType)
    {
        return NS::make<FWAConnectionAlertReply>(action, option, restriction, replyType);
    }

    qint64 action() const { return m_action; }
    FWARuleLifetimeOptionRef lifetimeOption() const { return m_lifetimeOption; }
    qint64 restriction() const { return m_restriction; }
    qint64 replyType() const { return m_replyType; }

private:
    qint64 m_action = FWAConnectionAlertActionDeny;
    FWARuleLifetimeOptionRef m_lifetimeOption;
    qint64 m_restriction = FWAConnectionAlertRestrictionAny;
    qint64 m_replyType = FWAConnectionAlertReplyTypeUser;
};

using FWAConnectionAlertReplyRef = NS::Ref<FWAConnectionAlertReply>;
