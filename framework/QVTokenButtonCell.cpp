#include "QVTokenButtonCell.h"

#include "QVRolloverTokenCell.h"
#include "QVSmallPlatformExtensions.h"

#include "appkit/Font.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "foundation/AttributedString.h"

#include <QHash>

using NS::Ref;

NS_DEFINE_CLASS(QVTokenButtonCell, 0)

QVTokenButtonCell::QVTokenButtonCell(const QString& title) { setTitle(title); }

QVTokenButtonCell::~QVTokenButtonCell()
{
    // The tokens leave their container views as they go; the text goes after them.
    m_tokens.clear();
}

// A copy shares no tokens or text system with the original: it builds its own from the title.
QVTokenButtonCell::QVTokenButtonCell(const QVTokenButtonCell& other)
    : NS::ButtonCell(other), m_tokenViewClass(other.m_tokenViewClass), m_delegate(other.m_delegate)
{
}

NS::ObjectRef QVTokenButtonCell::copy() const
{
    auto other = NS::make<QVTokenButtonCell>(*this);
    if (m_storage)
        other->setAttributedTitle(*m_storage->tokenString());
    return other;
}

void QVTokenButtonCell::setTitle(const QString& title)
{
    const QVariantMap attrs{{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(13))},
                            {NS::ParagraphStyleAttributeName, NS::wrap(NS::ParagraphStyle::defaultParagraphStyle())}};
    setAttributedTitle(NS::AttributedString(title, attrs));
}

Ref<NS::MutableAttributedString> QVTokenButtonCell::createTokensAndRangesForString(const NS::AttributedString* string)
{
    if (!string) {
        m_tokens.clear();
        return nullptr;
    }
    QHash<QString, NS::Range> ranges;
    auto result = NS::make<NS::MutableAttributedString>(*QVAttributedStringByExtractingSimpleXMLTags(*string, &ranges));
    QHash<QString, Ref<QVRolloverToken>> index;
    for (const auto& token : m_tokens)
        index.insert(token->tokenID(), token);
    for (auto it = ranges.begin(); it != ranges.end(); ++it) {
        Ref<QVRolloverToken> token = index.take(it.key());
        if (!token) {
            token = QVRolloverToken::tokenWithKey(it.key(), controlView());
            if (!m_tokenViewClass)
                m_tokenViewClass = &QVRolloverTokenCell::classInfo();
            token->setTokenViewClass(m_tokenViewClass);
            m_tokens.push_back(token);
        }
        token->setActionDelegate(m_delegate.lock());
        if (it.value().length > 0)
            result->addAttribute(QVRolloverTokenAttributeName, NS::wrap(token), it.value());
    }
    for (const auto& gone : index)
        std::erase(m_tokens, gone);
    return result;
}

void QVTokenButtonCell::setAttributedTitle(const NS::AttributedString& title)
{
    auto result = createTokensAndRangesForString(&title);
    if (!result || result->length() == 0)
        return;
    // The title keeps the look the current one starts with (font, colour, paragraph style from the nib); the
    // token of the current first word is no part of that look.
    const auto current = attributedTitle();
    if (current && current->length() > 0) {
        QVariantMap look = current->attributesAtIndex(0);
        look.remove(QVRolloverTokenAttributeName);
        result->addAttributes(look, NS::Range{0, result->length()});
    }
    NS::ButtonCell::setAttributedTitle(*result);
    if (!m_storage)
        createTextSystem();
    m_storage->setAttributedString(*result);
}

void QVTokenButtonCell::createTextSystem()
{
    m_manager = NS::make<NS::LayoutManager>();
    m_container = NS::make<NS::TextContainer>(NS::Size{0, 0});
    m_storage = NS::make<QVRolloverTextStorage>();
    m_storage->setAttributedString(*attributedTitle());
    m_manager->addTextContainer(m_container);
    m_storage->addLayoutManager(m_manager);
}

void QVTokenButtonCell::awakeFromNib() { setAttributedTitle(*attributedTitle()); }

NS::Rect QVTokenButtonCell::drawTitle(const QString& title, const NS::Rect& frame, NS::View* controlView)
{
    (void)title;
    if (!m_storage)
        return frame;
    if (controlView != m_oldControlView) {
        for (const auto& token : m_tokens)
            token->moveTokenToView(controlView);
        m_oldControlView = controlView;
    }
    if (!(frame == m_oldTextRect)) {
        m_container->setContainerSize(frame.size);
        m_drawPointOffset.x = m_container->lineFragmentPadding();
        m_drawPointOffset.y = NS::attributedStringSize(*attributedTitle()).height - cellSize().height;
        m_oldTextRect = frame;
    }
    const NS::Range glyphs = m_manager->glyphRangeForTextContainer(m_container.get());
    m_manager->drawGlyphsForGlyphRange(glyphs, NS::Point{frame.origin.x - m_drawPointOffset.x,
                                                          frame.origin.y - m_drawPointOffset.y});
    return frame;
}
