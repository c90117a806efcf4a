#include "FWError.h"
#include "FWProfile.h"
#include "RecordingCoder.h"

#include "QVLocalizationPrivate.h"
#include "foundation/Bundle.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"

#include <gtest/gtest.h>

namespace {

const QString ResourcesDir = QStringLiteral(FW_TEST_DATA_DIR "/../../Resources");

class FWErrorTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("en")});
        FWError::setLocalizationTable(QStringLiteral("ErrorCases"),
                                      NS::Bundle::bundleWithPath(QStringLiteral(FW_TEST_DATA_DIR "/ErrorTexts")));
    }
    void TearDown() override
    {
        FWError::setLocalizationTable(QStringLiteral("FWError"), nullptr);
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
    }
};

} // namespace

TEST(FWError, SubstitutesArgumentsAtPlaceholders)
{
    const QVariantList args{5, QStringLiteral("a"), QVariant(), 3, 4, 5, 6, 7, 8, 9, 10, 11, QStringLiteral("twelve")};
    struct Case {
        const char* text;
        QVariantList arguments;
        const char* expected;
    } cases[] = {
        {"Value %0 here", {5}, "Value 5 here"},
        {"Value %0 here", {}, "Value <argument not supplied> here"},
        {"%12|", args, "twelve|"},
        {"%123", args, "twelve3"},
        {"%1x", args, "ax"},
        {"%x", args, "5x"},                 // no digit reads argument 0
        {"100%%", {}, "100%"},
        {"ends in %", {}, "ends in %"},
        {"%%0 kept", {7}, "%0 kept"},       // the piece after "%%" is plain text
        {"%%%0", {7}, "%7"},
        {"%2", args, "(null)"},             // a nil argument shows its description
        {"no placeholders", {1}, "no placeholders"},
        {"", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWError::substituteArguments(QString::fromUtf8(c.text), c.arguments), QString::fromUtf8(c.expected))
            << c.text;
}

TEST(FWError, IsAnErrorOfTheProductDomainWithCodeAndArguments)
{
    auto error = FWError::errorWithCode(7, {QVariant(-1), QStringLiteral("x")});
    EXPECT_EQ(error->domain(), "io.quorv.Ferrowall");
    EXPECT_EQ(error->code(), 7);
    EXPECT_TRUE(error->userInfo().isEmpty());
    EXPECT_EQ(error->arguments().size(), 2);

    // The arguments before the first nil count; a nil first argument gives none.
    EXPECT_EQ(FWError::initWithCode(7, {QVariant(1), QVariant(), QVariant(3)})->arguments().size(), 1);
    EXPECT_TRUE(FWError::initWithCode(7, {QVariant()})->arguments().isEmpty());

    try {
        FWError::initWithDomain(QStringLiteral("x"), 1, {});
        FAIL();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::GenericException);
        EXPECT_EQ(e.reason(), "FWError does not support initWithDomain:...");
    }
}

TEST_F(FWErrorTexts, TextsAreLookedUpByCodeWithArguments)
{
    auto error = FWError::errorWithCode(1, {QVariant(5), QStringLiteral("disk")});
    EXPECT_EQ(error->localizedDescription(), "Value 5 here");
    EXPECT_EQ(error->localizedFailureReason(), "Because of disk and 5");
    EXPECT_EQ(error->localizedRecoverySuggestion(), "Try 5 again");
    EXPECT_EQ(FWError::errorWithCode(1)->localizedDescription(), "Value <argument not supplied> here");
}

TEST_F(FWErrorTexts, MissingTextsFallBack)
{
    auto error = FWError::errorWithCode(9);
    EXPECT_EQ(error->localizedDescription(), "Description_9");
    EXPECT_TRUE(error->localizedFailureReason().isNull());
    EXPECT_TRUE(error->localizedRecoverySuggestion().isNull());
    EXPECT_EQ(error->localizedRecoveryOptions(), std::nullopt);
    // A text equal to its key is no text.
    EXPECT_EQ(FWError::errorWithCode(8)->localizedDescription(), "Description_8");

    // Without texts of their own, the user info answers.
    auto withInfo = FWError::initWithCode(9, {{NS::LocalizedFailureReasonErrorKey, QStringLiteral("why")},
                                             {NS::LocalizedRecoveryOptionsErrorKey,
                                              QVariantList{QStringLiteral("OK")}}},
                                         {});
    EXPECT_EQ(withInfo->localizedFailureReason(), "why");
    EXPECT_EQ(withInfo->localizedRecoveryOptions(), QStringList{"OK"});
}

TEST_F(FWErrorTexts, RecoveryOptionsStopAtTheFirstMissingOne)
{
    auto error = FWError::errorWithCode(6, {QStringLiteral("more")});
    EXPECT_EQ(error->localizedRecoveryOptions(), (QStringList{"Zero", "One more"}));
}

TEST(FWErrorShippedTexts, EveryCodeHasADescription)
{
    NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("en")});
    FWError::setLocalizationTable(QStringLiteral("FWError"), NS::Bundle::bundleWithPath(ResourcesDir));
    for (int code = 2; code <= 9; ++code) {
        const QString text = FWError::errorWithCode(code)->localizedDescription();
        EXPECT_NE(text, QStringLiteral("Description_%1").arg(code));
        EXPECT_FALSE(text.contains(QLatin1String("<argument not supplied>"))) << code;
    }
    FWError::setLocalizationTable(QStringLiteral("FWError"), nullptr);
    NS::Bundle::setUserLanguagesOverride(std::nullopt);
}

TEST(FWError, CodesBothWaysWithItsArguments)
{
    auto error = FWError::errorWithCode(7, {QVariant(-536870174), QStringLiteral("io")});
    for (bool keyed : {true, false}) {
        fwtest::RecordingCoder coder = fwtest::encodeWith(*error, keyed);
        EXPECT_EQ(coder.layout(), keyed ? "NSDomain:@ NSCode:q NSUserInfo:@ arguments:@" : "q @ @ @");
        auto back = fwtest::decodeWith<FWError>(coder);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(error.get()));
    }

    QString why;
    QByteArray archive = NS::KeyedArchiver::archivedDataWithRootObject(NS::wrap(error), &why);
    ASSERT_FALSE(archive.isEmpty()) << qPrintable(why);
    auto back = NS::KeyedUnarchiver::unarchivedObjectOfClass<FWError>(archive, &why);
    ASSERT_TRUE(back) << qPrintable(why);
    EXPECT_EQ(back->code(), 7);
    EXPECT_EQ(back->arguments(), error->arguments());
}

TEST(FWError, MalformedArchivesAreRefused)
{
    fwtest::RecordingCoder wrongArguments = fwtest::encodeWith(*FWError::errorWithCode(2), true);
    wrongArguments.set("arguments", '@', QStringLiteral("not a list"));
    EXPECT_THROW(fwtest::decodeWith<FWError>(wrongArguments), NS::Exception);

    fwtest::RecordingCoder otherDomain = fwtest::encodeWith(*FWError::errorWithCode(2), true);
    otherDomain.set("NSDomain", '@', QStringLiteral("elsewhere"));
    EXPECT_THROW(fwtest::decodeWith<FWError>(otherDomain), NS::Exception);

    fwtest::RecordingCoder wrongInfo = fwtest::encodeWith(*FWError::errorWithCode(2), false);
    wrongInfo.entries[2].value = 12;
    EXPECT_THROW(fwtest::decodeWith<FWError>(wrongInfo), NS::Exception);
}

TEST(FWProfileErrors, DuplicateNameErrorIsLocalizedFromTheProfileTable)
{
    QVLocalizationResetForTesting();
    NS::Bundle::setUserLanguagesOverride(QStringList{QStringLiteral("en")});
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(ResourcesDir));

    auto named = FWProfile::errorForDuplicateName(QStringLiteral("Office"));
    EXPECT_EQ(named->domain(), "FWProfileErrorDomain");
    EXPECT_EQ(named->code(), 1);
    EXPECT_EQ(named->localizedDescription(), "A profile named “Office” exists already.");
    EXPECT_EQ(named->localizedRecoverySuggestion(), "Please choose a different name.");

    auto generic = FWProfile::errorForDuplicateName(QString());
    EXPECT_EQ(generic->code(), 1);
    EXPECT_EQ(generic->localizedDescription(), "A profile with that name exists already.");

    NS::Bundle::setMainBundle(nullptr);
    NS::Bundle::setUserLanguagesOverride(std::nullopt);
    QVLocalizationResetForTesting();
}
