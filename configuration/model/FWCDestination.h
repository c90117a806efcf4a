#pragma once
// The remote side of a rule as the configuration app edits and shows it: an immutable wrapper around one
// shared FWRemoteEndpoint that sorts it into the app's destination types, turns typed or pasted text (host
// names, domains, IP addresses, ranges and networks) into endpoints, validates such text with localized
// errors (table "Validation") and phrases the destination for rule summaries (table "Rule").
//
// Endpoint types by destination type:
//   0 any            <- 0 and every value outside 1..12     -> any
//   1 domain         <- 3                                   -> domain names (with their subdomains)
//   2 hosts          <- 2                                   -> host names
//   3 IP addresses   <- 1                                   -> an address set
//   4 local network  <- 4, 5, 6      5 multicast <- 7, 8, 9      6 Bonjour <- 11
//   7 broadcast      <- 10           8 DNS servers <- 12
//
// Empty name lists become placeholders (FWCPlaceholderDomain, FWCPlaceholderHost), empty address text
// "0.0.0.0". Text that is parsed never raises: unusable tokens are dropped.

#include "FWRemoteEndpoint.h"

#include "foundation/Error.h"
#include "foundation/Object.h"

#include <QString>
#include <QStringList>

enum FWCDestinationType : qint64 {
    FWCDestinationTypeAny = 0,
    FWCDestinationTypeDomain = 1,
    FWCDestinationTypeHosts = 2,
    FWCDestinationTypeAddresses = 3,
    FWCDestinationTypeLocalNetwork = 4,
    FWCDestinationTypeMulticast = 5,
    FWCDestinationTypeBonjour = 6,
    FWCDestinationTypeBroadcast = 7,
    FWCDestinationTypeDNSServers = 8,
};

// A reserved example domain, and the host in it, that stand for "no name given yet".
inline const QString FWCPlaceholderDomain = QStringLiteral("example.com");
inline const QString FWCPlaceholderHost = QStringLiteral("www.example.com");

class FWCDestination : public NS::Object {
    NS_OBJECT(FWCDestination, NS::Object)
public:
    // The any destination.
    FWCDestination();
    explicit FWCDestination(NS::Ref<FWRemoteEndpoint> endpoint);

    static NS::Ref<FWCDestination> destinationWithRemoteEndpoint(const NS::Ref<FWRemoteEndpoint>& endpoint);
    // The endpoint of the table for the type. Type 3 parses the address text ("0.0.0.0" when empty); text
    // that does not parse gives the any destination.
    static NS::Ref<FWCDestination> _destinationWithType(qint64 type, const QStringList& names,
                                                        const QString& addressDisplayString);
    static NS::Ref<FWCDestination> destinationWithDomainNames(const QStringList& names);
    static NS::Ref<FWCDestination> destinationWithHostnames(const QStringList& names);
    static NS::Ref<FWCDestination> destinationWithAddressDisplayString(const QString& text);
    static NS::Ref<FWCDestination> destinationWithType(qint64 type);

    // A destination from a list of names and addresses: names only give a domain (includeSubdomains) or a
    // host destination; with addresses, the names are resolved and added to them. nil when nothing usable
    // is left, or when the addresses do not make an address set.
    static NS::Ref<FWCDestination> destinationWithString(const QString& text, bool includeSubdomains);
    // Validates typed text for a field of the suggested type (1 domain, 2 hosts, 3 addresses): nil and an
    // error of table "Validation" when it is not usable. An address typed into a name field gives an address
    // destination with the field's other names resolved.
    static NS::Ref<FWCDestination> destinationFromString(const QString& text, qint64 suggestedType,
                                                         NS::Ref<NS::Error>* error);

    NS::Ref<FWRemoteEndpoint> remoteEndpoint() const { return m_endpoint; }
    FWCDestinationType type() const;
    QStringList names() const; // sorted; empty for endpoints without names
    QString addressDisplayString() const;
    double numberOfAddresses() const;
    QString formattedNumberOfAddresses() const;
    bool isArgumentEditable() const; // types 1 to 3
    bool hasArgument() const;        // editable, or DNS servers
    QString argument() const;
    // The destination phrased after a prefix word ("from", "to", "of"); null for the any destination.
    QString localizedDescriptionWithPrefix(const QString& prefix, bool detailed) const;

    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;
    NS::ObjectRef copy() const override; // immutable: the same object
    QString description() const override;

private:
    NS::Ref<FWRemoteEndpoint> m_endpoint;
};

// "4.3 billion", "12 million", "512": at most one fraction digit once scaled; from 10^15 on
// "bazillions of" alone. Words from table "Rule".
QString FWCFormattedNumberOfAddresses(double number);

// Token tests of destination text.
bool FWCIsDecimalString(const QString& string);                   // only "0"-"9"; the empty string too
bool FWCIsDottedDecimal(const QString& string, int minimumParts); // min..4 decimal parts, each at most 255
bool FWCIsValidHostName(const QString& string);
bool FWCIsIPAddressToken(const QString& string);
// Splits text at white space, newlines and "," into host names and address tokens ("a - b", "a -b" and
// "a- b" are the one token "a-b"); what is neither is dropped.
void FWCSplitDestinationTokens(const QString& text, QStringList* names, QStringList* addresses);
