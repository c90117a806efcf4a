#include "FWError.h"

#include "FWCodingSupport.h"
#include "foundation/PropertyList.h"
#include "QVLocalizedString.h"
#include "foundation/Values.h"

#include <mutex>

NS_DEFINE_CLASS(FWError, 0)

namespace {

struct LocalizationSource {
    std::mutex mutex;
    QString table = QStringLiteral("FWError");
    NS::Ref<NS::Bundle> bundle;
};

LocalizationSource& localizationSource()
{
    static LocalizationSource* source = new LocalizationSource;
    return *source;
}

} // namespace

FWError::FWError() { setErrorFields(Domain, 0, {}); }

FWError::FWError(qint64 code, QVariantMap userInfo, QVariantList arguments) : m_arguments(std::move(arguments))
{
    setErrorFields(Domain, code, std::move(userInfo));
}

FWErrorRef FWError::initWithCode(qint64 code, const QVariantMap& userInfo, const QVariantList& argumentsArray)
{
    QVariantList copied;
    copied.reserve(argumentsArray.size());
    for (const QVariant& argument : argumentsArray)
        copied.append(NS::copyValue(argument));
    return NS::make<FWError>(code, userInfo, std::move(copied));
}

FWErrorRef FWError::initWithCode(qint64 code, std::initializer_list<QVariant> arguments)
{
    QVariantList list;
    for (const QVariant& argument : arguments) {
        if (!argument.isValid())
            break;
        list.append(argument);
    }
    return initWithCode(code, QVariantMap(), list);
}

FWErrorRef FWError::errorWithCode(qint64 code, std::initializer_list<QVariant> arguments)
{
    return initWithCode(code, arguments);
}

FWErrorRef FWError::initWithDomain(const QString&, qint64, const QVariantMap&)
{
    NS::Exception::raise(NS::GenericException, QStringLiteral("FWError does not support initWithDomain:..."));
}

void FWError::setLocalizationTable(const QString& table, const NS::Ref<NS::Bundle>& bundle)
{
    LocalizationSource& source = localizationSource();
    std::lock_guard guard(source.mutex);
    source.table = table;
    source.bundle = bundle;
}

QString FWError::substituteArguments(const QString& text, const QVariantList& arguments)
{
    const QStringList pieces = text.split(QLatin1Char('%'));
    QString result = pieces.first();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        if (piece.isEmpty()) {
            // "%%": one percent sign, and the following piece is plain text.
            result += QLatin1Char('%');
            if (++i < pieces.size())
                result += pieces[i];
            continue;
        }
        qsizetype digits = 0;
        int index = 0;
        while (digits < 2 && digits < piece.size() && piece[digits] >= QLatin1Char('0') && piece[digits] <= QLatin1Char('9')) {
            index = index * 10 + (piece[digits].unicode() - '0');
            ++digits;
        }
        result += index < arguments.size() ? NS::describe(arguments[index]) : ArgumentNotSupplied;
        result += QStringView(piece).mid(digits);
    }
    return result;
}

QString FWError::localizedTextForKey(const QString& key) const
{
    QString table;
    NS::Ref<NS::Bundle> bundle;
    {
        LocalizationSource& source = localizationSource();
        std::lock_guard guard(source.mutex);
        table = source.table;
        bundle = source.bundle;
    }
    // Only asks: an error without a text of its own is described another way.
    bool found = false;
    const QString text = QVLocalizedString(key, table, bundle, &found);
    if (!found || text.isNull() || text == key)
        return QString();
    return substituteArguments(text, m_arguments);
}

QString FWError::localizedDescription() const
{
    const QString key = QStringLiteral("Description_%1").arg(code());
    const QString text = localizedTextForKey(key);
    return text.isNull() ? key : text;
}

QString FWError::localizedFailureReason() const
{
    const QString text = localizedTextForKey(QStringLiteral("FailureReason_%1").arg(code()));
    return text.isNull() ? NS::Error::localizedFailureReason() : text;
}

QString FWError::localizedRecoverySuggestion() const
{
    const QString text = localizedTextForKey(QStringLiteral("RecoverySuggestion_%1").arg(code()));
    return text.isNull() ? NS::Error::localizedRecoverySuggestion() : text;
}

std::optional<QStringList> FWError::localizedRecoveryOptions() const
{
    QStringList options;
    for (int n = 0; n < 10; ++n) {
        const QString text = localizedTextForKey(QStringLiteral("Recovery_%1_Option_%2").arg(code()).arg(n));
        if (text.isNull())
            break;
        options << text;
    }
    if (options.isEmpty())
        return NS::Error::localizedRecoveryOptions();
    return options;
}

bool FWError::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    const auto* o = dynamic_cast<const FWError*>(other);
    return o && NS::Error::isEqual(other) && NS::isEqualValue(o->m_arguments, m_arguments);
}

void FWError::encodeWithCoder(NS::Coder& coder) const
{
    NS::Error::encodeWithCoder(coder);
    if (coder.allowsKeyedCoding())
        coder.encodeObject(m_arguments, QStringLiteral("arguments"));
    else
        coder.encodeObject(m_arguments);
}

bool FWError::initWithCoder(NS::Coder& coder)
{
    if (!NS::Error::initWithCoder(coder))
        return false;
    if (domain() != Domain)
        FWCoding::raiseBadArchive(QStringLiteral("an FWError of domain %1").arg(domain()));
    // The user info (nil for every error made here) and the arguments (numbers at most) must be property
    // lists: an object in them could be this very error, a cycle that would never be freed.
    if (!NS::isPropertyList(QVariant(userInfo())))
        FWCoding::raiseBadArchive(QStringLiteral("an FWError whose user info is not a property list"));
    const QVariant arguments =
        coder.allowsKeyedCoding() ? coder.decodeObject(QStringLiteral("arguments")) : coder.decodeObject();
    m_arguments = FWCoding::toPropertyListArray(arguments, "arguments");
    return true;
}
