#pragma once
// Reading the update feed and choosing the best entry.
//
// The feed is a property list (XML or binary) whose top level is an array of entry dictionaries; a single
// dictionary counts as an array of one, anything else is an error ("Received property list is not an
// array"). The best entry is the one that passes every filter (valid, supported installation mechanism, not
// a hidden pre-release, newer than the installed version, compatible unless SuppressAutoUpdate, not skipped
// by the user) and beats the others by QVSUUpdate::isBetterThanUpdate; each entry left out is logged.

#include "QVSUUpdate.h"

#include "foundation/Error.h"
#include "foundation/UserDefaults.h"

#include <QByteArray>
#include <QVariantList>
#include <optional>

// The entries, or nullopt and *error (Cocoa domain, code 259 for a wrong top-level type).
std::optional<QVariantList> QVSUParseFeed(const QByteArray& data, NS::Ref<NS::Error>* error);

struct QVSUSelectionOptions {
    bool runningInteractively = false;
    bool canSkipPreReleaseVersions = true;
};

// Whether a background check leaves this entry out because the user skipped its version.
bool QVSUShouldIgnoreUpdate(const QVSUUpdate& update, bool runningInteractively, const NS::UserDefaults& defaults);

NS::Ref<QVSUUpdate> QVSUSelectUpdateFromArray(const QVariantList& entries, const QVSUSelectionOptions& options,
                                              const NS::UserDefaults& defaults);
