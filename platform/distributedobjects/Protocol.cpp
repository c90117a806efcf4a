#include "distributedobjects/Protocol.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"

#include <QHash>
#include <algorithm>
#include <mutex>

namespace NS {

namespace {
std::mutex& protocolRegistryMutex()
{
    static std::mutex m;
    return m;
}
QHash<QString, std::vector<const ProtocolMethod*>>& protocolRegistry()
{
    static QHash<QString, std::vector<const ProtocolMethod*>> methods;
    return methods;
}
} // namespace

const ProtocolMethod* ProtocolDescription::methodForSelector(const QString& selector) const
{
    for (const ProtocolMethod& m : methods)
        if (m.selector == selector)
            return &m;
    return nullptr;
}

bool ProtocolRegistry::add(const ProtocolDescription& protocol)
{
    std::lock_guard guard(protocolRegistryMutex());
    for (const ProtocolMethod& method : protocol.methods) {
        auto& list = protocolRegistry()[method.selector];
        if (std::find(list.begin(), list.end(), &method) == list.end())
            list.push_back(&method);
    }
    return true;
}

const ProtocolMethod* ProtocolRegistry::methodForSelector(const QString& selector, Object& target)
{
    std::vector<const ProtocolMethod*> candidates;
    {
        std::lock_guard guard(protocolRegistryMutex());
        auto it = protocolRegistry().constFind(selector);
        if (it == protocolRegistry().cend())
            return nullptr;
        candidates = it.value();
    }
    for (const ProtocolMethod* method : candidates)
        if (method->conforms(target))
            return method;
    return nullptr;
}

namespace detail {

void raiseArgumentType(const QString& expected, const QVariant& found)
{
    QString what = QStringLiteral("nil");
    if (const ObjectRef object = unwrapObject(found))
        what = QStringLiteral("an object of class %1").arg(object->className());
    else if (found.isValid())
        what = QString::fromLatin1(found.typeName());
    Exception::raise(InvalidArgumentException, QStringLiteral("expected %1, received %2").arg(expected, what));
}

void raiseNilTarget(const char* selector)
{
    Exception::raise(InvalidArgumentException,
                     QStringLiteral("%1 sent to a protocol proxy without a target").arg(QString::fromLatin1(selector)));
}

void raiseWrongThread(const char* selector)
{
    Exception::raise(InternalInconsistencyException,
                     QStringLiteral("%1 sent on another thread than its connection's").arg(QString::fromLatin1(selector)));
}

ProtocolDescription makeProtocol(const QString& name, std::vector<ProtocolMethod> methods)
{
    ProtocolDescription description;
    description.name = name;
    for (ProtocolMethod& method : methods) {
        // A declaration error, found when the program starts; the method is left out rather than served wrong.
        if (!PortMessage::isValidSelector(method.selector) || description.methodForSelector(method.selector)) {
            Log(QStringLiteral("protocol %@: invalid or repeated selector \"%@\" left out"), name, method.selector);
            continue;
        }
        method.protocol = name;
        description.methods.push_back(std::move(method));
    }
    return description;
}

} // namespace detail
} // namespace NS
