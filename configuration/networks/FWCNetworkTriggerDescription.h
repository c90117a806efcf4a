#pragma once
// The texts under which the app describes a network trigger: the multi-line description of the network
// (labels right-aligned at a tab, values after it; the tab stands further right in German, whose labels are
// longer) and the postal address of its recorded location.

#include "FWCNetworkTrigger.h"

#include "foundation/AttributedString.h"

// 145 points when the app's first preferred localization is German, otherwise 140.
double FWCNetworkTriggerDescriptionTabPosition();

// Begins and ends with a line feed. Lines, each "\t<label>:\t <value>": the type (localized interface name
// and the interface), the Wi-Fi name when there is one, the VPN service or the router's MAC and addresses,
// the last join, and what joining does while the trigger switches profiles. A missing value reads "–".
NS::AttributedString FWCNetworkTriggerDetailedDescription(const FWCNetworkTrigger& trigger);

// The placemark's address lines joined by ", ", without a last line that only names the country and with
// the postal code taken out of the line that holds it (that line dropped when nothing else is left in it,
// such as a town written before the code); nil without a location, placemark or lines.
QString FWCNetworkTriggerLocalizedAddressString(const FWCNetworkTrigger& trigger);
