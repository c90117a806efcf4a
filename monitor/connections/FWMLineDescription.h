#pragma once
// The text of one list line as it is copied to the clipboard: the application's header (name, bundle or
// executable, the via-program, total traffic) when the line starts a new application, then one line per
// connection it stands for (direction, peer, port, protocol, bytes). Other users' connections show only
// their direction and user while the model respects other users' privacy.

#include <QString>

class FWMProcessGroup;
class FWMSummaryConnection;

QString FWMLineDescription(const FWMSummaryConnection& summary, const FWMProcessGroup* previousGroup);
