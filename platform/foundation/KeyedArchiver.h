#pragma once
// The keyed archiver: writes an object graph in the platform's keyed-archive layout, stored as a binary
// property list:
//   {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {key: UID, ...}, "$objects": ["$null", ...]}
// Strings, numbers and data are stored inline in $objects (each distinct string once); arrays, dictionaries,
// dates and objects are dictionaries of their keys plus "$class", a UID of a class dictionary
// {"$classname": name, "$classes": [name, superclass names..., "NSObject"]} shared per class. An object
// encoded twice is stored once, so shared references and cycles survive. Sets (NS::Set) are laid out as the
// platform does: class "NSSet" with "NS.objects", an inline array of UIDs, like arrays. Range values (NS::Range)
// are class "NSValue" with "NS.special" 4 and the numbers "NS.rangeval.location" and "NS.rangeval.length" as
// UIDs of integer entries. Objects are stored under the name of their classForCoder() after
// replacementObjectForCoder().
//
// A conditional reference (encodeConditionalObject) is resolved when the archive is finished: it refers to
// the object when the object was encoded unconditionally anywhere in the archive, otherwise it is nil.
//
// A delegate hook sees every object before it is encoded and may answer another object or nil in its
// place (nil: the reference is stored as nil); it may be called on the thread that encodes.
//
// Encoding a value that cannot be archived (a QVariant of another type) raises
// NSInvalidArchiveOperationException; the static entry point answers it as an error.
//
// The archive is written as it is encoded: each entry of $objects goes into the binary property list the
// moment its last key is known (PropertyListWriter::StreamWriter), so the archiver holds the output and a few
// bytes per entry, never a tree of the whole graph's values. Only an object holding a conditional reference
// waits for the end (its reference is decided there).

#include "foundation/Coder.h"
#include "foundation/Object.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

namespace NS {

namespace PropertyListWriter {
class StreamWriter;
}

class KeyedArchiver : public Coder {
public:
    // Nesting of objects and collections beyond this raises (the decoder's default limit is the same).
    static constexpr int MaxEncodingDepth = 256;

    KeyedArchiver();
    ~KeyedArchiver() override;

    // The archive of root under the key "root"; empty data and *error set when encoding raised.
    static QByteArray archivedDataWithRootObject(const QVariant& root, QString* error = nullptr);

    // Values encoded directly on the archiver land in "$top". finishEncoding() answers the archive; after
    // it, further encoding raises.
    QByteArray finishEncoding();

    bool allowsKeyedCoding() const override { return true; }
    using WillEncodeObject = std::function<ObjectRef(const ObjectRef& object)>;
    void setWillEncodeObject(WillEncodeObject hook) { m_willEncode = std::move(hook); }

    using Coder::encodeObject;
    using Coder::encodeInt32;
    using Coder::encodeInt64;
    using Coder::encodeDouble;
    void encodeObject(const QVariant& value, const QString& key) override;
    void encodeConditionalObject(const QVariant& value, const QString& key) override;
    void encodeBool(bool value, const QString& key) override;
    void encodeInt32(qint32 value, const QString& key) override;
    void encodeInt64(qint64 value, const QString& key) override;
    void encodeDouble(double value, const QString& key) override;
    void encodeBytes(const QByteArray& value, const QString& key) override;

private:
    void setValue(const QString& key, const QVariant& value);
    quint64 encodeValue(const QVariant& value); // the UID of value in $objects
    quint64 encodeObjectValue(const ObjectRef& object);
    quint64 classUID(const QString& name, const QStringList& chain);
    quint64 appendEntry(const QVariant& entry);
    quint64 reserveEntry();                             // an entry whose keys are encoded next
    void setEntry(quint64 uid, const QVariantMap& dict); // its dictionary, once complete
    quint32 written(quint32 object);                    // raises when the writer failed
    quint64 encodeContainer(const QString& className, const std::function<void(QVariantMap&)>& fill);

    std::unique_ptr<PropertyListWriter::StreamWriter> m_writer;
    std::vector<quint32> m_entries; // per UID, the object written for it ($objects)
    QHash<qint64, QVariantMap> m_deferred; // entries with conditional references, written at the end
    QSet<qint64> m_conditionalOwners;
    QHash<const Object*, quint64> m_objectUIDs;
    std::vector<ObjectRef> m_keepAlive; // replacement objects must outlive their address in m_objectUIDs
    QHash<QString, quint64> m_stringUIDs;
    QHash<QString, quint64> m_classUIDs;
    std::vector<QVariantMap> m_stack; // the dictionaries being filled; front is "$top"
    std::vector<qint64> m_owners;     // the $objects entry of each dictionary on m_stack (-1: "$top")
    struct Conditional {
        qint64 owner;
        QString key;
        ObjectRef object; // held, so that its address cannot be reused by another object meanwhile
    };
    std::vector<Conditional> m_conditionals; // references to objects not (yet) encoded
    WillEncodeObject m_willEncode;
    bool m_finished = false;
};

} // namespace NS
