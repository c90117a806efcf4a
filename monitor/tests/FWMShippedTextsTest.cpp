// The monitor's texts as the installed program shows them: with the program's own bundle and table, the keys
// its inspector and capture panel look up read as words, and the record of missing resources stays empty.

#include "FWMConnectionInspectorContent.h"
#include "FWMConnectionInspectorSections.h"
#include "FWMTrafficDump.h"

#include "QVLocalizationPrivate.h"
#include "QVLocalizedString.h"

#include "foundation/Date.h"

#include <gtest/gtest.h>

namespace {

TEST(FWMShippedTexts, TheInspectorAndTheCapturePanelShowWordsNotKeys)
{
    const QVShippedTextsForTesting texts(QStringLiteral(FWM_SHIPPED_BUNDLE), QStringLiteral("Monitor"));

    const NS::Date now = NS::Date::now();
    const NS::Date before(now.timeIntervalSinceReferenceDate() - 24);
    EXPECT_EQ(FWMConnectionInspectorContent::humanReadableDate(before, std::nullopt), "24s ago");
    EXPECT_EQ(FWMConnectionInspectorContent::humanReadableDate(NS::Date(now.timeIntervalSinceReferenceDate() - 3725), now),
              "1h 02m before the snapshot");
    // "curl - <date> at <time>": the word between date and time is a word of the table.
    const QString name = FWMTrafficDump::proposedFileName(QStringLiteral("curl"), now);
    EXPECT_TRUE(name.contains(QStringLiteral(" at "))) << qPrintable(name);
    EXPECT_FALSE(name.contains(u'_')) << qPrintable(name);
    // Section keys read as the desktop writes key combinations.
    EXPECT_EQ(FWMConnectionInspectorSections().hotkey(0), "Ctrl+1");
    for (const QString& title : FWMConnectionInspectorContent::sectionTitles())
        EXPECT_EQ(QVLocalizedStringForKey(title), title);

    EXPECT_EQ(QVShippedTextsForTesting::missingTexts(), QStringList());
}

} // namespace
