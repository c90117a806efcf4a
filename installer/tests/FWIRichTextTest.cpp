// Rich text read for display: the formatting the licence uses, special characters, skipped destinations,
// links, and damaged or hostile files (refused with a reason, or read for the text they hold).

#include "FWIRichText.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

NS::Ref<NS::AttributedString> read(const QByteArray& rtf, QString* error = nullptr)
{
    NS::Application::sharedApplication(); // fonts need the application
    return FWIAttributedStringFromRTF(rtf, error);
}

// The attributes at the first place `needle` occurs.
QVariantMap attributesAt(const NS::AttributedString& text, const QString& needle)
{
    const qsizetype at = text.string().indexOf(needle);
    EXPECT_GE(at, 0) << needle.toStdString() << " in " << text.string().toStdString();
    return at < 0 ? QVariantMap() : text.attributesAtIndex(quint64(at));
}

NS::Ref<NS::Font> fontOf(const QVariantMap& attributes) { return NS::unwrap<NS::Font>(attributes.value(NS::FontAttributeName)); }

} // namespace

TEST(FWIRichText, TextWithoutItsMarkup)
{
    const struct {
        const char* rtf;
        const char* text;
    } cases[] = {
        {"{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Helvetica;}}\\f0\\fs24 Ferrowall licence agreement.\\par}", "Ferrowall licence agreement.\n"},
        {"{\\rtf1 one\\par two\\line three\\tab four}", "one\ntwo\u2028three\tfour"},
        {"{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
        {"{\\rtf1 caf\\'e9 \\'80 \\'93q\\'94}", "caf\u00e9 \u20ac \u201cq\u201d"},
        {"{\\rtf1 \\u8364? \\uc2\\u8220XY quote\\u-3913?}", "\u20ac \u201c quote\uf0b7"},
        {"{\\rtf1 a\\~b\\_c\\-d}", "a\u00a0b\u2011cd"},
        {"{\\rtf1 \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}", "\u2014\u2013\u2022\u2018\u2019\u201c\u201d"},
        {"{\\rtf1{\\info{\\title Secret}{\\author Someone}}{\\stylesheet{\\s0 Normal;}}shown}", "shown"},
        {"{\\rtf1{\\*\\generator Tool 1.0;}{\\*\\unknowndestination hidden}shown{\\pict 0123abcd}}", "shown"},
        {"{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}text}", "text"},
        {"  \r\n{\\rtf1 leading space}", "leading space"},
        {"{\\rtf1 line\r\nbreaks\rare\nnot text}", "linebreaksarenot text"},
        {"{\\rtf1 first\\\npara}", "first\npara"},
        {"{\\rtf1 end} after the document", "end"},
    };
    for (const auto& c : cases) {
        QString error;
        const auto text = read(QByteArray(c.rtf), &error);
        ASSERT_TRUE(text) << c.rtf << ": " << error.toStdString();
        EXPECT_EQ(text->string(), QString::fromUtf8(c.text)) << c.rtf;
    }
}

TEST(FWIRichText, CharacterAndParagraphFormatting)
{
    const auto text = read("{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1\\fmodern Courier-New;}}"
                           "{\\colortbl;\\red0\\green0\\blue0;\\red153\\green0\\blue51;}"
                           "\\pard\\qc\\b\\fs28 Title\\b0\\fs24\\par"
                           "\\pard\\ql\\sb240\\li360\\fi-180 plain {\\i slanted} {\\ul under\\ulnone  not} {\\cf2 red} {\\f1 mono} "
                           "{\\b\\i both}\\plain  reset\\par}");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->string(), "Title\nplain slanted under not red mono both reset\n");

    const QVariantMap title = attributesAt(*text, "Title");
    ASSERT_TRUE(fontOf(title));
    EXPECT_TRUE(fontOf(title)->isBold());
    EXPECT_EQ(fontOf(title)->pointSize(), 14);
    const auto centred = NS::unwrap<NS::ParagraphStyle>(title.value(NS::ParagraphStyleAttributeName));
    ASSERT_TRUE(centred);
    EXPECT_EQ(centred->alignment(), NS::TextAlignment::Center);

    const QVariantMap plain = attributesAt(*text, "plain");
    EXPECT_FALSE(fontOf(plain)->isBold());
    EXPECT_FALSE(fontOf(plain)->qfont().italic());
    EXPECT_EQ(fontOf(plain)->pointSize(), 12);
    const auto left = NS::unwrap<NS::ParagraphStyle>(plain.value(NS::ParagraphStyleAttributeName));
    ASSERT_TRUE(left);
    EXPECT_EQ(left->alignment(), NS::TextAlignment::Left);
    EXPECT_EQ(left->paragraphSpacingBefore(), 12);
    EXPECT_EQ(left->headIndent(), 18);
    EXPECT_EQ(left->firstLineHeadIndent(), 9);

    EXPECT_TRUE(fontOf(attributesAt(*text, "slanted"))->qfont().italic());
    EXPECT_EQ(attributesAt(*text, "under").value(NS::UnderlineStyleAttributeName).toInt(), 1);
    EXPECT_FALSE(attributesAt(*text, "not").contains(NS::UnderlineStyleAttributeName));
    const auto red = NS::unwrap<NS::Color>(attributesAt(*text, "red").value(NS::ForegroundColorAttributeName));
    ASSERT_TRUE(red);
    EXPECT_NEAR(red->redComponent(), 0.6, 0.001);
    EXPECT_FALSE(attributesAt(*text, "mono").contains(NS::ForegroundColorAttributeName));
    EXPECT_EQ(fontOf(attributesAt(*text, "mono"))->fontName(), "Courier New-Regular");
    const auto both = fontOf(attributesAt(*text, "both"));
    EXPECT_TRUE(both->isBold());
    EXPECT_TRUE(both->qfont().italic());
    EXPECT_FALSE(fontOf(attributesAt(*text, "reset"))->isBold());
}

TEST(FWIRichText, HyperlinkFieldsLinkTheirResultOnlyToWebAddresses)
{
    const struct {
        const char* instruction;
        const char* link; // empty: no link
    } cases[] = {
        {"HYPERLINK \"https://www.ferrowall.invalid/licence\"", "https://www.ferrowall.invalid/licence"},
        {"{HYPERLINK \"mailto:legal@ferrowall.invalid\"}", "mailto:legal@ferrowall.invalid"},
        {"HYPERLINK \"file:///etc/passwd\"", ""},
        {"HYPERLINK \"javascript:alert(1)\"", ""},
        {"HYPERLINK \"https://unterminated", ""},
        {"PAGE", ""},
    };
    for (const auto& c : cases) {
        const QByteArray rtf = QByteArray("{\\rtf1 see {\\field{\\*\\fldinst ") + c.instruction
            + "}{\\fldrslt {\\ul here}}} and after}";
        const auto text = read(rtf);
        ASSERT_TRUE(text) << rtf.constData();
        EXPECT_EQ(text->string(), "see here and after") << rtf.constData();
        const QVariant link = attributesAt(*text, "here").value(NS::LinkAttributeName);
        EXPECT_EQ(link.toUrl().toString(), QString::fromUtf8(c.link)) << rtf.constData();
        EXPECT_FALSE(attributesAt(*text, "after").contains(NS::LinkAttributeName));
    }
}

TEST(FWIRichText, DamagedFilesGiveTheirTextOrAReason)
{
    // Refused, with the reason.
    const struct {
        QByteArray data;
        const char* reason;
    } refused[] = {
        {"Plain text licence", "not rich text"},
        {"", "not rich text"},
        {"{\\rt", "not rich text"},
        {QByteArray("{\\rtf1 ") + QByteArray(65, '{') + "deep", "nested deeper"},
        {QByteArray("{\\rtf1 ") + QByteArray((4 << 20), 'a') + "}", "larger than"},
    };
    for (const auto& c : refused) {
        QString error;
        EXPECT_FALSE(read(c.data, &error)) << c.data.left(40).constData();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
    // Read for what they hold.
    const struct {
        QByteArray data;
        const char* text;
    } damaged[] = {
        {"{\\rtf1 cut off without brace", "cut off without brace"},
        {"{\\rtf1 cut off in a word\\", "cut off in a word"},
        {"{\\rtf1 bad hex \\'zz and \\'4", "bad hex zz and 4"},
        {"{\\rtf1 \\fs999999999999999999 huge \\u99999999 \\uc-5 \\u65A}", "huge AA"}, // no fallback to skip
        {"{\\rtf1 \\averyveryveryveryveryveryveryverylongcontrolwordthatgoeson text}", "text"},
        {"{\\rtf1 }}} extra closing", ""},
        {QByteArray("{\\rtf1 nul") + QByteArray(1, '\0') + " and \x01 control", "nul and  control"},
        {"{\\rtf1 {\\fonttbl{\\f0 Unfinished font", ""},
        {"{\\rtf1{\\colortbl\\red999\\green-5;\\red1;}coloured \\cf7 beyond the table}", "coloured beyond the table"},
        {QByteArray("{\\rtf1 ") + QByteArray(63, '{') + "deep enough", "deep enough"},
    };
    for (const auto& c : damaged) {
        QString error;
        const auto text = read(c.data, &error);
        ASSERT_TRUE(text) << c.data.constData() << ": " << error.toStdString();
        EXPECT_EQ(text->string(), QString::fromUtf8(c.text)) << c.data.constData();
    }
}

TEST(FWIRichText, TheShippedLicenceReadsAsFormattedText)
{
    QFile file(QDir::cleanPath(QStringLiteral(FW_TEST_DATA_DIR "/../../Resources/en.lproj/License Agreement.rtf")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString error;
    const auto text = read(file.readAll(), &error);
    ASSERT_TRUE(text) << error.toStdString();
    EXPECT_TRUE(text->string().startsWith("Ferrowall Licence Agreement\n")) << text->string().toStdString();
    EXPECT_FALSE(text->string().contains(QLatin1Char('\\')));
    EXPECT_FALSE(text->string().contains(QLatin1Char('{')));
    EXPECT_TRUE(fontOf(attributesAt(*text, "Ferrowall Licence Agreement"))->isBold());
    EXPECT_FALSE(fontOf(attributesAt(*text, "Please read"))->isBold());
    EXPECT_TRUE(text->string().contains(QString::fromUtf8("\u201cContinue\u201d")));
    EXPECT_EQ(attributesAt(*text, "www.ferrowall.invalid/licence").value(NS::LinkAttributeName).toUrl(),
              QUrl("https://www.ferrowall.invalid/licence"));
}
