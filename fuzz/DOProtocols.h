#pragma once
// The served objects of the Distributed Objects fuzz target and its seed generator: a root object whose
// methods take every argument type the link carries (and the shared model by copy), and a callback the root
// calls back, so that nested calls and references in both directions are reached.

#include "FWRule.h"

#include "distributedobjects/Connection.h"
#include "distributedobjects/Protocol.h"
#include "foundation/Values.h"

#define FUZZ_CALLBACK_METHODS(TWOWAY, ONEWAY) TWOWAY(qint32, add, "add:to:", qint32, qint32)
NS_PROTOCOL(FuzzCallback, FUZZ_CALLBACK_METHODS)

#define FUZZ_ROOT_METHODS(TWOWAY, ONEWAY)                                                                        \
    TWOWAY(qint32, add, "add:to:", qint32, qint32)                                                               \
    TWOWAY(QString, describe, "describe:", QVariant)                                                             \
    TWOWAY(QString, describeCopy, "describeCopy:", NS::Bycopy<QVariant>)                                         \
    TWOWAY(qint64, count, "countList:map:", QVariantList, QVariantMap)                                           \
    TWOWAY(double, mix, "mixBool:uint:uint64:double:data:", bool, quint32, quint64, double, QByteArray)          \
    TWOWAY(NS::Byref<NS::Ref<FuzzCallback>>, echo, "echoCallback:", NS::Ref<FuzzCallback>)                       \
    TWOWAY(qint32, askCallback, "askCallback:toAdd:", NS::Ref<FuzzCallback>, qint32)                             \
    TWOWAY(NS::Bycopy<NS::Ref<FWRule>>, takeRule, "takeRule:", NS::Bycopy<NS::Ref<FWRule>>)                      \
    ONEWAY(consume, "consume:", QVariant)
NS_PROTOCOL(FuzzRoot, FUZZ_ROOT_METHODS)

class FuzzRootImpl : public NS::Object, public FuzzRoot {
    NS_OBJECT(FuzzRootImpl, NS::Object)
public:
    qint32 add(qint32 a, qint32 b) override { return qint32(quint32(a) + quint32(b)); }
    QString describe(QVariant value) override
    {
        if (auto object = NS::unwrapObject(value))
            return object->className();
        return QString::fromLatin1(value.typeName());
    }
    QString describeCopy(QVariant value) override { return describe(value); }
    qint64 count(QVariantList list, QVariantMap map) override { return list.size() + map.size(); }
    double mix(bool b, quint32 u, quint64 w, double d, QByteArray data) override
    {
        return double(b) + double(u) + double(w) + d + double(data.size());
    }
    NS::Ref<FuzzCallback> echo(NS::Ref<FuzzCallback> callback) override { return callback; }
    qint32 askCallback(NS::Ref<FuzzCallback> callback, qint32 a) override { return callback ? callback->add(a, 1) : -1; }
    NS::Ref<FWRule> takeRule(NS::Ref<FWRule> rule) override { return rule; }
    void consume(QVariant) override {}
};
NS_DEFINE_CLASS(FuzzRootImpl, 0)

class FuzzCallbackImpl : public NS::Object, public FuzzCallback {
    NS_OBJECT(FuzzCallbackImpl, NS::Object)
public:
    qint32 add(qint32 a, qint32 b) override { return qint32(quint32(a) + quint32(b)); }
};
NS_DEFINE_CLASS(FuzzCallbackImpl, 0)
