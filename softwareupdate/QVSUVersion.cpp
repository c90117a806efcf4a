#include "QVSUVersion.h"

#include "foundation/Bundle.h"
#include "foundation/Exception.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <QByteArray>
#include <QStringList>
#include <functional>

namespace {

// Reads decimal digits at *p; false when there are none. The value wraps like the platform's 32-bit read.
bool readDigits(const char*& p, int32_t& out)
{
    if (*p < '0' || *p > '9')
        return false;
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10u + uint32_t(*p - '0');
        ++p;
    }
    out = int32_t(value);
    return true;
}

} // namespace

QVSUParsedVersion QVSUParseVersionString(const QString& string)
{
    QVSUParsedVersion v;
    QByteArray utf8 = string.toUtf8();
    if (utf8.size() + 1 > 512)
        return v; // does not fit the conversion buffer
    const char* p = utf8.constData();
    if (!readDigits(p, v.major))
        return v;
    if (*p == '.') {
        ++p;
        if (!readDigits(p, v.minor))
            return v;
        if (*p == '.') {
            ++p;
            if (!readDigits(p, v.bugfix))
                return v;
        }
    }
    while (*p == ' ')
        ++p;
    if (*p == 'b' || *p == 'B') {
        ++p;
        if (qstrnicmp(p, "eta", 3) == 0)
            p += 3;
        int32_t beta = 0;
        if (readDigits(p, beta))
            v.beta = beta;
    }
    return v;
}

std::optional<QVSUVersion> QVSUVersion::versionWithVersionNumber(const QString& versionNumber, const QString& displayName)
{
    if (versionNumber.isNull())
        return std::nullopt;
    return QVSUVersion(versionNumber, displayName);
}

QVSUVersion::QVSUVersion(const QString& versionNumber, const QString& displayName)
{
    if (versionNumber.isNull())
        throw NS::Exception(NS::InvalidArgumentException,
                            QStringLiteral("-[QVSUVersion initWithVersionNumber:displayName:] invoked with versionNumber == nil"));
    m_versionNumber = versionNumber;
    m_displayName = displayName.isNull() ? versionNumber : displayName;
}

QString QVSUVersion::description() const
{
    if (m_displayName == m_versionNumber)
        return m_displayName;
    return m_displayName + QStringLiteral(" (") + m_versionNumber + QLatin1Char(')');
}

int QVSUCompareVersions(const std::optional<QVSUVersion>& a, const std::optional<QVSUVersion>& b)
{
    QVSUParsedVersion x = a ? QVSUParseVersionString(a->versionNumber()) : QVSUParsedVersion{};
    QVSUParsedVersion y = b ? QVSUParseVersionString(b->versionNumber()) : QVSUParsedVersion{};
    auto sign = [](int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); };
    if (x.major != y.major)
        return sign(int64_t(x.major) - y.major);
    if (x.minor != y.minor)
        return sign(int64_t(x.minor) - y.minor);
    if (x.bugfix != y.bugfix)
        return sign(int64_t(x.bugfix) - y.bugfix);
    if (x.beta == y.beta)
        return 0;
    if (x.beta == 0)
        return 1; // a release is newer than its betas
    if (y.beta == 0)
        return -1;
    return sign(int64_t(x.beta) - y.beta);
}

int QVSUVersion::compareVersion(const std::optional<QVSUVersion>& other) const { return QVSUCompareVersions(*this, other); }

std::optional<QVSUVersion> QVSUVersion::installedVersion()
{
    auto bundle = NS::Bundle::mainBundle();
    if (!bundle)
        return std::nullopt;
    QVariant number = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion"));
    QVariant shortVersion = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString"));
    if (number.typeId() != QMetaType::QString)
        return std::nullopt;
    return QVSUVersion(number.toString(),
                       shortVersion.typeId() == QMetaType::QString ? shortVersion.toString() : QString());
}

std::optional<QVSUVersion> QVSUVersion::systemVersion()
{
    auto current = QVVersionNumber::currentSystemVersion();
    if (!current)
        return std::nullopt;
    return QVSUVersion(current->versionString());
}

// --- QVVersionNumber --------------------------------------------------------------------------------------

std::optional<QVVersionNumber> QVVersionNumber::parse(const QString& string, int minComponents, int maxComponents)
{
    QStringList parts = string.split(QLatin1Char('.'));
    if (parts.size() < minComponents || parts.size() > maxComponents)
        return std::nullopt;
    uint64_t values[3] = {0, 0, 0};
    for (int i = 0; i < parts.size(); ++i) {
        // The component's leading integer value, 0 when it has none.
        QByteArray text = parts[i].trimmed().toLatin1();
        long long v = std::strtoll(text.constData(), nullptr, 10);
        values[i] = uint64_t(v);
    }
    return QVVersionNumber(values[0], values[1], values[2]);
}

std::optional<QVVersionNumber> QVVersionNumber::versionNumberWithVersionString(const QString& string)
{
    return parse(string, 1, 3);
}

QVVersionNumber QVVersionNumber::versionNumberWithVersionInteger(uint64_t n)
{
    return QVVersionNumber(n / 1000000, (n % 1000000) / 1000, n % 1000);
}

std::optional<QVVersionNumber> QVVersionNumber::currentSystemVersion()
{
    QVariant plist = NS::PropertyList::readFile(NS::Paths::resolve(QStringLiteral("/System/Library/CoreServices/SystemVersion.plist")));
    QString product = plist.toMap().value(QStringLiteral("ProductVersion")).toString();
    if (plist.typeId() != QMetaType::QVariantMap || product.isEmpty())
        product = QStringLiteral("10.10.5"); // the release the platform layer stands in for
    return versionNumberWithVersionString(product);
}

uint64_t QVVersionNumber::versionInteger() const { return m_major * 1000000 + (m_minor % 1000) * 1000 + (m_bugfix % 1000); }

QString QVVersionNumber::versionString() const
{
    if (m_bugfix != 0)
        return QStringLiteral("%1.%2.%3").arg(m_major).arg(m_minor).arg(m_bugfix);
    return QStringLiteral("%1.%2").arg(m_major).arg(m_minor);
}

int QVVersionNumber::compare(const QVVersionNumber& other) const
{
    uint64_t a = versionInteger(), b = other.versionInteger();
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool QVVersionNumber::isEqual(const QVVersionNumber& other) const
{
    return m_major == other.m_major && m_minor == other.m_minor && m_bugfix == other.m_bugfix;
}

size_t QVVersionNumber::hash() const
{
    std::hash<uint64_t> h;
    return h(m_major) ^ h(m_minor) ^ h(m_bugfix);
}

std::optional<QVSystemVersion> QVSystemVersion::systemVersionWithVersionString(const QString& string)
{
    auto v = parse(string, 2, 3);
    if (!v)
        return std::nullopt;
    return QVSystemVersion(v->major(), v->minor(), v->bugfix());
}

QVSystemVersion QVSystemVersion::systemVersionWithVersionInteger(uint64_t n)
{
    return QVSystemVersion(n / 1000000, (n % 1000000) / 1000, n % 1000);
}
