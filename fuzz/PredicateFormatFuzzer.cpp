// Predicate format strings from untrusted text (formats can come from stored data): parse them with a fixed
// argument list, evaluate what parsed against a few values, and check that the printed form parses again.

#include "FuzzSupport.h"

#include "foundation/Date.h"
#include "foundation/Predicate.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString format = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QVariantList arguments{3, QStringLiteral("Home"), QVariant::fromValue(NS::Date(1000)), QStringLiteral("ruleName"),
                                        1.5, QVariantList{1, QStringLiteral("a")}, QVariant()};
    QString error;
    auto predicate = NS::Predicate::parse(format, arguments, &error);
    if (!predicate)
        return 0;
    const QVariantMap record{{QStringLiteral("ruleName"), QStringLiteral("Café")},
                             {QStringLiteral("action"), 1},
                             {QStringLiteral("tags"), QVariantList{QStringLiteral("web"), 2}},
                             {QStringLiteral("profile"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Home")}}}};
    predicate->evaluateWithObject(record);
    predicate->evaluateWithObject(QVariantList{record, 5});
    predicate->evaluateWithObject(QStringLiteral("text"));
    predicate->evaluateWithObject(QVariant());
    // What a predicate prints is a format that parses back.
    if (!NS::Predicate::parse(predicate->predicateFormat(), {}, &error))
        std::abort();
    return 0;
}
