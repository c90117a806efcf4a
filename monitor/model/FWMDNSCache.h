#pragma once
// The peers of one data model: address nodes by IP address and name nodes by host name (indexes that do not
// own them; groups own their addresses, addresses their names), and the placeholder groups by type. Names
// arrive from the daemon (mask 0x1) and from reverse look-ups (mask 0x2); a name that already belongs to
// another group merges the two groups.

#include "FWMDuplicationContext.h"
#include "QVCollectionIndex.h"

#include "FWIPAddress.h"

#include "foundation/Object.h"

#include <QMap>
#include <QStringList>

class FWMDNSAddress;
class FWMDNSGroup;
class FWMDNSName;
class FWMDataModel;

inline const QString FWMPlaceholderAnonymousLocalhost = QStringLiteral("1 AnonymousLocalhost");
inline const QString FWMPlaceholderAnonymousLocalnet = QStringLiteral("2 AnonymousLocalnet");
inline const QString FWMPlaceholderAnonymousInternet = QStringLiteral("3 AnonymousInternet");
inline const QString FWMPlaceholderSummaryLocalhost = QStringLiteral("4 SummaryLocalhost");
inline const QString FWMPlaceholderSummaryLocalnet = QStringLiteral("5 SummaryLocalnet");
inline const QString FWMPlaceholderSummaryInternet = QStringLiteral("6 SummaryInternet");

class FWMDNSCache : public NS::Object, public FWMDuplicating {
    NS_OBJECT(FWMDNSCache, NS::Object)
public:
    FWMDNSCache();
    ~FWMDNSCache() override;

    FWMDataModel* dataModel() const { return m_dataModel; }
    void setDataModel(FWMDataModel* model) { m_dataModel = model; }

    // Without `didCreate` only looks up; with it, creates a missing node with a new group of its own.
    NS::Ref<FWMDNSAddress> lookupDNSAddressFromIPAddress(const NS::Ref<FWIPAddress>& address, bool* didCreate = nullptr);
    NS::Ref<FWMDNSName> lookupDNSNameFromString(const QString& name) const;
    void addNames(const QStringList& names, uint32_t lookupTypeMask, const NS::Ref<FWMDNSAddress>& address);
    NS::Ref<FWMDNSGroup> placeholderDNSGroupOfType(const QString& type);
    const QMap<QString, NS::Ref<FWMDNSGroup>>& placeholderDNSGroups() const { return m_placeholders; }

    // Address and name nodes only; any other object raises NSInternalInconsistencyException.
    void addObjectToCache(NS::Object* object);
    void removeObjectFromCache(NS::Object* object);

    int32_t addressCount() const { return m_addresses.count(); }
    int32_t nameCount() const { return m_names.count(); }

    // Empty indexes (the duplicated nodes enter them), the duplicate model and placeholder groups.
    void initWithPrototype(const NS::Object& prototype, FWMDuplicationContext& context) override;
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    FWMDataModel* m_dataModel = nullptr;
    QVCollectionIndex m_addresses;
    QVCollectionIndex m_names;
    QMap<QString, NS::Ref<FWMDNSGroup>> m_placeholders;
};
