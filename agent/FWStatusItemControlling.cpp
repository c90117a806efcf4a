#include "FWStatusItemControlling.h"

#include "foundation/Null.h"
#include "foundation/Number.h"

#include <cmath>

namespace {

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

bool isList(const QVariant& v) { return v.typeId() == QMetaType::QVariantList; }

// A date element: a date, or null / nil for none.
bool readDate(const QVariant& v, std::optional<NS::Date>* out)
{
    if (NS::isNilOrNull(v)) {
        *out = std::nullopt;
        return true;
    }
    if (v.metaType() != QMetaType::fromType<NS::Date>())
        return false;
    const NS::Date date = v.value<NS::Date>();
    if (!date.isValid())
        return false;
    *out = date;
    return true;
}

} // namespace

std::optional<FWStatusItemTrafficRates> FWStatusItemDecodeTrafficRates(const QVariant& rates, const QVariant& dates,
                                                                       QString* error)
{
    const bool ratesNil = !rates.isValid(), datesNil = !dates.isValid();
    if ((!ratesNil && !isList(rates)) || (!datesNil && !isList(dates))) {
        fail(error, QStringLiteral("the rates and dates are not arrays"));
        return std::nullopt;
    }
    const QVariantList rateList = rates.toList(), dateList = dates.toList();
    FWStatusItemTrafficRates result;
    for (int i = 0; i < 2; ++i) {
        if (i < rateList.size()) {
            const QVariant& level = rateList.at(i);
            if (!NS::isNumber(level)) {
                fail(error, QStringLiteral("a level is not a number"));
                return std::nullopt;
            }
            const float value = NS::floatValue(level);
            if (std::isnan(value)) {
                fail(error, QStringLiteral("a level is not a number"));
                return std::nullopt;
            }
            result.levels[size_t(i)] = value;
        }
        if (i < dateList.size() && !readDate(dateList.at(i), &result.dates[size_t(i)])) {
            fail(error, QStringLiteral("a last-packet date is neither a date nor null"));
            return std::nullopt;
        }
    }
    return result;
}

std::optional<std::array<double, 2>> FWStatusItemDecodeNumericalRates(const QVariant& rates, QString* error)
{
    if (!isList(rates) || rates.toList().size() != 2) {
        fail(error, QStringLiteral("the numerical rates are not an array of two"));
        return std::nullopt;
    }
    const QVariantList list = rates.toList();
    std::array<double, 2> result{};
    for (int i = 0; i < 2; ++i) {
        if (!NS::isNumber(list.at(i))) {
            fail(error, QStringLiteral("a rate is not a number"));
            return std::nullopt;
        }
        const double value = NS::doubleValue(list.at(i));
        if (!std::isfinite(value) || value < 0) {
            fail(error, QStringLiteral("a rate is not a finite number of bytes per second"));
            return std::nullopt;
        }
        result[size_t(i)] = value;
    }
    return result;
}

std::optional<std::optional<NS::Date>> FWStatusItemDecodeBlockedDate(const QVariant& date, QString* error)
{
    std::optional<NS::Date> value;
    if (!readDate(date, &value)) {
        fail(error, QStringLiteral("the blocked date is not a date"));
        return std::nullopt;
    }
    return value;
}

std::optional<QVariantList> FWStatusItemDecodeTrafficDumpInfo(const QVariant& info, QString* error)
{
    if (!info.isValid())
        return QVariantList();
    if (!isList(info)) {
        fail(error, QStringLiteral("the capture list is not an array"));
        return std::nullopt;
    }
    const QVariantList list = info.toList();
    for (const QVariant& element : list) {
        if (element.typeId() != QMetaType::QVariantMap) {
            fail(error, QStringLiteral("a capture is not a dictionary"));
            return std::nullopt;
        }
    }
    return list;
}

FWStatusItemTrafficDump FWStatusItemReadTrafficDump(const QVariantMap& dictionary)
{
    FWStatusItemTrafficDump dump;
    const QVariant identifier = dictionary.value(FWStatusItemTrafficDumpIdentifierKey);
    if (identifier.typeId() == QMetaType::QString)
        dump.identifier = identifier.toString();
    const QVariant name = dictionary.value(FWStatusItemTrafficDumpProcessName);
    if (name.typeId() == QMetaType::QString)
        dump.processName = name.toString();
    const QVariant path = dictionary.value(FWStatusItemTrafficDumpFilePathKey);
    if (path.typeId() == QMetaType::QString)
        dump.filePath = path.toString();
    const QVariant totals = dictionary.value(FWStatusItemTrafficDumpTotalAmountsKey);
    if (isList(totals)) {
        const QVariantList list = totals.toList();
        for (int i = 0; i < 2 && i < list.size(); ++i) {
            const QVariant& total = list.at(i);
            if (!NS::isNumber(total) || NS::isBoolNumber(total))
                continue;
            const double asDouble = NS::doubleValue(total);
            // Byte counts are not negative; anything else is unreadable and counts as 0.
            if (std::isfinite(asDouble) && asDouble >= 0)
                dump.totals[size_t(i)] = NS::longLongValue(total);
        }
    }
    return dump;
}
