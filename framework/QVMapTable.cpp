#include "QVMapTable.h"

#include "foundation/Values.h"

NS_DEFINE_CLASS(QVMapTable, 0)

QVariant QVMapTable::objectForKey(const NS::Object* key) const
{
    auto it = m_index.find(key);
    return it == m_index.end() ? QVariant() : m_entries[it->second].second;
}

bool QVMapTable::containsKey(const NS::Object* key) const { return m_index.count(key) != 0; }

void QVMapTable::setObject(const QVariant& value, const NS::ObjectRef& key)
{
    if (!key)
        return;
    if (!value.isValid()) {
        removeObjectForKey(key.get());
        return;
    }
    auto it = m_index.find(key.get());
    if (it != m_index.end()) {
        m_entries[it->second].second = value;
        return;
    }
    m_index.emplace(key.get(), m_entries.size());
    m_entries.emplace_back(key, value);
}

void QVMapTable::removeObjectForKey(const NS::Object* key)
{
    auto it = m_index.find(key);
    if (it == m_index.end())
        return;
    const size_t position = it->second;
    m_index.erase(it);
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(position));
    for (auto& entry : m_index)
        if (entry.second > position)
            --entry.second;
}

QList<NS::ObjectRef> QVMapTable::keys() const
{
    QList<NS::ObjectRef> out;
    for (const auto& entry : m_entries)
        out.append(entry.first);
    return out;
}

QString QVMapTable::description() const
{
    QString text = QStringLiteral("QVMapTable {\n");
    for (const auto& [k, v] : m_entries)
        text += QStringLiteral("[%1] -> %2\n").arg(k->description(), NS::describe(v));
    return text + QStringLiteral("}");
}
