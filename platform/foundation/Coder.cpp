#include "foundation/Coder.h"
#include "foundation/Exception.h"

#include <limits>

namespace NS {

Coder::~Coder() = default;

void Coder::raiseUnsupported(const char* selector) const
{
    Exception::raise(InvalidArgumentException,
                     QStringLiteral("-[%1 %2]: this coder does not support this operation")
                         .arg(allowsKeyedCoding() ? QStringLiteral("NSKeyedCoder") : QStringLiteral("NSCoder"),
                              QString::fromLatin1(selector)));
}

void Coder::raiseWrongClass(const QString& key, const QString& expected, const QVariant& found) const
{
    ObjectRef object = unwrapObject(found);
    QString foundName = object ? object->className() : QString::fromLatin1(found.typeName());
    Exception::raise(InvalidUnarchiveOperationException,
                     QStringLiteral("value for key '%1' was of unexpected class '%2' (expected '%3')")
                         .arg(key, foundName, expected));
}

void Coder::encodeObject(const QVariant&, const QString&) { raiseUnsupported("encodeObject:forKey:"); }
void Coder::encodeConditionalObject(const QVariant&, const QString&) { raiseUnsupported("encodeConditionalObject:forKey:"); }
void Coder::encodeBool(bool, const QString&) { raiseUnsupported("encodeBool:forKey:"); }
void Coder::encodeInt32(qint32, const QString&) { raiseUnsupported("encodeInt32:forKey:"); }
void Coder::encodeInt64(qint64, const QString&) { raiseUnsupported("encodeInt64:forKey:"); }
void Coder::encodeDouble(double, const QString&) { raiseUnsupported("encodeDouble:forKey:"); }
void Coder::encodeBytes(const QByteArray&, const QString&) { raiseUnsupported("encodeBytes:length:forKey:"); }
bool Coder::containsValueForKey(const QString&) const { raiseUnsupported("containsValueForKey:"); }
QVariant Coder::decodeObject(const QString&) { raiseUnsupported("decodeObjectForKey:"); }
bool Coder::decodeBool(const QString&) { raiseUnsupported("decodeBoolForKey:"); }
qint32 Coder::decodeInt32(const QString&) { raiseUnsupported("decodeInt32ForKey:"); }
qint64 Coder::decodeInt64(const QString&) { raiseUnsupported("decodeInt64ForKey:"); }
double Coder::decodeDouble(const QString&) { raiseUnsupported("decodeDoubleForKey:"); }
QByteArray Coder::decodeBytes(const QString&) { raiseUnsupported("decodeBytesForKey:returnedLength:"); }

void Coder::encodeChar(qint8) { raiseUnsupported("encodeValueOfObjCType:\"c\""); }
void Coder::encodeInt32(qint32) { raiseUnsupported("encodeValueOfObjCType:\"i\""); }
void Coder::encodeUInt32(quint32) { raiseUnsupported("encodeValueOfObjCType:\"I\""); }
void Coder::encodeInt64(qint64) { raiseUnsupported("encodeValueOfObjCType:\"q\""); }
void Coder::encodeUInt64(quint64) { raiseUnsupported("encodeValueOfObjCType:\"Q\""); }
void Coder::encodeDouble(double) { raiseUnsupported("encodeValueOfObjCType:\"d\""); }
void Coder::encodeData(const QByteArray&) { raiseUnsupported("encodeDataObject:"); }
void Coder::encodeObject(const QVariant&) { raiseUnsupported("encodeObject:"); }
qint8 Coder::decodeChar() { raiseUnsupported("decodeValueOfObjCType:\"c\""); }
qint32 Coder::decodeInt32() { raiseUnsupported("decodeValueOfObjCType:\"i\""); }
quint32 Coder::decodeUInt32() { raiseUnsupported("decodeValueOfObjCType:\"I\""); }
qint64 Coder::decodeInt64() { raiseUnsupported("decodeValueOfObjCType:\"q\""); }
quint64 Coder::decodeUInt64() { raiseUnsupported("decodeValueOfObjCType:\"Q\""); }
double Coder::decodeDouble() { raiseUnsupported("decodeValueOfObjCType:\"d\""); }
QByteArray Coder::decodeData() { raiseUnsupported("decodeDataObject"); }
QVariant Coder::decodeObject() { raiseUnsupported("decodeObject"); }

qint64 Coder::versionForClassName(const QString&) const { return std::numeric_limits<qint64>::max(); }

} // namespace NS
