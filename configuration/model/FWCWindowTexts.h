#pragma once
// Strings of the windows whose controllers and commands live in several files: one definition of each
// window's strings table for all of them.

#include "QVLocalizedString.h"

#include <QString>

inline const QString FWCNetworksWindowTable = QStringLiteral("NetworksWindow");
// The table of the texts that describe rules ("Rule").
inline const QString FWCRuleTable = QStringLiteral("Rule");

// A string of the rules window's table ("RulesWindow").
inline QString FWCRulesWindowText(const QString& key) { return QVLocalizedStringFromTable(key, QStringLiteral("RulesWindow")); }
inline QString FWCRulesWindowText(const char* key) { return FWCRulesWindowText(QString::fromLatin1(key)); }
