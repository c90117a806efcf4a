#pragma once
// The keyed unarchiver: decodes archives written by KeyedArchiver (and the platform's keyed archives of the
// same layout). Archives are untrusted files, so decoding is bounded and checked:
// - objects are made only of allowed classes (the listed ones and their subclasses); the property-list value
//   classes (strings, numbers, data, dates, arrays, dictionaries), sets (NSSet and NSMutableSet entries,
//   decoded as NS::Set), range values (NSValue entries of the range form, decoded as NS::Range) and the null
//   marker are always allowed; data is read from "NS.bytes" or, as the platform writes mutable data, "NS.data";
// - a class the registry does not know is offered to the cannotDecodeObjectOfClassName handler, which may
//   answer a substitute class (still subject to the allow-list); otherwise decoding raises;
// - total size, number of objects and nesting depth are limited;
// - every value is type-checked: a string where an int is expected, a UID out of range or a malformed class
//   entry raise NSInvalidUnarchiveOperationException (NSRangeException for an int32 that does not fit).
// Inside decoding, errors raise NS::Exception so that initWithCoder implementations can catch them; the static
// entry point catches everything and answers an error.
//
// An object is registered as decoded before its initWithCoder runs, so a cycle back to it resolves to the
// same (not yet fully initialised) object. initWithCoder answering false makes the object nil;
// awakeAfterUsingCoder may replace it.

#include "foundation/Coder.h"
#include "foundation/Object.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace NS {

namespace PropertyListReader {
class BinaryParts;
}

// Bounds for decoding untrusted data (both unarchivers).
struct DecodingLimits {
    qsizetype maxTotalSize = 64 * 1024 * 1024; // bytes of archive data
    qsizetype maxObjects = 1'000'000;         // entries in $objects; object values in a sequential stream
    int maxDepth = 256;                       // nesting of objects and collections
    qint64 maxPropertyListValues = 4'000'000; // values of the keyed archive's property list, shared ones expanded
};

class KeyedUnarchiver : public Coder {
public:
    using Limits = DecodingLimits;
    // Answers a class to decode instead of an unknown one, or nullptr to fail.
    using ClassSubstitution = std::function<const ClassInfo*(const QString& className, const QStringList& classNames)>;

    // A data that is no keyed archive leaves the unarchiver invalid (error() tells why); decoding from an
    // invalid unarchiver raises.
    KeyedUnarchiver(const QByteArray& data, QList<const ClassInfo*> allowedClasses = {}, Limits limits = {});
    ~KeyedUnarchiver() override;

    bool isValid() const { return m_valid; }
    QString error() const { return m_error; }
    void setCannotDecodeObjectOfClassName(ClassSubstitution handler) { m_substitution = std::move(handler); }

    // The object under "root"; nil and *error set when the data is no archive, decoding raised, or there is
    // no root object.
    static QVariant unarchivedObjectOfClasses(const QList<const ClassInfo*>& classes, const QByteArray& data,
                                              QString* error = nullptr, Limits limits = {},
                                              ClassSubstitution substitution = {});
    // The root as an object of class T (or a subclass); nil and *error set otherwise.
    template <class T>
    static Ref<T> unarchivedObjectOfClass(const QByteArray& data, QString* error = nullptr, Limits limits = {})
    {
        QString why;
        QVariant v = unarchivedObjectOfClasses({&T::classInfo()}, data, &why, limits);
        Ref<T> object = unwrap<T>(v);
        if (!object && error)
            *error = why.isEmpty() ? QStringLiteral("the root object is not of class %1").arg(T::classInfo().name) : why;
        return object;
    }

    bool allowsKeyedCoding() const override { return true; }
    using Coder::decodeObject;
    using Coder::decodeInt32;
    using Coder::decodeInt64;
    using Coder::decodeDouble;
    bool containsValueForKey(const QString& key) const override;
    QVariant decodeObject(const QString& key) override;
    bool decodeBool(const QString& key) override;
    qint32 decodeInt32(const QString& key) override;
    qint64 decodeInt64(const QString& key) override;
    double decodeDouble(const QString& key) override;
    QByteArray decodeBytes(const QString& key) override;

private:
    struct ClassEntry {
        QString name;
        QStringList classNames;
    };
    const QVariantMap& current() const;
    QVariant valueForKey(const QString& key) const;
    QVariant decodeUID(quint64 uid, const QString& key);
    QVariant decodeEntry(quint64 uid, const QVariantMap& dict, const QString& key);
    QVariant decodeInstance(quint64 uid, const ClassEntry& cls, const QVariantMap& dict, const QString& key);
    const ClassEntry& classEntry(const QVariant& classRef);
    QVariantList uidList(const QVariantMap& dict, const QString& name, const QString& className) const;
    bool isAllowed(const ClassInfo& cls) const;
    [[noreturn]] void raiseMalformed(const QString& reason) const;

    QList<const ClassInfo*> m_allowed;
    Limits m_limits;
    ClassSubstitution m_substitution;
    bool m_valid = false;
    QString m_error;
    QVariant entry(quint64 uid) const; // the archive's object `uid` as its property-list value

    QVariantMap m_top;
    // The archive's objects: from a binary list one at a time as they are decoded (the list is never held
    // converted whole), from XML converted.
    QVariantList m_objects;
    std::unique_ptr<PropertyListReader::BinaryParts> m_parts;
    std::vector<quint64> m_objectReferences; // with m_parts: each object's reference in the list
    qsizetype m_objectCount = 0;
    std::vector<std::optional<QVariant>> m_decoded; // per UID, once decoded (objects: once made)
    std::vector<bool> m_inProgress;                 // collections being decoded
    std::vector<std::optional<ClassEntry>> m_classes;
    std::vector<const QVariantMap*> m_stack;        // the dictionaries being read; empty means "$top"
    qsizetype m_instances = 0;
    int m_depth = 0;
};

} // namespace NS
