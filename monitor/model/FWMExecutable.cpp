#include "FWMExecutable.h"

#include "FWMDataModel.h"

#include "FWGeneratedHelpText.h"
#include "FWMiscFoundationFunctions.h"

#include "foundation/Coder.h"

NS_DEFINE_CLASS(FWMExecutable, 0)

FWMExecutable::FWMExecutable(const QString& path, const QString& customName, int32_t type, FWMDataModel* model)
    : m_path(path), m_customName(customName), m_type(type), m_dataModel(model)
{
    if (type != 2)
        m_bundlePath = derivedBundlePath(path);
    m_name = derivedName(m_bundlePath.isEmpty() ? path : m_bundlePath);
}

FWMExecutable::~FWMExecutable()
{
    if (m_dataModel && m_indexed)
        m_dataModel->_uncacheExecutable(this);
}

QString FWMExecutable::derivedBundlePath(const QString& path)
{
    if (path.isEmpty())
        return {};
    QString bundle = QVApplicationPathForExecutablePath(path);
    if (bundle == path || bundle.isEmpty())
        return {};
    return bundle;
}

QString FWMExecutable::derivedName(const QString& path)
{
    if (path.isEmpty())
        return {};
    QString name = FWCDisplayNameForPath(path);
    if (name.endsWith(QLatin1String(".app")))
        name.chop(4);
    return name;
}

void FWMExecutable::setBundlePath(const QString& bundlePath)
{
    m_bundlePath = bundlePath;
    m_name = derivedName(bundlePath.isEmpty() ? m_path : bundlePath);
}

bool FWMExecutable::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    const auto* e = dynamic_cast<const FWMExecutable*>(other);
    return e && &e->objectClassInfo() == &objectClassInfo() && e->m_path == m_path && e->m_customName == m_customName;
}

size_t FWMExecutable::hash() const
{
    const uint64_t p = qHash(m_path);
    const uint64_t c = m_customName.isEmpty() ? 0 : qHash(m_customName);
    const uint64_t h = c + 2 * p;
    return (p >> 63) ? (h ^ 0xc156c54f44df9cd5ull) : h;
}

QVariant FWMExecutable::indexValueForKey(const QString& key) const
{
    if (key == QLatin1String("path"))
        return m_path;
    if (key == QLatin1String("customName"))
        return m_customName.isEmpty() ? QVariant() : QVariant(m_customName);
    return {};
}

void FWMExecutable::initWithPrototype(const NS::Object& object, FWMDuplicationContext& context)
{
    FWMModelObject::initWithPrototype(object, context);
    const auto& prototype = static_cast<const FWMExecutable&>(object);
    m_type = prototype.m_type;
    m_path = prototype.m_path;
    m_name = prototype.m_name;
    m_bundlePath = prototype.m_bundlePath;
    m_customName = prototype.m_customName;
    m_dataModel = context.duplicateOf(prototype.m_dataModel).get();
    if (m_dataModel)
        m_dataModel->_cacheExecutable(this);
}

void FWMExecutable::encodeWithCoder(NS::Coder& coder) const
{
    coder.encodeInt32(m_type, QStringLiteral("type"));
    coder.encodeObject(m_path, QStringLiteral("path"));
    coder.encodeObject(m_name, QStringLiteral("name"));
    if (!m_bundlePath.isEmpty())
        coder.encodeObject(m_bundlePath, QStringLiteral("bundlePath"));
    if (!m_customName.isEmpty())
        coder.encodeObject(m_customName, QStringLiteral("customName"));
    coder.encodeConditionalObject(m_dataModel ? NS::wrap(m_dataModel->self()) : QVariant(), QStringLiteral("dataModel"));
}

bool FWMExecutable::initWithCoder(NS::Coder& coder)
{
    m_type = coder.decodeInt32(QStringLiteral("type"));
    auto text = [&](const char* key) {
        const QVariant v = coder.decodeObject(QLatin1String(key));
        return v.typeId() == QMetaType::QString ? v.toString() : QString();
    };
    m_path = text("path");
    m_customName = text("customName");
    if (coder.containsValueForKey(QStringLiteral("bundlePath")))
        m_bundlePath = text("bundlePath");
    else if (m_type != 2)
        m_bundlePath = derivedBundlePath(m_path);
    m_name = coder.containsValueForKey(QStringLiteral("name")) ? text("name")
                                                                : derivedName(m_bundlePath.isEmpty() ? m_path : m_bundlePath);
    if (auto model = coder.decodeObjectOfClass<FWMDataModel>(QStringLiteral("dataModel"))) {
        // Indexed at once: a model that goes first cuts the link of everything in its index.
        m_dataModel = model.get();
        m_dataModel->_cacheExecutable(this);
    }
    return true;
}
