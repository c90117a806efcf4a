#pragma once
// The sequential (non-keyed) coder: typed values in a fixed order, as the Distributed Objects link sends them.
// The stream is compact binary, every value preceded by a type tag so that a decoder reading a different type
// raises instead of misreading:
//   'c' int8, 'i' int32, 'I' uint32, 'q' int64, 'Q' uint64, 'd' double (little-endian), 'D' data (u32 length
//   + bytes), '@' object value.
// An object value is nil, the null marker, a property-list value (string, number, data, date, array,
// dictionary) or an NS::Object. An object is written once per stream: its class (name, class version and
// superclass chain, once per class per stream), then whatever its encodeWithCoder writes, then an end mark; a
// second encoding of the same object writes a back reference, so shared references and cycles survive.
// A set (NS::Set) is written as an object of class "NSSet" but, like the collections, always by copy (its
// elements follow the usual rules); the Unarchiver allows it whatever its allow-list says.
//
// Subclasses (the port coder) hook object references: encodeObjectReference() writes what follows an object
// tag, Unarchiver::decodeObjectReference() reads it back; the protected primitives write the stream.

#include "foundation/Coder.h"
#include "foundation/Object.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <vector>

namespace NS {

class Archiver : public Coder {
public:
    static constexpr int MaxEncodingDepth = 256; // nesting of objects and collections

    Archiver();
    ~Archiver() override;

    // The stream of one object value; empty data and *error set when encoding raised.
    static QByteArray archivedDataWithRootObject(const QVariant& root, QString* error = nullptr);

    QByteArray archiverData() const { return m_data; }

    bool allowsKeyedCoding() const override { return false; }
    using Coder::encodeObject;
    using Coder::encodeInt32;
    using Coder::encodeInt64;
    using Coder::encodeDouble;
    void encodeChar(qint8 value) override;
    void encodeInt32(qint32 value) override;
    void encodeUInt32(quint32 value) override;
    void encodeInt64(qint64 value) override;
    void encodeUInt64(quint64 value) override;
    void encodeDouble(double value) override;
    void encodeData(const QByteArray& value) override;
    void encodeObject(const QVariant& value) override;

protected:
    // Writes an object after its object-value kind: by default a back reference when the object (after
    // replacementObjectForCoder) was written before, else its class, its encoding and an end mark.
    virtual void encodeObjectReference(const ObjectRef& object);
    // The default layout of a new object, for subclasses that write some objects differently.
    void encodeObjectInline(const ObjectRef& object);

    void writeByte(quint8 value);
    void writeRaw(const void* bytes, qsizetype length);
    void writeUInt32(quint32 value);
    void writeUInt64(quint64 value);
    void writeString(const QString& value); // u32 length + UTF-8
    void writeValue(const QVariant& value); // an object value without its '@' tag

private:
    void writeClass(const ClassInfo* cls);

    QByteArray m_data;
    QHash<const Object*, quint32> m_objectIndexes;
    std::vector<ObjectRef> m_keepAlive; // objects must outlive their address in m_objectIndexes
    quint32 m_nextObject = 0;
    QHash<QString, quint32> m_classIndexes;
    int m_depth = 0;
};

} // namespace NS
