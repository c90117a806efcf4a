#pragma once
// One firewall rule: which process (optionally through which parent process, optionally which module inside
// it), in which direction, to which remote endpoint, on which ports and protocol, with which verdict, for
// how long, where it came from, and in which profile.
//
// comparePriority() is the order of precedence: sorted ascending, rules run from the weakest to the
// strongest, and a rule that sorts later takes precedence over those before it. The comparison is not a
// strict weak ordering (some origins skip the profile step; a rule without an endpoint does not compare
// symmetrically), so rules are only ever sorted with a stable merge sort: sortRulesByPriority().

#include "FWModelObject.h"
#include "FWRemoteEndpoint.h"

#include "foundation/Date.h"
#include "foundation/Range.h"

#include <QList>
#include <optional>
#include <vector>

using FWRemoteEndpointRef = NS::Ref<FWRemoteEndpoint>;

enum FWRuleDirection : qint32 {
    FWRuleDirectionIncoming = 0,
    FWRuleDirectionOutgoing = 1,
};

enum FWRuleLifetime : quint8 {
    FWRuleLifetimePermanent = 0,
    FWRuleLifetimeUntilQuit = 1,
    FWRuleLifetimeUntilExpiryDate = 2,
    FWRuleLifetimeUntilLogin = 3,
    FWRuleLifetimeUntilLogout = 4,
    FWRuleLifetimeUntilRestart = 5,
};

enum FWRuleFilterAction : quint8 {
    FWRuleFilterActionNone = 0,
    FWRuleFilterActionAllow = 1,
    FWRuleFilterActionDeny = 2,
    FWRuleFilterActionAsk = 3,
};

enum FWRuleMonitorAction : quint8 {
    FWRuleMonitorActionNone = 0,
    FWRuleMonitorActionHide = 1,
    FWRuleMonitorActionNotify = 2,
};

enum FWRuleLogging : quint8 {
    FWRuleLoggingDefault = 0,
    FWRuleLoggingOn = 1,
    FWRuleLoggingOff = 2,
};

// Values 7 (automatic answer for a full-screen application or screen saver), 11 (expired temporary rule
// kept as a suggestion) and 13 (hidden rules of the daemon's hidden profile) have no name.
enum FWRuleOrigin : quint8 {
    FWRuleOriginUnknown = 0,
    FWRuleOriginFW2Import = 1,
    FWRuleOriginFactory = 2,
    FWRuleOriginAlert = 3,
    FWRuleOriginFWC = 4,
    FWRuleOriginFWM = 5,
    FWRuleOriginAutomaticAlert = 6,
    FWRuleOriginAutomaticLogin = 8,
    FWRuleOriginAutomaticSilentMode = 9,
    FWRuleOriginAutomaticIncoming = 10,
    FWRuleOriginInsightDesk = 12,
    FWRuleOrigin_PermissiveMode = 14,
    FWRuleOrigin_OSUpdate = 15,
};

class FWRule;
using FWRuleRef = NS::Ref<FWRule>;

class FWRule : public FWModelObject {
    NS_OBJECT(FWRule, FWModelObject)
public:
    static constexpr qint32 FormatVersion = 300;
    static constexpr quint64 AllPortsLength = 65536;

    // init: the any-endpoint, outgoing.
    FWRule();
    // Designated: owner = the calling process's real user id, all ports, created now, everything else zero
    // or nil.
    FWRule(FWRemoteEndpointRef remoteEndpoint, qint32 direction);
    static FWRuleRef initWithRemoteEndpoint(const FWRemoteEndpointRef& remoteEndpoint, qint32 direction);
    static FWRuleRef ruleWithRemoteEndpoint(const FWRemoteEndpointRef& remoteEndpoint, qint32 direction);
    // The rule for a connecting process (no endpoint yet; the caller sets it). A Java bundle path moves the
    // process path into moduleName; a via path under /tmp/ or /private/tmp/ is dropped and the owner decided
    // by the parent's user id. Login users (201, 500 and above) own the rule when they are the session's
    // user; another login user's rule applies to all users; system accounts give owner 0.
    static FWRuleRef initWithProcessPath(const QString& processPath, const QString& viaProcessPath,
                                         const QString& javaBundlePath, quint32 procUID, quint32 parentProcUID,
                                         quint32 sessionUID);

    // --- Fields ------------------------------------------------------------------------------------------
    std::optional<quint32> userID() const override; // nil: all users; 0: the system
    void setUserID(std::optional<quint32> userID) override;
    QString processPath() const;
    void setProcessPath(const QString& processPath);
    QString viaProcessPath() const;
    void setViaProcessPath(const QString& viaProcessPath);
    QString moduleName() const;
    void setModuleName(const QString& moduleName);
    QString customName() const;
    void setCustomName(const QString& customName);
    FWRemoteEndpointRef remoteEndpoint() const;
    void setRemoteEndpoint(const FWRemoteEndpointRef& remoteEndpoint);
    NS::Range portRange() const; // location = first port, length = number of ports; {0, 65536} = all
    void setPortRange(NS::Range portRange);
    quint32 protocol() const { return m_protocol; } // 0: any
    void setProtocol(quint32 protocol);
    FWRuleLifetime lifetime() const { return FWRuleLifetime(m_lifetime); }
    void setLifetime(FWRuleLifetime lifetime);
    std::optional<NS::Date> expiryDate() const;
    void setExpiryDate(const std::optional<NS::Date>& expiryDate);
    FWRuleOrigin origin() const { return FWRuleOrigin(m_origin); }
    void setOrigin(FWRuleOrigin origin);
    FWRuleFilterAction action() const { return FWRuleFilterAction(m_action); }
    void setAction(FWRuleFilterAction action);
    FWRuleMonitorAction monitor() const { return FWRuleMonitorAction(m_monitor); }
    void setMonitor(FWRuleMonitorAction monitor);
    QString customHelpText() const;
    void setCustomHelpText(const QString& customHelpText);
    QString factoryHelpText() const;
    void setFactoryHelpText(const QString& factoryHelpText);
    NS::Date creationDate() const;
    // The date setters raise NSInvalidArgumentException for an invalid date (Date::isValid).
    void setCreationDate(const NS::Date& creationDate); // also sets the modification date
    NS::Date modificationDate() const;
    void setModificationDate(const NS::Date& modificationDate);
    FWModelObjectIdentifierRef profileModelObjectID() const; // nil: a global rule
    void setProfileModelObjectID(const FWModelObjectIdentifierRef& profileModelObjectID);
    qint32 direction() const { return m_direction; }
    void setDirection(qint32 direction);
    qint32 flags() const { return m_flags; }
    void setFlags(qint32 flags);
    quint32 factoryID() const { return m_factoryID; }
    void setFactoryID(quint32 factoryID);

    // The flag bits, each read and set on its own.
    bool isProtected() const { return m_flags & ProtectedFlag; }
    void setProtected(bool on) { setFlag(ProtectedFlag, on); }
    bool isApproved() const { return m_flags & ApprovedFlag; }
    void setApproved(bool on) { setFlag(ApprovedFlag, on); }
    bool isHidden() const { return m_flags & HiddenFlag; }
    void setHidden(bool on) { setFlag(HiddenFlag, on); }
    bool isDisabled() const { return m_flags & DisabledFlag; }
    void setDisabled(bool on) { setFlag(DisabledFlag, on); }
    bool isInformational() const { return m_flags & InformationalFlag; }
    void setInformational(bool on) { setFlag(InformationalFlag, on); }
    bool isDeleted() const { return m_flags & DeletedFlag; }
    void setDeleted(bool on) { setFlag(DeletedFlag, on); }

    // The per-rule logging setting: it has no accessors of its own in the model's interface and travels
    // with coding, copying, equality and description. These give tests and the daemon access to it.
    FWRuleLogging logging() const { return FWRuleLogging(m_logging); }
    void setLogging(FWRuleLogging logging) { m_logging = logging; }

    // --- Derived values ----------------------------------------------------------------------------------
    bool matchesAllApps() const; // no process, via process or module
    // 0 for origins other than 6-15; else 5, 4, 1, 3, 2, 6, 0, 0, 0, 1 for origins 6 to 15.
    qint32 suggestionType() const;
    // 1 (process, via and module) to 5 (none of them): how specific the process part is.
    qint32 _taskPriority() const;
    // The filter name of a suggestion type ("suggestedLogin", ...), null for 0 and unknown types.
    static QString suggestionFilterName(qint32 suggestionType);

    // --- Comparison and copying --------------------------------------------------------------------------
    bool isEqual(const NS::Object* other) const override;
    // Identifiers, flags, direction, ports, protocol, lifetime, origin, action, monitor, logging, profile,
    // expiry date, the three process fields, endpoint, both help texts, both dates and factory id must
    // agree; userID and customName do not count.
    bool isEqualToRule(const FWRule* other) const;
    NS::ObjectRef copy() const override;
    // The order of precedence: -1 when the receiver sorts before other (is weaker), +1 after, 0 same rank.
    int comparePriority(const FWRule* other) const;
    QString description() const override;

    // Sorts ascending by comparePriority (weakest first) with a stable merge sort, which stays well-defined
    // for this comparison although it is not a strict weak ordering.
    static void sortRulesByPriority(std::vector<FWRuleRef>& rules);
    static void sortRulesByPriority(QList<FWRuleRef>& rules);
    // The same, and for each rule whether comparePriority() ranks it above the rule before it (false for the
    // first), from the values the sort compared.
    static void sortRulesByPriority(QList<FWRuleRef>& rules, std::vector<bool>* ranksAbovePrevious);

    // The fields the order of precedence reads, taken at once. A caller that compares one rule many times
    // (a sort) reads its view once and compares views.
    struct PriorityView {
        qint32 direction;
        bool inProfile;
        quint8 origin;
        qint32 userScope; // 0 one user, 1 the system, 2 all users
        std::optional<FWRemoteEndpoint::SpecificityKey> endpoint;
        quint64 portLength;
        quint32 protocol;
        qint32 taskPriority;
        quint8 action;
    };
    PriorityView priorityView() const;
    // comparePriority() of the two rules the views were read from.
    static int comparePriorityViews(const PriorityView& a, const PriorityView& b);

    // Format version 300. Keyed (files): "version", the owner, the strings and the endpoint as objects, the
    // port range as "portRangeLocation"/"portRangeLength" (read also from "portRange" or "portRangeStart"),
    // the expiry as "expiryDateInterval" only when set, the dates as intervals since the reference date.
    // Sequential (the daemon link): the same fields in the same order, the expiry interval always present
    // (0 for none). Stored values are kept as stored: the one-byte fields keep the low 8 bits of the integer
    // read, ports are read as signed 32-bit numbers. Dates that are not finite or out of range, and values of
    // the wrong type, are refused: the rule decodes as nil.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    enum : qint32 {
        ProtectedFlag = 0x1,
        ApprovedFlag = 0x2,
        HiddenFlag = 0x4,
        DisabledFlag = 0x8,
        InformationalFlag = 0x10,
        DeletedFlag = 0x20,
    };
    void setFlag(qint32 bit, bool on);
    template <class T> T locked(const T& field) const
    {
        std::lock_guard guard(m_propertyLock);
        return field;
    }
    template <class T, class U> void setLocked(const char* key, T& field, const U& value)
    {
        changeValue(QString::fromLatin1(key), [&] {
            std::lock_guard guard(m_propertyLock);
            field = value;
        });
    }
    void encodeFields(NS::Coder& coder) const;
    void decodeFields(NS::Coder& coder);

    std::optional<quint32> m_userID;
    QString m_processPath;
    QString m_viaProcessPath;
    QString m_moduleName;
    QString m_customName;
    FWRemoteEndpointRef m_remoteEndpoint;
    NS::Range m_portRange{0, AllPortsLength};
    quint32 m_protocol = 0;
    quint8 m_lifetime = FWRuleLifetimePermanent;
    std::optional<NS::Date> m_expiryDate;
    quint8 m_origin = FWRuleOriginUnknown;
    quint8 m_action = FWRuleFilterActionNone;
    quint8 m_monitor = FWRuleMonitorActionNone;
    quint8 m_logging = FWRuleLoggingDefault;
    QString m_customHelpText;
    QString m_factoryHelpText;
    NS::Date m_creationDate;
    NS::Date m_modificationDate;
    FWModelObjectIdentifierRef m_profileModelObjectID;
    qint32 m_direction = FWRuleDirectionOutgoing;
    qint32 m_flags = 0;
    quint32 m_factoryID = 0;
};
