#pragma once
// The record of resources a program asked for by name and did not find: string keys without a text in the
// table they were looked up in, and images without a file. A missing resource is not an error at run time
// (the key or nothing is shown), but it is a fault of the build: the pictures script and the window tests
// read this record and fail on any entry.
//
// Thread-safe; kept for the life of the process. Each (kind, table, name) is recorded once.

#include <QString>
#include <QStringList>

namespace NS {

enum class MissingResourceKind { String, Image };

struct MissingResource {
    MissingResourceKind kind = MissingResourceKind::String;
    QString table; // the strings table (empty for the default table, "Localizable"); empty for images
    QString name;  // the key or the image name
    friend bool operator==(const MissingResource&, const MissingResource&) = default;
};

void recordMissingResource(const MissingResource& missing);
QList<MissingResource> missingResources();
// One line per entry, e.g. `string Inspector: SidebarDescription_AllRules`, `image NSFollowLinkFreestandingTemplate`.
QStringList missingResourceDescriptions();
void clearMissingResources();

} // namespace NS
