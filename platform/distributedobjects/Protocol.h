#pragma once
// Protocols: a set of messages declared once, from which come both the interface that a served object
// implements (and the server-side dispatcher that calls it) and the client's proxy class that sends them.
//
// Declaring a protocol (in a header). Each method gives its result, its C++ name, the selector that
// travels on the wire, and its argument types in order; NS::Bycopy<T> / NS::Byref<T> mark objects whose
// passing the declaration fixes (PortCoder.h has the rules), unmarked objects follow the default rule.
// One-way methods return nothing and do not wait:
//
//   #define FW_DAEMON_CONNECTION_METHODS(TWOWAY, ONEWAY)     (one macro; lines continued with backslashes)
//       TWOWAY(NS::Byref<NS::Ref<FWDaemonProtocol>>, sessionForUserID,
//              "sessionForUserID:clientType:processID:", quint32, qint32, qint32)
//       ONEWAY(clientIsAlive, "clientIsAlive")
//   NS_PROTOCOL(FWDaemonConnectionProtocol, FW_DAEMON_CONNECTION_METHODS)
//
// This makes:
//   class FWDaemonConnectionProtocol          the interface: one pure virtual per method, with plain types
//       (Ref<FWDaemonProtocol> sessionForUserID(quint32, qint32, qint32); void clientIsAlive());
//       static proxyWithTarget(distantObject) the typed proxy for a DistantObject (nil for nil);
//       static protocolDescription()           the method table (selectors, one-way flags, dispatchers);
//   class FWDaemonConnectionProtocolProxy     the proxy class (implements the interface by sending).
// A served object derives from NS::Object and from the interfaces it implements; a request is dispatched to
// the method whose selector it names when the target implements that method's protocol.
//
// Argument and result types: bool (one byte), qint32, quint32, qint64, quint64, double, QString (a null
// string travels as nil), QByteArray, QVariant, QVariantList, QVariantMap, NS::Ref<T> of an NS::Object
// class, and NS::Ref<P> of a protocol P (the receiver gets P's proxy for a remote object). A type with a
// comma in it needs an alias. A received value of another type is refused with NSInvalidArgumentException
// (also for a wrong object class) before the method runs. An object that arrives by reference is a proxy, so
// a byref argument or result is declared as a protocol (or as NS::DistantObject / NS::Object).
// Calls go through the connection of the proxy's DistantObject, on that connection's thread.

#include "distributedobjects/Connection.h"
#include "distributedobjects/DistantObject.h"
#include "distributedobjects/PortCoder.h"
#include "distributedobjects/PortDecoder.h"

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <vector>

namespace NS {

template <class T> struct Bycopy {};
template <class T> struct Byref {};

namespace detail {
template <class D> struct Declared {
    using Plain = D;
    static constexpr PortCoder::Passing passing = PortCoder::Passing::Default;
};
template <class T> struct Declared<Bycopy<T>> {
    using Plain = T;
    static constexpr PortCoder::Passing passing = PortCoder::Passing::Bycopy;
};
template <class T> struct Declared<Byref<T>> {
    using Plain = T;
    static constexpr PortCoder::Passing passing = PortCoder::Passing::Byref;
};
} // namespace detail

template <class D> using PlainType = typename detail::Declared<D>::Plain;

// One method of a protocol, as the dispatcher sees it.
struct ProtocolMethod {
    QString protocol;
    QString selector;
    bool oneway = false;
    bool (*conforms)(Object& target) = nullptr;
    // Decodes the arguments, calls the method, encodes the result; raises on bad arguments.
    std::function<void(Object& target, PortDecoder& arguments, PortCoder& result)> invoke;
};

struct ProtocolDescription {
    QString name;
    std::vector<ProtocolMethod> methods;
    const ProtocolMethod* methodForSelector(const QString& selector) const;
};

// Every declared protocol, for the dispatcher.
class ProtocolRegistry {
public:
    static bool add(const ProtocolDescription& protocol);
    // The method `selector` names among the protocols `target` implements; nullptr when none.
    static const ProtocolMethod* methodForSelector(const QString& selector, Object& target);
};

// The base of the generated proxy classes.
class ProtocolProxy {
public:
    explicit ProtocolProxy(Ref<DistantObject> target) : m_target(std::move(target)) {}
    virtual ~ProtocolProxy() = default;
    const Ref<DistantObject>& distantObject() const { return m_target; }
    Ref<Connection> connectionForProxy() const { return m_target ? m_target->connectionForProxy() : nullptr; }

private:
    Ref<DistantObject> m_target;
};

// The DistantObject behind a protocol proxy; nil for a local object or nil.
template <class P> Ref<DistantObject> distantObjectFor(const Ref<P>& object)
{
    auto* proxy = dynamic_cast<ProtocolProxy*>(object.get());
    return proxy ? proxy->distantObject() : nullptr;
}

namespace detail {

template <class T> concept IsProtocol = requires { T::protocolDescription(); };

[[noreturn]] void raiseArgumentType(const QString& expected, const QVariant& found);
[[noreturn]] void raiseNilTarget(const char* selector);
[[noreturn]] void raiseWrongThread(const char* selector);
ProtocolDescription makeProtocol(const QString& name, std::vector<ProtocolMethod> methods);

template <class T> struct Codec;

template <> struct Codec<bool> {
    static void encode(PortCoder& c, bool v) { c.encodeChar(v ? 1 : 0); }
    static bool decode(PortDecoder& d) { return d.decodeChar() != 0; }
};
template <> struct Codec<qint32> {
    static void encode(PortCoder& c, qint32 v) { c.encodeInt32(v); }
    static qint32 decode(PortDecoder& d) { return d.decodeInt32(); }
};
template <> struct Codec<quint32> {
    static void encode(PortCoder& c, quint32 v) { c.encodeUInt32(v); }
    static quint32 decode(PortDecoder& d) { return d.decodeUInt32(); }
};
template <> struct Codec<qint64> {
    static void encode(PortCoder& c, qint64 v) { c.encodeInt64(v); }
    static qint64 decode(PortDecoder& d) { return d.decodeInt64(); }
};
template <> struct Codec<quint64> {
    static void encode(PortCoder& c, quint64 v) { c.encodeUInt64(v); }
    static quint64 decode(PortDecoder& d) { return d.decodeUInt64(); }
};
template <> struct Codec<double> {
    static void encode(PortCoder& c, double v) { c.encodeDouble(v); }
    static double decode(PortDecoder& d) { return d.decodeDouble(); }
};
template <> struct Codec<QVariant> {
    static void encode(PortCoder& c, const QVariant& v) { c.encodeObject(v); }
    static QVariant decode(PortDecoder& d) { return d.decodeObject(); }
};
// Values of one property-list type, nil allowed (it decodes as the empty value).
template <class T, int TypeId, const char* Name> struct ValueCodec {
    static void encode(PortCoder& c, const T& v) { c.encodeObject(QVariant::fromValue(v)); }
    static T decode(PortDecoder& d)
    {
        const QVariant v = d.decodeObject();
        if (!v.isValid())
            return T();
        if (v.metaType().id() != TypeId)
            raiseArgumentType(QString::fromLatin1(Name), v);
        return v.value<T>();
    }
};
inline constexpr char StringName[] = "a string";
inline constexpr char DataName[] = "data";
inline constexpr char ArrayName[] = "an array";
inline constexpr char DictionaryName[] = "a dictionary";
template <> struct Codec<QString> : ValueCodec<QString, QMetaType::QString, StringName> {
    static void encode(PortCoder& c, const QString& v) { c.encodeObject(v.isNull() ? QVariant() : QVariant(v)); }
};
template <> struct Codec<QByteArray> : ValueCodec<QByteArray, QMetaType::QByteArray, DataName> {
    static void encode(PortCoder& c, const QByteArray& v) { c.encodeObject(v.isNull() ? QVariant() : QVariant(v)); }
};
template <> struct Codec<QVariantList> : ValueCodec<QVariantList, QMetaType::QVariantList, ArrayName> {};
template <> struct Codec<QVariantMap> : ValueCodec<QVariantMap, QMetaType::QVariantMap, DictionaryName> {};

template <class T> struct Codec<std::shared_ptr<T>> {
    static void encode(PortCoder& c, const std::shared_ptr<T>& v)
    {
        if constexpr (std::is_base_of_v<Object, T>) {
            c.encodeObject(v ? wrap(v) : QVariant());
        } else {
            static_assert(IsProtocol<T>, "object arguments are NS::Object classes or protocols");
            if (!v) {
                c.encodeObject(QVariant());
            } else if (auto distant = distantObjectFor(v)) {
                c.encodeObject(wrap(distant));
            } else {
                auto object = std::dynamic_pointer_cast<Object>(v);
                if (!object)
                    raiseArgumentType(QStringLiteral("an NS::Object implementing %1").arg(T::protocolDescription().name), QVariant());
                c.encodeObject(wrap(object));
            }
        }
    }
    static std::shared_ptr<T> decode(PortDecoder& d)
    {
        const QVariant v = d.decodeObject();
        if (!v.isValid())
            return nullptr;
        const ObjectRef object = unwrapObject(v);
        if (!object)
            raiseArgumentType(QStringLiteral("an object"), v);
        if constexpr (!std::is_base_of_v<Object, T>) {
            if (auto distant = std::dynamic_pointer_cast<DistantObject>(object))
                return T::proxyWithTarget(distant);
        }
        auto typed = std::dynamic_pointer_cast<T>(object);
        if (!typed) {
            if constexpr (std::is_base_of_v<Object, T>)
                raiseArgumentType(QStringLiteral("an object of class %1").arg(T::classInfo().name), v);
            else
                raiseArgumentType(QStringLiteral("an object implementing %1").arg(T::protocolDescription().name), v);
        }
        return typed;
    }
};

template <class D> void encodeDeclared(PortCoder& coder, const PlainType<D>& value)
{
    coder.setPassing(Declared<D>::passing);
    Codec<PlainType<D>>::encode(coder, value);
    coder.setPassing(PortCoder::Passing::Default);
}
template <class D> PlainType<D> decodeDeclared(PortDecoder& decoder) { return Codec<PlainType<D>>::decode(decoder); }

template <class Sig> struct Call;
template <class R, class... A> struct Call<R(A...)> {
    using Result = PlainType<R>;

    static Result send(const Ref<DistantObject>& target, const char* selector, bool oneway, const PlainType<A>&... args)
    {
        if (!target)
            raiseNilTarget(selector);
        const Ref<Connection> connection = target->connectionForProxy();
        if (!connection->isOnLoopThread())
            raiseWrongThread(selector);
        PortCoder coder(*connection);
        (encodeDeclared<A>(coder, args), ...);
        std::unique_ptr<PortDecoder> reply =
            connection->sendRequest(target->remoteObjectID(), QString::fromLatin1(selector), oneway, coder);
        if constexpr (std::is_void_v<Result>) {
            if (reply)
                reply->finish();
        } else {
            Result result = decodeDeclared<R>(*reply);
            reply->finish();
            return result;
        }
    }

    template <class Iface, class F> static ProtocolMethod entry(const char* selector, bool oneway, F call)
    {
        ProtocolMethod method;
        method.selector = QString::fromLatin1(selector);
        method.oneway = oneway;
        method.conforms = [](Object& target) { return dynamic_cast<Iface*>(&target) != nullptr; };
        method.invoke = [call](Object& target, PortDecoder& in, PortCoder& out) {
            Iface& self = dynamic_cast<Iface&>(target);
            std::tuple<PlainType<A>...> args{decodeDeclared<A>(in)...}; // braces: decoded left to right
            in.finish();
            if constexpr (std::is_void_v<Result>) {
                std::apply([&](auto&... a) { call(self, a...); }, args);
            } else {
                Result result = std::apply([&](auto&... a) -> Result { return call(self, a...); }, args);
                encodeDeclared<R>(out, result);
            }
        };
        return method;
    }
};

} // namespace detail
} // namespace NS

// --- Generation ------------------------------------------------------------------------------------------------

#define NS_DO_CAT_(a, b) a##b
#define NS_DO_CAT(a, b) NS_DO_CAT_(a, b)
#define NS_DO_NARGS(...) NS_DO_NARGS_(__VA_OPT__(__VA_ARGS__, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define NS_DO_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, N, ...) N

#define NS_DO_PARAMS(...) NS_DO_CAT(NS_DO_PARAMS_, NS_DO_NARGS(__VA_ARGS__))(__VA_ARGS__)
#define NS_DO_PARAMS_0()
#define NS_DO_PARAMS_1(t0) ::NS::PlainType<t0> a0
#define NS_DO_PARAMS_2(t0, t1) NS_DO_PARAMS_1(t0), ::NS::PlainType<t1> a1
#define NS_DO_PARAMS_3(t0, t1, t2) NS_DO_PARAMS_2(t0, t1), ::NS::PlainType<t2> a2
#define NS_DO_PARAMS_4(t0, t1, t2, t3) NS_DO_PARAMS_3(t0, t1, t2), ::NS::PlainType<t3> a3
#define NS_DO_PARAMS_5(t0, t1, t2, t3, t4) NS_DO_PARAMS_4(t0, t1, t2, t3), ::NS::PlainType<t4> a4
#define NS_DO_PARAMS_6(t0, t1, t2, t3, t4, t5) NS_DO_PARAMS_5(t0, t1, t2, t3, t4), ::NS::PlainType<t5> a5
#define NS_DO_PARAMS_7(t0, t1, t2, t3, t4, t5, t6) NS_DO_PARAMS_6(t0, t1, t2, t3, t4, t5), ::NS::PlainType<t6> a6
#define NS_DO_PARAMS_8(t0, t1, t2, t3, t4, t5, t6, t7)                                                           \
    NS_DO_PARAMS_7(t0, t1, t2, t3, t4, t5, t6), ::NS::PlainType<t7> a7

// ", a0, a1, ..." for as many arguments as declared.
#define NS_DO_NAMES(...) NS_DO_CAT(NS_DO_NAMES_, NS_DO_NARGS(__VA_ARGS__))
#define NS_DO_NAMES_0
#define NS_DO_NAMES_1 , a0
#define NS_DO_NAMES_2 NS_DO_NAMES_1, a1
#define NS_DO_NAMES_3 NS_DO_NAMES_2, a2
#define NS_DO_NAMES_4 NS_DO_NAMES_3, a3
#define NS_DO_NAMES_5 NS_DO_NAMES_4, a4
#define NS_DO_NAMES_6 NS_DO_NAMES_5, a5
#define NS_DO_NAMES_7 NS_DO_NAMES_6, a6
#define NS_DO_NAMES_8 NS_DO_NAMES_7, a7

#define NS_DO_PURE_TWOWAY(R, name, selector, ...) virtual ::NS::PlainType<R> name(NS_DO_PARAMS(__VA_ARGS__)) = 0;
#define NS_DO_PURE_ONEWAY(name, selector, ...) virtual void name(NS_DO_PARAMS(__VA_ARGS__)) = 0;

#define NS_DO_PROXY_TWOWAY(R, name, selector, ...)                                                               \
    ::NS::PlainType<R> name(NS_DO_PARAMS(__VA_ARGS__)) override                                                  \
    {                                                                                                            \
        return ::NS::detail::Call<R(__VA_ARGS__)>::send(distantObject(), selector, false NS_DO_NAMES(__VA_ARGS__)); \
    }
#define NS_DO_PROXY_ONEWAY(name, selector, ...)                                                                  \
    void name(NS_DO_PARAMS(__VA_ARGS__)) override                                                                \
    {                                                                                                            \
        ::NS::detail::Call<void(__VA_ARGS__)>::send(distantObject(), selector, true NS_DO_NAMES(__VA_ARGS__));    \
    }

#define NS_DO_ENTRY_TWOWAY(R, name, selector, ...)                                                               \
    ::NS::detail::Call<R(__VA_ARGS__)>::template entry<Self>(                                                    \
        selector, false, [](Self& self, auto&... a) -> ::NS::PlainType<R> { return self.name(a...); }),
#define NS_DO_ENTRY_ONEWAY(name, selector, ...)                                                                  \
    ::NS::detail::Call<void(__VA_ARGS__)>::template entry<Self>(selector, true,                                  \
                                                                [](Self& self, auto&... a) { self.name(a...); }),

#define NS_PROTOCOL(Name, METHODS)                                                                               \
    class Name {                                                                                                 \
    public:                                                                                                      \
        virtual ~Name() = default;                                                                               \
        METHODS(NS_DO_PURE_TWOWAY, NS_DO_PURE_ONEWAY)                                                            \
        static const ::NS::ProtocolDescription& protocolDescription();                                           \
        static ::NS::Ref<Name> proxyWithTarget(const ::NS::Ref<::NS::DistantObject>& target);                    \
    };                                                                                                           \
    class Name##Proxy final : public Name, public ::NS::ProtocolProxy {                                          \
    public:                                                                                                      \
        using ::NS::ProtocolProxy::ProtocolProxy;                                                                \
        METHODS(NS_DO_PROXY_TWOWAY, NS_DO_PROXY_ONEWAY)                                                          \
    };                                                                                                           \
    inline ::NS::Ref<Name> Name::proxyWithTarget(const ::NS::Ref<::NS::DistantObject>& target)                   \
    {                                                                                                            \
        return target ? ::NS::Ref<Name>(std::make_shared<Name##Proxy>(target)) : ::NS::Ref<Name>();              \
    }                                                                                                            \
    inline const ::NS::ProtocolDescription& Name::protocolDescription()                                          \
    {                                                                                                            \
        using Self = Name;                                                                                       \
        static const ::NS::ProtocolDescription description =                                                     \
            ::NS::detail::makeProtocol(QStringLiteral(#Name), {METHODS(NS_DO_ENTRY_TWOWAY, NS_DO_ENTRY_ONEWAY)}); \
        return description;                                                                                      \
    }                                                                                                            \
    [[maybe_unused]] inline const bool Name##IsRegistered = ::NS::ProtocolRegistry::add(Name::protocolDescription());
