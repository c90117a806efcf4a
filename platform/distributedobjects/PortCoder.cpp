#include "distributedobjects/PortCoder.h"
#include "distributedobjects/Connection.h"
#include "distributedobjects/DistantObject.h"
#include "foundation/Exception.h"

#include <mutex>

namespace NS {

namespace {
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}
QList<const ClassInfo*>& registry()
{
    static QList<const ClassInfo*> classes;
    return classes;
}
} // namespace

PortCoder::PortCoder(Connection& connection) : m_connection(connection) {}

PortCoder::~PortCoder()
{
    for (quint64 id : m_exported)
        m_connection.unexportObject(id, 1);
}

void PortCoder::registerByCopyClass(const ClassInfo& cls)
{
    std::lock_guard guard(registryMutex());
    if (!registry().contains(&cls))
        registry().append(&cls);
}

QList<const ClassInfo*> PortCoder::byCopyClasses()
{
    std::lock_guard guard(registryMutex());
    return registry();
}

bool PortCoder::passesByCopy(const ClassInfo& cls)
{
    std::lock_guard guard(registryMutex());
    for (const ClassInfo* c : registry())
        if (cls.isSubclassOf(*c))
            return true;
    return false;
}

void PortCoder::encodeReference(const ObjectRef& object)
{
    if (auto proxy = std::dynamic_pointer_cast<DistantObject>(object)) {
        if (proxy->connectionForProxy().get() != &m_connection)
            Exception::raise(InvalidArgumentException,
                             QStringLiteral("a proxy of another connection cannot be passed on: %1").arg(proxy->description()));
        writeByte('L');
        writeUInt64(proxy->remoteObjectID());
        return;
    }
    const quint64 id = m_connection.exportObject(object);
    if (id != 0)
        m_exported.push_back(id); // the root object is not counted
    writeByte('P');
    writeUInt64(id);
}

void PortCoder::encodeObjectReference(const ObjectRef& original)
{
    if (!original) {
        writeByte('z');
        return;
    }
    if (std::dynamic_pointer_cast<DistantObject>(original)) {
        encodeReference(original);
        return;
    }
    const ObjectRef replacement = original->replacementObjectForCoder(*this);
    if (!replacement) {
        writeByte('z');
        return;
    }
    bool byCopy;
    if (std::dynamic_pointer_cast<DistantObject>(replacement))
        byCopy = false;
    else if (replacement != original)
        byCopy = true;
    else if (isByref())
        byCopy = false;
    else if (isBycopy())
        byCopy = true;
    else
        byCopy = passesByCopy(replacement->objectClassInfo());
    if (!byCopy) {
        encodeReference(replacement);
        return;
    }
    ++m_nesting;
    try {
        Archiver::encodeObjectReference(replacement);
    } catch (...) {
        --m_nesting;
        throw;
    }
    --m_nesting;
}

} // namespace NS
