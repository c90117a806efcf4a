#include "QVLocalization.h"

#include "foundation/Bundle.h"

#include <QHash>
#include <mutex>

namespace {
struct ClassTables {
    std::mutex mutex;
    QHash<const NS::ClassInfo*, QString> tables;
};
ClassTables& classTables()
{
    static ClassTables* t = new ClassTables;
    return *t;
}
} // namespace

namespace QVLocalization {

QString localizedString(const QString& key) { return QVLocalizedString(key, QString(), nullptr); }

QString localizedStringFromTable(const QString& key, const QString& table)
{
    return QVLocalizedString(key, table, nullptr);
}

QString localizedStringFromTable(const QString& key, const QString& table, const NS::Ref<NS::Bundle>& bundle)
{
    return QVLocalizedString(key, table, bundle);
}

QString localizationTable(const NS::ClassInfo& cls)
{
    ClassTables& t = classTables();
    std::lock_guard guard(t.mutex);
    for (const NS::ClassInfo* c = &cls; c; c = c->superclass) {
        auto it = t.tables.constFind(c);
        if (it != t.tables.constEnd())
            return *it;
    }
    return QString();
}

bool setLocalizationTable(const NS::ClassInfo& cls, const QString& table)
{
    ClassTables& t = classTables();
    std::lock_guard guard(t.mutex);
    t.tables.insert(&cls, table);
    return true;
}

QString localizeString(const NS::ClassInfo& cls, const QString& string)
{
    // The programs are linked statically: the code of every class lives in the main bundle.
    return QVLocalizedString(string, localizationTable(cls), NS::Bundle::mainBundle());
}

QString localizeString(const NS::Object& object, const QString& string)
{
    return localizeString(object.objectClassInfo(), string);
}

} // namespace QVLocalization
