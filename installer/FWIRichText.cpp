#include "FWIRichText.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"

#include <QHash>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace {

constexpr qsizetype kLargestInput = 4 << 20;
constexpr int kDeepestNesting = 64;
constexpr int kMostTableEntries = 1000;
constexpr int kLongestControlWord = 32;

// Where the text of a group goes.
enum class Destination { Text, Skip, FontTable, ColorTable, FieldInstruction };

struct CharacterFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = 24;
    int font = -1;
    int color = 0;
    bool operator==(const CharacterFormat&) const = default;
};

struct ParagraphFormat {
    NS::TextAlignment alignment = NS::TextAlignment::Natural;
    int spaceBefore = 0, spaceAfter = 0; // twips
    int leftIndent = 0, firstLineIndent = 0;
    bool operator==(const ParagraphFormat&) const = default;
};

struct GroupState {
    Destination destination = Destination::Text;
    CharacterFormat characters;
    ParagraphFormat paragraph;
    QString link;
    int fallbackCharacters = 1; // \uc
    bool ignorable = false;     // after \*: an unknown destination is skipped
};

// Code page 1252 above 0x7F; its five unassigned places, like the rest, map as Latin-1 does.
QChar fromCodePage1252(unsigned char byte)
{
    static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(high[byte - 0x80]);
    return QChar(char16_t(byte));
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Twips (1/20 point) to points, within what a page can hold.
double points(int twips) { return std::clamp(twips, -20000, 20000) / 20.0; }

// The address of a HYPERLINK field instruction; links that could reach into the computer are not made.
QString hyperlinkAddress(const QString& instruction)
{
    const QString text = instruction.trimmed();
    if (!text.startsWith(QLatin1String("HYPERLINK")))
        return QString();
    const qsizetype open = text.indexOf(QLatin1Char('"'));
    const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('"'), open + 1);
    if (close < 0)
        return QString();
    const QUrl url(text.mid(open + 1, close - open - 1), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("mailto")))
        return QString();
    return url.toString();
}

class Reader {
public:
    explicit Reader(const QByteArray& data) : m_data(data) {}

    std::optional<FWIRichTextDocument> read(QString* error)
    {
        for (m_at = 0; m_at < m_data.size() && !m_finished;) {
            const char c = m_data.at(m_at);
            if (c == '{') {
                ++m_at;
                if (int(m_states.size()) >= kDeepestNesting) {
                    if (error)
                        *error = QStringLiteral("groups nested deeper than %1").arg(kDeepestNesting);
                    return std::nullopt;
                }
                GroupState inner = m_states.empty() ? GroupState() : m_states.back();
                inner.ignorable = false;
                m_states.push_back(inner);
            } else if (c == '}') {
                ++m_at;
                closeGroup();
            } else if (c == '\\') {
                ++m_at;
                controlSequence();
            } else {
                ++m_at;
                if (c == '\r' || c == '\n')
                    continue;
                if (c == '\t')
                    text(QChar(u'\t'));
                else if (static_cast<unsigned char>(c) >= 0x20)
                    text(fromCodePage1252(static_cast<unsigned char>(c)));
            }
        }
        flush();
        return std::move(m_document);
    }

private:
    GroupState& state()
    {
        if (m_states.empty())
            m_states.emplace_back(); // text outside every group still counts
        return m_states.back();
    }

    void closeGroup()
    {
        if (m_states.empty())
            return;
        const GroupState closed = m_states.back();
        m_states.pop_back();
        if (closed.destination == Destination::FontTable)
            endFontEntry();
        if (closed.destination == Destination::FieldInstruction
            && (m_states.empty() || m_states.back().destination != Destination::FieldInstruction)) {
            if (!m_states.empty())
                m_states.back().link = hyperlinkAddress(m_instruction);
            m_instruction.clear();
        }
        if (m_states.empty())
            m_finished = true; // the document's own group is closed: what follows is not part of it
    }

    void controlSequence()
    {
        if (m_at >= m_data.size())
            return;
        const char c = m_data.at(m_at);
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++m_at;
            controlSymbol(c);
            return;
        }
        QByteArray word;
        while (m_at < m_data.size() && std::isalpha(static_cast<unsigned char>(m_data.at(m_at)))) {
            if (word.size() < kLongestControlWord)
                word.append(m_data.at(m_at));
            ++m_at;
        }
        std::optional<int> parameter;
        bool negative = false;
        if (m_at < m_data.size() && m_data.at(m_at) == '-' && m_at + 1 < m_data.size()
            && std::isdigit(static_cast<unsigned char>(m_data.at(m_at + 1)))) {
            negative = true;
            ++m_at;
        }
        qint64 value = 0;
        bool digits = false;
        while (m_at < m_data.size() && std::isdigit(static_cast<unsigned char>(m_data.at(m_at)))) {
            value = std::min<qint64>(value * 10 + (m_data.at(m_at) - '0'), qint64(1) << 31);
            digits = true;
            ++m_at;
        }
        if (digits)
            parameter = int(std::clamp<qint64>(negative ? -value : value, -(qint64(1) << 31), (qint64(1) << 31) - 1));
        if (m_at < m_data.size() && m_data.at(m_at) == ' ')
            ++m_at; // the delimiter belongs to the word
        controlWord(word, parameter);
    }

    void controlSymbol(char c)
    {
        switch (c) {
        case '\'': {
            if (m_at + 1 < m_data.size()) {
                const int high = hexValue(m_data.at(m_at)), low = hexValue(m_data.at(m_at + 1));
                if (high >= 0 && low >= 0) {
                    m_at += 2;
                    text(fromCodePage1252(static_cast<unsigned char>(high * 16 + low)));
                }
            }
            break;
        }
        case '*':
            state().ignorable = true;
            break;
        case '{':
        case '}':
        case '\\':
            text(QChar(char16_t(c)));
            break;
        case '~':
            text(QChar(u'\u00A0'));
            break;
        case '_':
            text(QChar(u'\u2011'));
            break;
        case '\n':
        case '\r':
            paragraph();
            break;
        default:
            break; // "\-" (an optional hyphen) and unknown symbols show nothing
        }
    }

    void controlWord(const QByteArray& word, std::optional<int> parameter)
    {
        GroupState& s = state();
        const bool ignorable = s.ignorable;
        s.ignorable = false;
        static const QHash<QByteArray, Destination> destinations{
            {"fonttbl", Destination::FontTable}, {"colortbl", Destination::ColorTable}, {"fldinst", Destination::FieldInstruction},
            {"stylesheet", Destination::Skip},   {"info", Destination::Skip},           {"pict", Destination::Skip},
            {"header", Destination::Skip},       {"headerl", Destination::Skip},        {"headerr", Destination::Skip},
            {"headerf", Destination::Skip},      {"footer", Destination::Skip},         {"footerl", Destination::Skip},
            {"footerr", Destination::Skip},      {"footerf", Destination::Skip},        {"footnote", Destination::Skip},
            {"object", Destination::Skip},       {"listtable", Destination::Skip},      {"listoverridetable", Destination::Skip},
            {"rsidtbl", Destination::Skip},      {"xmlnstbl", Destination::Skip},       {"themedata", Destination::Skip},
            {"latentstyles", Destination::Skip}, {"datastore", Destination::Skip},      {"generator", Destination::Skip},
            {"filetbl", Destination::Skip},      {"revtbl", Destination::Skip},         {"bkmkstart", Destination::Skip},
            {"bkmkend", Destination::Skip},      {"annotation", Destination::Skip},     {"atnid", Destination::Skip},
        };
        if (s.destination == Destination::Skip)
            return;
        const auto destination = destinations.constFind(word);
        if (destination != destinations.constEnd()) {
            s.destination = *destination;
            if (*destination == Destination::FieldInstruction)
                m_instruction.clear();
            return;
        }
        if (ignorable) {
            s.destination = Destination::Skip; // a destination this reader does not know
            return;
        }
        if (s.destination == Destination::ColorTable) {
            const int v = std::clamp(parameter.value_or(0), 0, 255);
            if (word == "red")
                m_red = v, m_hasComponent = true;
            else if (word == "green")
                m_green = v, m_hasComponent = true;
            else if (word == "blue")
                m_blue = v, m_hasComponent = true;
            return;
        }
        if (s.destination == Destination::FontTable) {
            if (word == "f") {
                endFontEntry();
                m_fontNumber = parameter.value_or(0);
            }
            return;
        }
        const int p = parameter.value_or(1);
        CharacterFormat& ch = s.characters;
        ParagraphFormat& pa = s.paragraph;
        if (word == "par")
            paragraph();
        else if (word == "line")
            text(QChar(QChar::LineSeparator));
        else if (word == "tab")
            text(QChar(u'\t'));
        else if (word == "b")
            ch.bold = p != 0;
        else if (word == "i")
            ch.italic = p != 0;
        else if (word == "ul")
            ch.underline = p != 0;
        else if (word == "ulnone")
            ch.underline = false;
        else if (word == "fs")
            ch.halfPoints = std::clamp(parameter.value_or(24), 8, 288);
        else if (word == "f")
            ch.font = parameter.value_or(-1);
        else if (word == "cf")
            ch.color = std::max(0, parameter.value_or(0));
        else if (word == "plain")
            ch = CharacterFormat();
        else if (word == "pard")
            pa = ParagraphFormat();
        else if (word == "ql")
            pa.alignment = NS::TextAlignment::Left;
        else if (word == "qr")
            pa.alignment = NS::TextAlignment::Right;
        else if (word == "qc")
            pa.alignment = NS::TextAlignment::Center;
        else if (word == "qj")
            pa.alignment = NS::TextAlignment::Justified;
        else if (word == "sb")
            pa.spaceBefore = parameter.value_or(0);
        else if (word == "sa")
            pa.spaceAfter = parameter.value_or(0);
        else if (word == "li")
            pa.leftIndent = parameter.value_or(0);
        else if (word == "fi")
            pa.firstLineIndent = parameter.value_or(0);
        else if (word == "uc")
            s.fallbackCharacters = std::clamp(parameter.value_or(1), 0, 16);
        else if (word == "u" && parameter) {
            const int unit = *parameter < 0 ? *parameter + 65536 : *parameter;
            if (unit >= 0 && unit <= 0xFFFF)
                text(QChar(char16_t(unit)));
            m_skip = s.fallbackCharacters;
            return; // the fallback characters follow
        } else if (word == "emdash")
            text(QChar(u'\u2014'));
        else if (word == "endash")
            text(QChar(u'\u2013'));
        else if (word == "bullet")
            text(QChar(u'\u2022'));
        else if (word == "lquote")
            text(QChar(u'\u2018'));
        else if (word == "rquote")
            text(QChar(u'\u2019'));
        else if (word == "ldblquote")
            text(QChar(u'\u201C'));
        else if (word == "rdblquote")
            text(QChar(u'\u201D'));
        m_skip = 0;
    }

    void text(QChar c)
    {
        if (m_skip > 0) {
            --m_skip;
            return;
        }
        GroupState& s = state();
        switch (s.destination) {
        case Destination::Skip:
            return;
        case Destination::FieldInstruction:
            if (m_instruction.size() < 4096)
                m_instruction += c;
            return;
        case Destination::FontTable:
            if (c == QLatin1Char(';'))
                endFontEntry();
            else if (m_fontName.size() < 64)
                m_fontName += c;
            return;
        case Destination::ColorTable:
            if (c == QLatin1Char(';') && m_colors.size() < kMostTableEntries) {
                m_colors.push_back(m_hasComponent ? std::optional<quint32>(quint32(m_red) << 16 | quint32(m_green) << 8 | quint32(m_blue))
                                                  : std::nullopt);
                m_red = m_green = m_blue = 0;
                m_hasComponent = false;
            }
            return;
        case Destination::Text:
            break;
        }
        if (m_pending.isEmpty() || !(s.characters == m_pendingState.characters) || !(s.paragraph == m_pendingState.paragraph)
            || s.link != m_pendingState.link) {
            flush();
            m_pendingState = s;
        }
        m_pending += c;
    }

    void paragraph()
    {
        if (state().destination == Destination::Text)
            text(QChar(u'\n'));
    }

    void endFontEntry()
    {
        if (m_fontNumber >= 0 && m_fonts.size() < kMostTableEntries) {
            // Family names only: a dash would be read as the start of a style.
            QString family = m_fontName.trimmed();
            family.replace(QLatin1Char('-'), QLatin1Char(' '));
            family.removeIf([](QChar c) { return !c.isLetterOrNumber() && c != QLatin1Char(' '); });
            if (!family.isEmpty())
                m_fonts.insert(m_fontNumber, family.left(64));
        }
        m_fontNumber = -1;
        m_fontName.clear();
    }

    void flush()
    {
        if (m_pending.isEmpty())
            return;
        const CharacterFormat& ch = m_pendingState.characters;
        const ParagraphFormat& pa = m_pendingState.paragraph;
        FWIRichTextRun run;
        run.length = m_pending.size();
        run.bold = ch.bold;
        run.italic = ch.italic;
        run.underline = ch.underline;
        run.pointSize = ch.halfPoints / 2.0;
        run.family = m_fonts.value(ch.font);
        if (ch.color > 0 && ch.color < int(m_colors.size()))
            run.rgb = m_colors[size_t(ch.color)];
        run.link = m_pendingState.link;
        if (!(pa == ParagraphFormat())) {
            run.hasParagraphStyle = true;
            run.alignment = pa.alignment;
            run.spaceBefore = std::max(0.0, points(pa.spaceBefore));
            run.spaceAfter = std::max(0.0, points(pa.spaceAfter));
            run.headIndent = std::max(0.0, points(pa.leftIndent));
            run.firstLineHeadIndent = std::max(0.0, points(pa.leftIndent + pa.firstLineIndent));
        }
        m_document.text += m_pending;
        m_document.runs.push_back(run);
        m_pending.clear();
    }

    const QByteArray& m_data;
    qsizetype m_at = 0;
    bool m_finished = false;
    std::vector<GroupState> m_states;
    FWIRichTextDocument m_document;
    QString m_pending;
    GroupState m_pendingState;
    int m_skip = 0;
    QString m_instruction;
    QHash<int, QString> m_fonts;
    int m_fontNumber = -1;
    QString m_fontName;
    std::vector<std::optional<quint32>> m_colors; // index 0 and entries without components: the default
    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_hasComponent = false;
};

} // namespace

std::optional<FWIRichTextDocument> FWIDecodeRTF(const QByteArray& data, QString* error)
{
    if (data.size() > kLargestInput) {
        if (error)
            *error = QStringLiteral("larger than %1 bytes").arg(kLargestInput);
        return std::nullopt;
    }
    qsizetype start = 0;
    while (start < data.size() && std::isspace(static_cast<unsigned char>(data.at(start))))
        ++start;
    if (data.mid(start, 5) != "{\\rtf") {
        if (error)
            *error = QStringLiteral("not rich text (no \"{\\rtf\" at the start)");
        return std::nullopt;
    }
    const QByteArray document = data.mid(start);
    return Reader(document).read(error);
}

NS::Ref<NS::AttributedString> FWIAttributedStringFromRTF(const QByteArray& data, QString* error)
{
    const std::optional<FWIRichTextDocument> document = FWIDecodeRTF(data, error);
    if (!document)
        return nullptr;
    auto text = NS::make<NS::MutableAttributedString>();
    qsizetype at = 0;
    for (const FWIRichTextRun& run : document->runs) {
        const QString family = run.family.isEmpty() ? QStringLiteral("Helvetica") : run.family;
        const QString style = run.bold ? (run.italic ? QStringLiteral("BoldOblique") : QStringLiteral("Bold"))
                                       : (run.italic ? QStringLiteral("Oblique") : QStringLiteral("Regular"));
        NS::Ref<NS::Font> font = NS::Font::fontWithName(family + QLatin1Char('-') + style, run.pointSize);
        if (!font)
            font = NS::Font::systemFontOfSize(run.pointSize);
        QVariantMap attributes{{NS::FontAttributeName, NS::wrap(font)}};
        if (run.rgb)
            attributes.insert(NS::ForegroundColorAttributeName,
                              NS::wrap(NS::Color::colorWithDeviceRed(((*run.rgb >> 16) & 0xFF) / 255.0, ((*run.rgb >> 8) & 0xFF) / 255.0,
                                                                     (*run.rgb & 0xFF) / 255.0, 1.0)));
        if (run.underline)
            attributes.insert(NS::UnderlineStyleAttributeName, 1);
        if (!run.link.isEmpty())
            attributes.insert(NS::LinkAttributeName, QUrl(run.link));
        if (run.hasParagraphStyle) {
            auto paragraph = NS::make<NS::MutableParagraphStyle>();
            paragraph->setAlignment(run.alignment);
            paragraph->setParagraphSpacingBefore(run.spaceBefore);
            paragraph->setParagraphSpacing(run.spaceAfter);
            paragraph->setHeadIndent(run.headIndent);
            paragraph->setFirstLineHeadIndent(run.firstLineHeadIndent);
            attributes.insert(NS::ParagraphStyleAttributeName, NS::wrap(NS::Ref<NS::ParagraphStyle>(paragraph)));
        }
        text->appendAttributedString(NS::AttributedString(document->text.mid(at, run.length), attributes));
        at += run.length;
    }
    return text;
}
