#pragma once
// The protocols, model class and served objects that the Distributed Objects tests share: the server side
// of the two-process test and the in-process tests use the same classes.

#include "distributedobjects/Connection.h"
#include "distributedobjects/Protocol.h"
#include "foundation/Exception.h"
#include "foundation/NotificationCenter.h"

#include <QCryptographicHash>
#include <csignal>
#include <unistd.h>

// A model value: travels by copy unless asked for by reference, like the shared model classes.
class TestModel : public NS::Object {
    NS_OBJECT(TestModel, NS::Object)
public:
    QString name;
    qint32 count = 0;
    qint64 decodedVersion = -1; // the class version the sender wrote

    NS::ObjectRef replacementObjectForCoder(NS::Coder& coder) override
    {
        if (coder.isByref())
            return NS::Object::replacementObjectForCoder(coder);
        return self();
    }
    void encodeWithCoder(NS::Coder& coder) const override
    {
        coder.encodeObject(QVariant(name));
        coder.encodeInt32(count);
    }
    bool initWithCoder(NS::Coder& coder) override
    {
        name = coder.decodeObject().toString();
        count = coder.decodeInt32();
        decodedVersion = coder.versionForClassName(QStringLiteral("TestModel"));
        return true;
    }
};
NS_DEFINE_CLASS(TestModel, 3)

// A codable class nobody registered for copying: it goes by reference unless declared bycopy, and a
// receiver refuses a copy of it.
class TestUnlisted : public NS::Object {
    NS_OBJECT(TestUnlisted, NS::Object)
public:
    void encodeWithCoder(NS::Coder& coder) const override { coder.encodeInt32(7); }
    bool initWithCoder(NS::Coder& coder) override { return coder.decodeInt32() == 7; }
};
NS_DEFINE_CLASS(TestUnlisted, 0)

inline void registerTestClasses() { NS::PortCoder::registerByCopyClass(TestModel::classInfo()); }

// Observes a notification for the scope's length.
struct ScopedObserver {
    NS::NotificationCenter::Token token;
    ScopedObserver(const QString& name, const NS::Object* sender, NS::NotificationCenter::Callback callback)
        : token(NS::NotificationCenter::defaultCenter().addObserver(name, sender, std::move(callback)))
    {
    }
    ~ScopedObserver() { NS::NotificationCenter::defaultCenter().removeObserver(token); }
};

// The name of the exception `call` raises (its reason into `reason`), or "no exception".
template <class F> QString exceptionName(F&& call, QString* reason = nullptr)
{
    try {
        call();
    } catch (const NS::Exception& e) {
        if (reason)
            *reason = e.reason();
        return e.name();
    }
    return QStringLiteral("no exception");
}

#define TEST_CALLBACK_METHODS(TWOWAY, ONEWAY)                                                                    \
    ONEWAY(didPost, "didPostName:userInfo:", QString, QVariantMap)                                               \
    TWOWAY(qint32, add, "add:to:", qint32, qint32)
NS_PROTOCOL(TestCallback, TEST_CALLBACK_METHODS)

#define TEST_SESSION_METHODS(TWOWAY, ONEWAY)                                                                     \
    TWOWAY(bool, isAlive, "isAlive")                                                                             \
    TWOWAY(NS::Bycopy<NS::Ref<TestModel>>, transform, "transformModel:times:", NS::Bycopy<NS::Ref<TestModel>>,   \
           qint32)                                                                                               \
    TWOWAY(QString, storedModelName, "storedModelName")                                                          \
    TWOWAY(void, registerCallback, "registerCallback:", NS::Ref<TestCallback>)                                   \
    TWOWAY(NS::Ref<TestCallback>, echoCallback, "echoCallback:", NS::Ref<TestCallback>)                          \
    TWOWAY(void, postToCallback, "postToCallback:", QString)                                                     \
    TWOWAY(qint32, askCallbackToAdd, "askCallbackToAdd:to:", qint32, qint32)                                     \
    TWOWAY(void, fail, "failWithName:reason:", QString, QString)                                                 \
    TWOWAY(QString, describe, "describe:", QVariant)                                                             \
    TWOWAY(QString, describeCopy, "describeCopy:", NS::Bycopy<QVariant>)                                         \
    ONEWAY(consume, "consume:", QByteArray)
NS_PROTOCOL(TestSession, TEST_SESSION_METHODS)

#define TEST_ROOT_METHODS(TWOWAY, ONEWAY)                                                                        \
    TWOWAY(NS::Byref<NS::Ref<TestSession>>, sessionFor, "sessionForName:", QString)                               \
    TWOWAY(NS::Byref<NS::Ref<TestSession>>, lastSession, "lastSession")                                          \
    TWOWAY(QString, callerCredentials, "callerCredentials")                                                      \
    TWOWAY(void, dropCallerDuringCall, "dropCallerDuringCall")                                                   \
    TWOWAY(void, dieDuringCall, "dieDuringCall")                                                                 \
    ONEWAY(count, "count:", qint32)                                                                              \
    TWOWAY(qint64, sum, "sum")
NS_PROTOCOL(TestRoot, TEST_ROOT_METHODS)

inline int& sessionsAlive()
{
    static int n = 0;
    return n;
}

class TestSessionImpl : public NS::Object, public TestSession {
    NS_OBJECT(TestSessionImpl, NS::Object)
public:
    TestSessionImpl() { ++sessionsAlive(); }
    ~TestSessionImpl() override { --sessionsAlive(); }

    NS::Ref<TestCallback> callback;
    NS::Ref<TestModel> stored;

    bool isAlive() override { return true; }
    NS::Ref<TestModel> transform(NS::Ref<TestModel> model, qint32 times) override
    {
        stored = model;
        auto result = NS::make<TestModel>();
        result->name = model ? model->name.repeated(times) : QStringLiteral("nil");
        result->count = model ? model->count * times : 0;
        return result;
    }
    QString storedModelName() override { return stored ? stored->name : QString(); }
    void registerCallback(NS::Ref<TestCallback> c) override { callback = c; }
    NS::Ref<TestCallback> echoCallback(NS::Ref<TestCallback> c) override { return c; }
    void postToCallback(QString text) override
    {
        if (callback)
            callback->didPost(text, {{QStringLiteral("length"), qint64(text.size())}});
    }
    qint32 askCallbackToAdd(qint32 a, qint32 b) override { return callback ? callback->add(a, b) : -1; }
    void fail(QString name, QString reason) override { NS::Exception::raise(name, reason); }
    QString describe(QVariant value) override
    {
        if (auto object = NS::unwrapObject(value))
            return object->className();
        return QString::fromLatin1(value.typeName());
    }
    QString describeCopy(QVariant value) override { return describe(value); }
    void consume(QByteArray) override {}
};
NS_DEFINE_CLASS(TestSessionImpl, 0)

class TestRootImpl : public NS::Object, public TestRoot {
    NS_OBJECT(TestRootImpl, NS::Object)
public:
    qint64 total = 0;
    std::weak_ptr<TestSessionImpl> last;
    NS::Ref<TestSession> sessionFor(QString) override
    {
        auto session = NS::make<TestSessionImpl>();
        last = session;
        return session;
    }
    NS::Ref<TestSession> lastSession() override { return last.lock(); }
    QString callerCredentials() override
    {
        auto connection = NS::Connection::currentRequestConnection();
        if (!connection)
            return QStringLiteral("none");
        return QStringLiteral("%1:%2").arg(connection->peerUserID()).arg(connection->peerProcessID());
    }
    void dropCallerDuringCall() override
    {
        if (auto connection = NS::Connection::currentRequestConnection())
            connection->invalidate();
    }
    void dieDuringCall() override { ::kill(::getpid(), SIGKILL); }
    void count(qint32 n) override { total += n; }
    qint64 sum() override { return total; }
};
NS_DEFINE_CLASS(TestRootImpl, 0)

class TestCallbackImpl : public NS::Object, public TestCallback {
    NS_OBJECT(TestCallbackImpl, NS::Object)
public:
    QStringList posted;
    void didPost(QString name, QVariantMap info) override
    {
        posted.append(name + QLatin1Char('/') + info.value(QStringLiteral("length")).toString());
    }
    qint32 add(qint32 a, qint32 b) override { return a + b; }
};
NS_DEFINE_CLASS(TestCallbackImpl, 0)

// Signs every message with a digest of its data components and a shared secret; checks the same way.
class TestSigningDelegate : public NS::ConnectionDelegate {
public:
    explicit TestSigningDelegate(QByteArray secret) : m_secret(std::move(secret)) {}
    static QByteArray digest(const QVariantList& components, const QByteArray& secret)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QVariant& c : components)
            if (c.metaType().id() == QMetaType::QByteArray)
                hash.addData(c.toByteArray());
        hash.addData(secret);
        return hash.result().left(16);
    }
    std::optional<QByteArray> authenticationDataForComponents(const QVariantList& components) override
    {
        ++signedCount;
        return digest(components, m_secret);
    }
    std::optional<bool> authenticateComponents(const QVariantList& components, const QByteArray& data) override
    {
        return digest(components, m_secret) == data;
    }
    int signedCount = 0;

private:
    QByteArray m_secret;
};

inline const QByteArray TestSecret = QByteArrayLiteral("per-boot test secret");
