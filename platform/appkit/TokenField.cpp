#include "appkit/TokenField.h"

#include "appkit/Font.h"

#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(TokenFieldCell, "NSTokenFieldCell", 0)
NS_DEFINE_CLASS_NAMED(TokenField, "NSTokenField", 0)

namespace {
constexpr double kTokenGap = 2, kInset = 3;
}

TokenFieldCell::TokenFieldCell() { setObjectValue(QVariantList()); }

QStringList TokenFieldCell::tokenizedParts(const QString& text) const
{
    QStringList parts;
    QString current;
    for (QChar c : text) {
        if (m_tokenizing.contains(c)) {
            parts << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    parts << current.trimmed();
    parts.removeAll(QString());
    return parts;
}

void TokenFieldCell::setObjectValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString) {
        // Typed text: each part becomes an object; the delegate may filter what is added.
        QVariantList objects;
        for (const QString& part : tokenizedParts(value.toString()))
            objects << (m_conversions.objectForEditingString ? m_conversions.objectForEditingString(part) : QVariant(part));
        if (m_conversions.filterAdded)
            objects = m_conversions.filterAdded(objects, 0);
        m_objects = objects;
    } else if (value.canConvert<QVariantList>() && value.typeId() != QMetaType::QString) {
        m_objects = value.toList();
    } else {
        m_objects.clear();
    }
    rebuild();
    TextFieldCell::setObjectValue(QVariant(stringValue()));
}

QString TokenFieldCell::stringValue() const
{
    QStringList strings;
    for (const QVariant& o : m_objects)
        strings << (m_conversions.editingString ? m_conversions.editingString(o) : o.toString());
    return strings.join(QString(m_tokenizing.front()) + u' ');
}

void TokenFieldCell::rebuild()
{
    m_cells.clear();
    for (const QVariant& o : m_objects) {
        auto cell = make<TokenAttachmentCell>(o, m_conversions.displayString ? m_conversions.displayString(o) : o.toString());
        TokenStyle style = m_style;
        if (m_conversions.style)
            style = m_conversions.style(o).value_or(style);
        cell->setTokenStyle(style);
        if (font())
            cell->setTokenFont(font());
        m_cells.push_back(cell);
    }
    if (auto* v = controlView())
        v->setNeedsDisplay(true);
}

std::vector<Rect> TokenFieldCell::tokenFramesForBounds(const Rect& bounds) const
{
    std::vector<Rect> out;
    double x = NSMinX(bounds) + kInset;
    for (const auto& cell : m_cells) {
        const Size s = cell->cellSize();
        out.push_back(makeRect(x, NSMidY(bounds) - s.height / 2, s.width, s.height));
        x += s.width + kTokenGap;
    }
    return out;
}

Size TokenFieldCell::cellSize() const
{
    double w = 2 * kInset, h = 0;
    for (const auto& cell : m_cells) {
        const Size s = cell->cellSize();
        w += s.width + kTokenGap;
        h = std::max(h, s.height);
    }
    const Size text = TextFieldCell::cellSize();
    return makeSize(std::max(w, 2 * kInset), std::max(h + 2 * kInset, text.height));
}

void TokenFieldCell::drawInteriorWithFrame(const Rect& cellFrame, View* controlView)
{
    if (m_cells.empty()) {
        TextFieldCell::drawInteriorWithFrame(cellFrame, controlView); // the placeholder
        return;
    }
    const auto frames = tokenFramesForBounds(drawingRectForBounds(cellFrame));
    for (size_t i = 0; i < m_cells.size(); ++i)
        m_cells[i]->drawWithFrame(frames[i], controlView);
}

ObjectRef TokenFieldCell::copy() const
{
    auto c = make<TokenFieldCell>(*this);
    c->m_conversions = {}; // they belong to this cell's field
    c->rebuild();
    return c;
}

TokenField::TokenField() : TokenField(makeRect(0, 0, 200, 22)) {}

TokenField::TokenField(const Rect& frame) : TextField(frame) { installConversions(); }

Ref<Cell> TokenField::makeCell() const
{
    auto cell = make<TokenFieldCell>();
    cell->setEditable(true);
    cell->setBezeled(true);
    cell->setDrawsBackground(true);
    return cell;
}

TokenFieldDelegate* TokenField::tokenDelegate() const { return dynamic_cast<TokenFieldDelegate*>(delegate().get()); }

void TokenField::installConversions()
{
    auto cell = tokenFieldCell();
    if (!cell)
        return;
    TokenFieldCell::Conversions c;
    c.objectForEditingString = [this](const QString& s) -> QVariant {
        if (auto* d = tokenDelegate())
            if (auto o = d->representedObjectForEditingString(this, s))
                return *o;
        return s;
    };
    c.displayString = [this](const QVariant& o) -> QString {
        if (auto* d = tokenDelegate())
            if (auto s = d->displayStringForRepresentedObject(this, o))
                return *s;
        return o.toString();
    };
    c.editingString = [this](const QVariant& o) -> QString {
        if (auto* d = tokenDelegate()) {
            if (auto s = d->editingStringForRepresentedObject(this, o))
                return *s;
            if (auto s = d->displayStringForRepresentedObject(this, o))
                return *s;
        }
        return o.toString();
    };
    c.filterAdded = [this](const QVariantList& objects, long index) -> QVariantList {
        if (auto* d = tokenDelegate())
            if (auto kept = d->shouldAddObjects(this, objects, index))
                return *kept;
        return objects;
    };
    c.style = [this](const QVariant& o) -> std::optional<TokenStyle> {
        if (auto* d = tokenDelegate())
            return d->styleForRepresentedObject(this, o);
        return std::nullopt;
    };
    cell->setConversions(std::move(c));
}

} // namespace NS
