#pragma once
// Decodes streams written by Archiver. The data may come from another process, so decoding is bounded:
// lengths and counts are checked against the remaining bytes, nesting and the number of object values
// (limits.maxObjects counts every object value, objects and property-list values alike) are limited,
// a value of another type than the one asked for raises, and a class the registry does not know (or, with an
// allow-list, a class outside it) raises. All errors raise NS::Exception (NSInvalidUnarchiveOperationException)
// so that initWithCoder implementations can catch them; the static entry points answer them as an error.
//
// An object is registered before its initWithCoder runs, so a back reference to it (a cycle) resolves to the
// same object. versionForClassName answers the version the encoding side wrote for a class (or a superclass)
// read so far, NotFound when the stream holds none.

#include "foundation/Coder.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/Object.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

namespace NS {

class Unarchiver : public Coder {
public:
    using Limits = DecodingLimits;

    explicit Unarchiver(const QByteArray& data, Limits limits = {});
    ~Unarchiver() override;

    // Restricts objects to these classes and their subclasses (the null marker is always allowed). Without
    // it, any class the registry knows may be decoded.
    void setAllowedClasses(const QList<const ClassInfo*>& classes) { m_allowed = classes; }

    // One object value from data (nil is a valid value: check *error). *error is cleared on success.
    static QVariant unarchiveObjectWithData(const QByteArray& data, QString* error = nullptr);
    static QVariant unarchivedObjectOfClasses(const QList<const ClassInfo*>& classes, const QByteArray& data,
                                              QString* error = nullptr);

    bool isAtEnd() const { return m_pos >= m_data.size(); }

    bool allowsKeyedCoding() const override { return false; }
    using Coder::decodeObject;
    using Coder::decodeInt32;
    using Coder::decodeInt64;
    using Coder::decodeDouble;
    qint8 decodeChar() override;
    qint32 decodeInt32() override;
    quint32 decodeUInt32() override;
    qint64 decodeInt64() override;
    quint64 decodeUInt64() override;
    double decodeDouble() override;
    QByteArray decodeData() override;
    QVariant decodeObject() override;
    qint64 versionForClassName(const QString& className) const override;

protected:
    // Reads what Archiver::encodeObjectReference wrote; answers the object (nil allowed).
    virtual ObjectRef decodeObjectReference();
    // The default layout of a new object (after its 'n' mark).
    ObjectRef decodeObjectInline();

    quint8 readByte();
    quint8 peekByte() const; // the next byte, not consumed
    QByteArray readRaw(qsizetype length);
    quint32 readUInt32();
    quint64 readUInt64();
    QString readString();
    QVariant readValue(); // an object value without its '@' tag
    void expectTag(char tag, const char* what);
    bool isAllowed(const ClassInfo& cls) const;
    [[noreturn]] void raiseMalformed(const QString& reason) const;

private:
    const ClassInfo* readClass(int chainDepth);

    QByteArray m_data;
    qsizetype m_pos = 0;
    Limits m_limits;
    std::optional<QList<const ClassInfo*>> m_allowed;
    std::vector<ObjectRef> m_objects;
    std::vector<const ClassInfo*> m_classes;
    QHash<QString, qint64> m_versions;
    int m_depth = 0;
    qsizetype m_values = 0;
};

} // namespace NS
