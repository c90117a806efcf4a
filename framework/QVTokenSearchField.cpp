#include "QVTokenSearchField.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/StringDrawing.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Text.h"
#include "appkit/TextFieldCell.h"

#include <cmath>

void QVTokenSearchFieldCell::drawInteriorWithFrame(const NS::Rect& frame, NS::View* controlView)
{
    auto* field = dynamic_cast<QVTokenSearchField*>(controlView);
    const bool editing = field && field->currentEditor();
    if (!field || editing || field->attributedStringValue().length() == 0 ||
        field->attributedStringValue().string() != stringValue()) {
        NS::TextFieldCell::drawInteriorWithFrame(frame, controlView);
        return;
    }
    const NS::AttributedString& styled = field->attributedStringValue();
    const NS::Rect title = titleRectForBounds(frame);
    const double height = std::ceil(NS::attributedStringSize(styled).height);
    const NS::Rect line{{title.origin.x, title.origin.y + std::floor((title.size.height - height) / 2)},
                        {std::max(title.size.width, NS::attributedStringSize(styled).width), height}};
    NS::GraphicsContext::saveGraphicsState();
    NS::NSRectClip(title);
    NS::drawAttributedStringInRect(styled, line);
    NS::GraphicsContext::restoreGraphicsState();
}

NS_DEFINE_CLASS(QVSearchTokenData, 0)
NS_DEFINE_CLASS(QVTokenSearchField, 0)
NS_DEFINE_CLASS(QVTokenSearchFieldCell, 0)

namespace {

bool isQuote(QChar c)
{
    switch (c.unicode()) {
    case 0x0022: case 0x00AB: case 0x00BB: case 0x201C: case 0x201D: case 0x201E:
    case 0x201F: case 0x301D: case 0x301E: case 0x301F: case 0xFF02:
        return true;
    default:
        return false;
    }
}

bool isSpace(QChar c) { return c.isSpace(); }

} // namespace

QString QVSearchTokenData::description() const
{
    return QStringLiteral("QVSearchTokenData %1: (%2):(%3)")
        .arg(QStringLiteral("0x") + QString::number(quintptr(this), 16), m_token.isNull() ? QStringLiteral("(null)") : m_token,
             m_value);
}

std::vector<NS::Ref<QVSearchTokenData>> QVSearchTokenData::parse(const QString& text, const QStringList& valid)
{
    std::vector<NS::Ref<QVSearchTokenData>> out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype start = i;
        // Scan one word: quoted white space stays inside it.
        while (i < n) {
            if (isQuote(text[i])) {
                ++i;
                while (i < n && !isQuote(text[i]))
                    ++i;
                if (i < n)
                    ++i;
                continue;
            }
            if (isSpace(text[i]))
                break;
            ++i;
        }
        const QString word = text.mid(start, i - start);
        if (!word.isEmpty()) {
            QString rest;
            for (QChar c : word)
                if (!isQuote(c))
                    rest += c;
            if (!rest.isEmpty()) {
                auto entry = NS::make<QVSearchTokenData>();
                const qsizetype colon = rest.indexOf(QLatin1Char(':'));
                QString matched;
                if (colon > 0) {
                    const QString prefix = rest.left(colon);
                    for (const QString& candidate : valid)
                        if (prefix.compare(candidate, Qt::CaseInsensitive) == 0) {
                            matched = prefix;
                            break;
                        }
                }
                const qsizetype wordColon = word.indexOf(QLatin1Char(':'));
                if (!matched.isNull() && wordColon >= 0) {
                    entry->m_token = matched;
                    entry->m_tokenRange = NS::makeRange(quint64(start), quint64(wordColon + 1));
                    entry->m_value = rest.mid(colon + 1);
                    entry->m_valueRange = NS::makeRange(quint64(start + wordColon + 1), quint64(word.size() - wordColon - 1));
                } else {
                    entry->m_value = rest;
                    entry->m_valueRange = NS::makeRange(quint64(start), quint64(word.size()));
                }
                out.push_back(entry);
            }
        }
        while (i < n && isSpace(text[i]))
            ++i;
    }
    return out;
}

void QVTokenSearchField::parseAndStyle(const QString& string)
{
    auto parsed = QVSearchTokenData::parse(string, m_validTokenStrings);
    m_parsed.swap(parsed);
    const NS::Ref<NS::Font> base = font();
    const double size = base ? base->pointSize() : 13;
    NS::MutableAttributedString styled(string, {{NS::FontAttributeName, NS::wrap(base)},
                                                {NS::ForegroundColorAttributeName, NS::wrap(textColor())}});
    const NS::Ref<NS::Color> tokenColor = m_tokenColor ? m_tokenColor : NS::Color::lightGrayColor();
    for (const auto& entry : m_parsed) {
        if (entry->token().isNull())
            continue;
        styled.addAttributes({{NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(size - 2))},
                              {NS::ForegroundColorAttributeName, NS::wrap(tokenColor)}},
                             entry->tokenRange());
        styled.addAttribute(NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(size)), entry->valueRange());
    }
    m_styled = styled;
}

QVTokenSearchField::QVTokenSearchField() { adoptStylingCell(); }
QVTokenSearchField::QVTokenSearchField(const NS::Rect& frame) : NS::SearchField(frame) { adoptStylingCell(); }

NS::Ref<NS::Cell> QVTokenSearchField::makeCell() const
{
    auto plain = std::dynamic_pointer_cast<NS::TextFieldCell>(NS::SearchField::makeCell());
    return plain ? NS::make<QVTokenSearchFieldCell>(*plain) : NS::make<QVTokenSearchFieldCell>();
}

void QVTokenSearchField::adoptStylingCell()
{
    // The search field set its cell up while it was being made, before our makeCell could answer: the
    // styling cell takes over that cell's state.
    auto plain = std::dynamic_pointer_cast<NS::TextFieldCell>(cell());
    if (plain && !std::dynamic_pointer_cast<QVTokenSearchFieldCell>(plain))
        setCell(NS::make<QVTokenSearchFieldCell>(*plain));
}

void QVTokenSearchField::setStringValue(const QString& string)
{
    parseAndStyle(string);
    NS::SearchField::setStringValue(string);
}

void QVTokenSearchField::setObjectValue(const QVariant& value)
{
    NS::SearchField::setObjectValue(value);
    parseAndStyle(NS::SearchField::stringValue());
}

void QVTokenSearchField::editedValueDidCommit()
{
    // The cell holds the typed text now; with the editor gone it is drawn styled.
    parseAndStyle(cell()->stringValue());
}

void QVTokenSearchField::textDidChange(const NS::Notification& note)
{
    // Follows every keystroke; the editor keeps its text and selection.
    if (auto editor = currentEditor())
        parseAndStyle(editor->string());
    NS::SearchField::textDidChange(note);
}
