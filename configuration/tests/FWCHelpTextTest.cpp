#include "FWCLocalizedHelpTextTransformer.h"

#include "FWCTestTexts.h"
#include "FWGeneratedHelpText.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "QVDateFormatter.h"

#include "foundation/UserDefaults.h"

namespace {

// Texts are their keys here, so the sentences show which pattern was chosen and what was put into it.
class HelpTexts : public fwctest::TextsFixture {
protected:
    void SetUp() override
    {
        TextsFixture::SetUp();
        NS::UserDefaults::standardUserDefaults()->setBool(true, QStringLiteral("UseNSUserDefaults"));
        setDetailLevel(2);
    }
    static void setDetailLevel(int level) { FWUserDefaults::sharedInstance()->setInteger(level, FWRuleDetailLevel); }
    static void setLanguages(const QStringList& languages) { NS::Bundle::setUserLanguagesOverride(languages); }

    QVariant shown(const QVariant& stored) const { return m_transformer.transformedValue(stored); }
    QString shownGenerated(const QVariantMap& record) const
    {
        return shown(FWCGeneratedHelpTextFromDictionary(record)).toString();
    }

private:
    FWCLocalizedHelpTextTransformer m_transformer;
};

QVariantMap outgoingRecord()
{
    return {{FWCHelpTextDirectionKey, 1},
            {FWCHelpTextProcessPathKey, QStringLiteral("/usr/bin/curl")},
            {FWCHelpTextPeerKey, QStringLiteral("www.example.org")},
            {FWCHelpTextPortKey, 443},
            {FWCHelpTextProtocolKey, 6},
            {FWCHelpTextActionKey, 1},
            {FWCHelpTextOriginKey, 3}};
}

} // namespace

TEST_F(HelpTexts, TheSectionOfThePreferredLanguageIsShown)
{
    const QString both = QStringLiteral("#en\nAllows updates.\n#de\nErlaubt Updates.\n");
    const struct {
        QString stored;
        QStringList languages;
        const char* text; // null: nothing shown
    } cases[] = {
        {both, {"de"}, "Erlaubt Updates."},
        {both, {"de-CH"}, "Erlaubt Updates."},
        {both, {"en"}, "Allows updates."},
        {both, {"fr", "de"}, "Erlaubt Updates."},
        {both, {"fr"}, "Allows updates."}, // no match: the first listed
        {"# en, de\n  Shared text.  \n", {"de"}, "Shared text."},
        {"#en\tde\nShared text.", {"en"}, "Shared text."},
        {"Just a text without sections.", {"en"}, nullptr},
        {"Preamble\n#en\nLine one\n\nLine two\n", {"en"}, "Line one\n\nLine two"},
        {"#de\n\n#en\nOnly English.", {"de"}, "Only English."}, // an empty section is passed over
        {"#en\nFirst.\n#en\nSecond.", {"en"}, "Second."},
        {"", {"en"}, nullptr},
    };
    for (const auto& c : cases) {
        setLanguages(c.languages);
        const QVariant text = shown(c.stored);
        if (!c.text)
            EXPECT_FALSE(text.isValid()) << c.stored.toStdString();
        else
            EXPECT_EQ(text.toString(), QString::fromUtf8(c.text)) << c.stored.toStdString();
    }
    EXPECT_FALSE(shown(QVariant(42)).isValid());
    EXPECT_FALSE(shown(QVariant()).isValid());
}

TEST_F(HelpTexts, AGeneratedRecordIsRenderedAndCanShareAHeader)
{
    setLanguages({"de"});
    const QString record = FWCGeneratedHelpTextFromDictionary(outgoingRecord());
    ASSERT_TRUE(record.startsWith(QStringLiteral("#generated\n")));
    const QString expected = QStringLiteral("_helpTextFormat  curl _connectToPortHelpTextFormat www.example.org port "
                                            "443 (https) _helpTextReplyInfoFormat allowed via connection alert");
    EXPECT_EQ(shown(record).toString(), expected);
    // The rendering is stored under every later name of the same header, too.
    QString shared = record;
    shared.replace(QStringLiteral("#generated\n"), QStringLiteral("#generated, de\n"));
    EXPECT_EQ(shown("#en\nEnglish.\n" + shared).toString(), expected);
}

TEST_F(HelpTexts, GeneratedRecordVariants)
{
    QVariantMap incoming = outgoingRecord();
    incoming[FWCHelpTextDirectionKey] = 0;
    incoming[FWCHelpTextPeerKey] = QStringLiteral("192.0.2.9");
    incoming[FWCHelpTextPortKey] = 22;
    incoming[FWCHelpTextActionKey] = 2;
    incoming[FWCHelpTextOriginKey] = 10;
    QVariantMap noPort = outgoingRecord();
    noPort[FWCHelpTextPortKey] = 0;
    noPort[FWCHelpTextProtocolKey] = 1;
    QVariantMap counted = outgoingRecord();
    counted[FWCHelpTextConnectionAttemptCountKey] = 12;
    counted[FWCHelpTextAdditionalNotesKey] = 1;
    QVariantMap withNotes = outgoingRecord();
    withNotes[FWCHelpTextAdditionalNotesKey] = 2;
    withNotes[FWCHelpTextOriginKey] = 14;
    QVariantMap unknownOrigin = outgoingRecord();
    unknownOrigin[FWCHelpTextOriginKey] = 5;
    const struct {
        QVariantMap record;
        int level;
        const char* text;
    } cases[] = {
        {outgoingRecord(), 1, "_helpTextFormat  curl _connectToPortHelpTextFormat www.example.org TCP port 443 "
                              "(https) _helpTextReplyInfoFormat allowed via connection alert"},
        {outgoingRecord(), 3, "_helpTextFormat  curl www.example.org _helpTextReplyInfoFormat allowed via connection "
                              "alert"},
        {outgoingRecord(), 0, "_helpTextFormat  curl _connectUsingProtocolHelpTextFormat www.example.org TCP "
                              "protocol _helpTextReplyInfoFormat allowed via connection alert"},
        {noPort, 2, "_helpTextFormat  curl _connectUsingProtocolHelpTextFormat www.example.org ICMP protocol "
                    "_helpTextReplyInfoFormat allowed via connection alert"},
        {noPort, 3, "_helpTextFormat  curl _connectUsingProtocolHelpTextFormat www.example.org ICMP protocol "
                    "_helpTextReplyInfoFormat allowed via connection alert"},
        {incoming, 2, "_incomingHelpTextFormat  192.0.2.9 _connectToPortHelpTextFormat curl port 22 (ssh) "
                      "_helpTextReplyInfoWithSuffixFormat denied automatically because this kind of incoming "
                      "connection cannot be delayed"},
        {counted, 2, "_connectWithCountHelpTextFormat  curl 12"},
        {{{FWCHelpTextAdditionalNotesKey, 2}}, 2, "_additionalNotes_launchdSSHAutoMigrated"},
        {withNotes, 3, "_helpTextFormat  curl www.example.org _helpTextReplyInfoFormat allowed automatically during "
                       "Permissive Mode\n\n_additionalNotes_launchdSSHAutoMigrated"},
        {unknownOrigin, 3, "_helpTextFormat  curl www.example.org _helpTextReplyInfoFormat allowed "},
    };
    for (const auto& c : cases) {
        setDetailLevel(c.level);
        EXPECT_EQ(shownGenerated(c.record), QString::fromUtf8(c.text)) << c.level;
    }
}

TEST_F(HelpTexts, TheDateIsShownWithoutATime)
{
    QVariantMap record = outgoingRecord();
    const NS::Date date(789012345.0);
    record[FWCHelpTextDateKey] = QVariant::fromValue(date);
    QVDateFormatter formatter;
    formatter.setDateStyle(QVDateFormatter::MediumStyle);
    const QString day = formatter.stringFromDate(date);
    ASSERT_FALSE(day.isEmpty());
    EXPECT_TRUE(shownGenerated(record).startsWith(QStringLiteral("_helpTextFormat %1 curl ").arg(day)))
        << shownGenerated(record).toStdString();
}
