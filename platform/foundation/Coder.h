#pragma once
// The coder interface that objects encode themselves to and decode themselves from. Two families implement
// it: keyed coders (archives for files: values by key) and sequential coders (the Distributed Objects link:
// typed values in a fixed order, each object with its class name and class version).
//
// Object values are QVariants: strings, data, numbers, booleans, dates, arrays, dictionaries, null and
// NS::Object references. A decoder raises NS::Exception on malformed input; the calls a coder family does
// not support raise NSInvalidArgumentException.

#include "foundation/Object.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace NS {

class Coder {
public:
    virtual ~Coder();

    virtual bool allowsKeyedCoding() const = 0;

    // --- Keyed coding ------------------------------------------------------------------------------------
    virtual void encodeObject(const QVariant& value, const QString& key);
    // A reference that is stored only when the object is in the archive anyway (encoded unconditionally
    // somewhere); otherwise the key reads as nil. For back references that must not pull an owner in.
    virtual void encodeConditionalObject(const QVariant& value, const QString& key);
    virtual void encodeBool(bool value, const QString& key);
    virtual void encodeInt32(qint32 value, const QString& key);
    virtual void encodeInt64(qint64 value, const QString& key);
    virtual void encodeDouble(double value, const QString& key);
    virtual void encodeBytes(const QByteArray& value, const QString& key);

    virtual bool containsValueForKey(const QString& key) const;
    // Missing keys read as nil, false, 0 or empty data.
    virtual QVariant decodeObject(const QString& key);
    virtual bool decodeBool(const QString& key);
    virtual qint32 decodeInt32(const QString& key);
    virtual qint64 decodeInt64(const QString& key);
    virtual double decodeDouble(const QString& key);
    virtual QByteArray decodeBytes(const QString& key);

    // An object of class T (or a subclass) under key; nil when missing. Anything else under the key raises
    // NSInvalidUnarchiveOperationException.
    template <class T> Ref<T> decodeObjectOfClass(const QString& key)
    {
        QVariant v = decodeObject(key);
        if (!v.isValid())
            return {};
        Ref<T> object = unwrap<T>(v);
        if (!object)
            raiseWrongClass(key, T::classInfo().name, v);
        return object;
    }

    // --- Sequential coding -------------------------------------------------------------------------------
    virtual void encodeChar(qint8 value);
    virtual void encodeInt32(qint32 value);
    virtual void encodeUInt32(quint32 value);
    virtual void encodeInt64(qint64 value);
    virtual void encodeUInt64(quint64 value);
    virtual void encodeDouble(double value);
    virtual void encodeData(const QByteArray& value);
    virtual void encodeObject(const QVariant& value);

    virtual qint8 decodeChar();
    virtual qint32 decodeInt32();
    virtual quint32 decodeUInt32();
    virtual qint64 decodeInt64();
    virtual quint64 decodeUInt64();
    virtual double decodeDouble();
    virtual QByteArray decodeData();
    virtual QVariant decodeObject();

    // The class version that the encoding side wrote for a class, NotFound when the stream holds none.
    virtual qint64 versionForClassName(const QString& className) const;

    // --- Distributed Objects port coders -----------------------------------------------------------------
    virtual bool isByref() const { return false; }
    virtual bool isBycopy() const { return false; }

protected:
    [[noreturn]] void raiseUnsupported(const char* selector) const;
    [[noreturn]] void raiseWrongClass(const QString& key, const QString& expected, const QVariant& found) const;
};

} // namespace NS
