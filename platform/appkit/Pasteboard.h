#pragma once
// Pasteboards: named stores of typed data (strings, data, property lists) with a change count. The general
// pasteboard is backed by the Qt clipboard (plain text and file URLs are exchanged with other programs;
// other types travel as "application/x-ferrowall-pasteboard-type;name=<type>" data); named pasteboards live in
// this process. Declaring types (or clearing) starts new contents and bumps the change count; a value can only
// be set for a declared type.

#include "foundation/Object.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QVariant>

class QMimeData;

namespace NS {

inline const QString PasteboardTypeString = QStringLiteral("public.utf8-plain-text");
inline const QString PasteboardTypeURL = QStringLiteral("public.url");
inline const QString PasteboardTypeFileURL = QStringLiteral("public.file-url");
inline const QString PasteboardTypePNG = QStringLiteral("public.png");
inline const QString PasteboardTypeTIFF = QStringLiteral("public.tiff");
// The older names; NSStringPboardType is the same as PasteboardTypeString.
inline const QString StringPboardType = QStringLiteral("NSStringPboardType");
inline const QString FilenamesPboardType = QStringLiteral("NSFilenamesPboardType");

inline const QString GeneralPboard = QStringLiteral("Apple CFPasteboard general");
inline const QString FindPboard = QStringLiteral("Apple CFPasteboard find");
inline const QString DragPboard = QStringLiteral("Apple CFPasteboard drag");

class Pasteboard final : public Object {
    NS_OBJECT(Pasteboard, Object)
public:
    explicit Pasteboard(const QString& name);
    static Ref<Pasteboard> generalPasteboard();
    static Ref<Pasteboard> pasteboardWithName(const QString& name); // the same object for the same name
    static Ref<Pasteboard> pasteboardWithUniqueName();

    QString name() const { return m_name; }
    long changeCount() const;
    // Starts new contents with `types`; answers the new change count. The owner is not used (no lazy data).
    long declareTypes(const QStringList& types, const ObjectRef& owner);
    long addTypes(const QStringList& types, const ObjectRef& owner);
    long clearContents(); // new, empty contents in which any type may be set
    QStringList types() const;
    QString availableTypeFromArray(const QStringList& types) const; // the first one present; empty: none

    bool setStringForType(const QString& string, const QString& type);
    bool setDataForType(const QByteArray& data, const QString& type);
    bool setPropertyListForType(const QVariant& plist, const QString& type); // false for a non-property-list
    QString stringForType(const QString& type) const;                      // null string when absent
    QByteArray dataForType(const QString& type) const;
    QVariant propertyListForType(const QString& type) const;                // invalid when absent
    // Plain strings of the general pasteboard read by other code paths (file names as a property list).
    void releaseGlobally() {}
    // The contents as data for other programs (clipboard, drag and drop): plain text and file URLs as
    // such, and every type under its own format. The caller owns the result.
    QMimeData* makeMimeData() const;
    // New contents (the change count goes up) from such data: our own formats, plain text, local files.
    void setContentsFromMimeData(const QMimeData& mime);

private:
    static QString canonicalType(const QString& type);
    bool canSet(const QString& type);
    bool setValueForType(const QVariant& value, const QString& type); // `type` canonical
    void pushToClipboard();
    void pullFromClipboard() const;
    QString m_name;
    long m_changeCount = 0;
    bool m_open = false; // cleared: every type may be set
    QStringList m_types;
    QMap<QString, QVariant> m_values;
    mutable long m_seenClipboardSerial = -1;
};

} // namespace NS
