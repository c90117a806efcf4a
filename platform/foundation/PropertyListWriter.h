#pragma once
// Internal to PropertyList: the binary ("bplist00") writer, and the date rule both forms share.
//
// The writer runs in time linear in the size of the tree: one walk lays the values out as a flat object table,
// storing each distinct leaf (string, number, date, data, UID, boolean) once by the hash of its encoded bytes;
// a second walk writes the objects, taking every offset as it goes, and the offset table after them.
// Reference and offset widths are the smallest that hold the object count and the last offset.

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace NS::PropertyListWriter {

// The binary form of plist, or empty data and *error when a value is no property-list value.
QByteArray writeBinary(const QVariant& plist, QString* error);

// The seconds a property list stores for value (an NS::Date); false and *error when the date lies outside
// what both forms can hold (see PropertyListReader.h for the distant dates).
bool writtenDate(const QVariant& value, double* seconds, QString* error);

} // namespace NS::PropertyListWriter
