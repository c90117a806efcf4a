#include "QVNameprepExtensions.h"

#include <QChar>
#include <QList>
#include <string>

namespace {

template <class Keep> QString filtered(const QString& string, Keep keep)
{
    std::u32string kept;
    for (uint c : string.toUcs4())
        if (keep(char32_t(c)))
            kept.push_back(char32_t(c));
    return QString::fromUcs4(kept.data(), qsizetype(kept.size()));
}

} // namespace

QString looseNameprepString(const QString& string)
{
    if (string.isNull())
        return QString();
    const QString normalized = string.toLower().normalized(QString::NormalizationForm_KC);
    return filtered(normalized, [](char32_t c) {
        const QChar::Category category = QChar::category(c);
        return !(category == QChar::Separator_Space || c == U'\t' || category == QChar::Other_Control
                 || category == QChar::Other_Format);
    });
}

QString nameprepString(const QString& string)
{
    if (string.isNull())
        return QString();
    const QString normalized = string.toUpper().toLower().normalized(QString::NormalizationForm_KC);
    return filtered(normalized, [](char32_t c) {
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
            return true;
        default:
            return c == U'.' || c == U'-';
        }
    });
}
