#include "appkit/Pasteboard.h"

#include "foundation/PropertyList.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QUuid>
#include <map>

namespace NS {

NS_DEFINE_CLASS_NAMED(Pasteboard, "NSPasteboard", 0)

namespace {
const QString customMime = QStringLiteral("application/x-ferrowall-pasteboard-type;name=");

std::map<QString, Ref<Pasteboard>>& registry()
{
    static std::map<QString, Ref<Pasteboard>> r;
    return r;
}

QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// A counter bumped whenever the Qt clipboard changes under us (another program, or Qt itself).
long& clipboardSerial()
{
    static long serial = 0;
    return serial;
}
void watchClipboard()
{
    static bool watching = false;
    if (watching)
        return;
    if (QClipboard* cb = clipboard()) {
        QObject::connect(cb, &QClipboard::dataChanged, [] { ++clipboardSerial(); });
        watching = true;
    }
}

// The system clipboard the pasteboard named `name` mirrors (only the general one does), watched from now on;
// null when there is none.
QClipboard* mirroredClipboard(const QString& name)
{
    if (name != GeneralPboard)
        return nullptr;
    QClipboard* cb = clipboard();
    if (cb)
        watchClipboard();
    return cb;
}

// A stored value as bytes: data as it is, text as UTF-8, anything else as an XML property list.
QByteArray bytesOf(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QByteArray)
        return v.toByteArray();
    if (v.metaType().id() == QMetaType::QString)
        return v.toString().toUtf8();
    return PropertyList::write(v, PropertyList::Format::XML);
}
} // namespace

Pasteboard::Pasteboard(const QString& name) : m_name(name) {}

Ref<Pasteboard> Pasteboard::generalPasteboard() { return pasteboardWithName(GeneralPboard); }

Ref<Pasteboard> Pasteboard::pasteboardWithName(const QString& name)
{
    auto& r = registry();
    auto it = r.find(name);
    if (it != r.end())
        return it->second;
    auto pb = make<Pasteboard>(name);
    r.emplace(name, pb);
    return pb;
}

Ref<Pasteboard> Pasteboard::pasteboardWithUniqueName()
{
    return pasteboardWithName(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

QString Pasteboard::canonicalType(const QString& type)
{
    if (type == StringPboardType)
        return PasteboardTypeString;
    return type;
}

long Pasteboard::changeCount() const
{
    pullFromClipboard();
    return m_changeCount;
}

long Pasteboard::declareTypes(const QStringList& types, const ObjectRef&)
{
    m_types.clear();
    m_values.clear();
    m_open = false;
    for (const QString& t : types)
        if (!m_types.contains(canonicalType(t)))
            m_types.append(canonicalType(t));
    ++m_changeCount;
    pushToClipboard();
    return m_changeCount;
}

long Pasteboard::addTypes(const QStringList& types, const ObjectRef&)
{
    for (const QString& t : types)
        if (!m_types.contains(canonicalType(t)))
            m_types.append(canonicalType(t));
    return m_changeCount;
}

long Pasteboard::clearContents()
{
    m_types.clear();
    m_values.clear();
    m_open = true;
    ++m_changeCount;
    pushToClipboard();
    return m_changeCount;
}

QStringList Pasteboard::types() const
{
    pullFromClipboard();
    return m_types;
}

QString Pasteboard::availableTypeFromArray(const QStringList& types) const
{
    pullFromClipboard();
    for (const QString& t : types)
        if (m_types.contains(canonicalType(t)) && m_values.contains(canonicalType(t)))
            return t;
    return {};
}

bool Pasteboard::canSet(const QString& type)
{
    if (m_types.contains(type))
        return true;
    if (!m_open)
        return false;
    m_types.append(type);
    return true;
}

bool Pasteboard::setValueForType(const QVariant& value, const QString& type)
{
    pullFromClipboard();
    if (!canSet(type))
        return false;
    m_values[type] = value;
    pushToClipboard();
    return true;
}

bool Pasteboard::setStringForType(const QString& string, const QString& type)
{
    const QString t = canonicalType(type);
    return setValueForType(string, t);
}

bool Pasteboard::setDataForType(const QByteArray& data, const QString& type)
{
    const QString t = canonicalType(type);
    return setValueForType(data, t);
}

bool Pasteboard::setPropertyListForType(const QVariant& plist, const QString& type)
{
    const QString t = canonicalType(type);
    if (!PropertyList::isPropertyList(plist))
        return false;
    return setValueForType(plist, t);
}

QString Pasteboard::stringForType(const QString& type) const
{
    pullFromClipboard();
    const QVariant v = m_values.value(canonicalType(type));
    if (!v.isValid())
        return QString();
    if (v.metaType().id() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    if (v.metaType().id() == QMetaType::QString)
        return v.toString();
    return QString();
}

QByteArray Pasteboard::dataForType(const QString& type) const
{
    pullFromClipboard();
    const QVariant v = m_values.value(canonicalType(type));
    if (!v.isValid())
        return {};
    return bytesOf(v);
}

QVariant Pasteboard::propertyListForType(const QString& type) const
{
    pullFromClipboard();
    const QVariant v = m_values.value(canonicalType(type));
    if (v.metaType().id() == QMetaType::QByteArray) {
        const QVariant parsed = PropertyList::read(v.toByteArray());
        return parsed;
    }
    return v;
}

QMimeData* Pasteboard::makeMimeData() const
{
    pullFromClipboard();
    auto* mime = new QMimeData;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const QString& type = it.key();
        const QVariant& v = it.value();
        if (type == PasteboardTypeString) {
            mime->setText(v.toString());
        } else if (type == FilenamesPboardType) {
            QList<QUrl> urls;
            for (const QVariant& path : v.toList())
                urls.append(QUrl::fromLocalFile(path.toString()));
            mime->setUrls(urls);
        }
        mime->setData(customMime + type, bytesOf(v));
    }
    return mime;
}

void Pasteboard::setContentsFromMimeData(const QMimeData& mime)
{
    m_types.clear();
    m_values.clear();
    m_open = false;
    ++m_changeCount;
    for (const QString& format : mime.formats()) {
        if (!format.startsWith(customMime))
            continue;
        const QString type = format.mid(customMime.size());
        const QByteArray bytes = mime.data(format);
        m_types.append(type);
        if (type == PasteboardTypeString)
            m_values[type] = QString::fromUtf8(bytes);
        else
            m_values[type] = bytes;
    }
    if (!m_types.contains(PasteboardTypeString) && mime.hasText()) {
        m_types.append(PasteboardTypeString);
        m_values[PasteboardTypeString] = mime.text();
    }
    if (!m_types.contains(FilenamesPboardType) && mime.hasUrls()) {
        QVariantList paths;
        for (const QUrl& u : mime.urls())
            if (u.isLocalFile())
                paths.append(u.toLocalFile());
        if (!paths.isEmpty()) {
            m_types.append(FilenamesPboardType);
            m_values[FilenamesPboardType] = paths;
        }
    }
}

void Pasteboard::pushToClipboard()
{
    QClipboard* cb = mirroredClipboard(m_name);
    if (!cb)
        return;
    m_seenClipboardSerial = clipboardSerial(); // what we hold is current: no pull while making the data
    cb->setMimeData(makeMimeData());
    m_seenClipboardSerial = clipboardSerial();
}

void Pasteboard::pullFromClipboard() const
{
    QClipboard* cb = mirroredClipboard(m_name);
    if (!cb)
        return;
    if (m_seenClipboardSerial == clipboardSerial())
        return;
    // The clipboard changed outside us: it is new contents.
    auto* self = const_cast<Pasteboard*>(this);
    self->m_seenClipboardSerial = clipboardSerial();
    if (const QMimeData* mime = cb->mimeData()) {
        self->setContentsFromMimeData(*mime);
    } else {
        self->m_types.clear();
        self->m_values.clear();
        self->m_open = false;
        ++self->m_changeCount;
    }
}

} // namespace NS
