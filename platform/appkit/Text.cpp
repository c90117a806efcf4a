#include "appkit/Text.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/ControlDrawing.h"
#include "appkit/DrawingRecord.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Pasteboard.h"
#include "appkit/Window.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UndoManager.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(Text, "NSText", 0)

Text::Text() = default;
Text::Text(const Rect& frame) : View(frame) {}

TextDelegate* Text::textDelegate() const { return dynamic_cast<TextDelegate*>(m_delegate.lock().get()); }

Ref<Font> Text::font() const { return m_font ? m_font : Font::systemFontOfSize(0); }
Ref<Color> Text::textColor() const { return m_textColor ? m_textColor : Color::textColor(); }

void Text::setString(const QString& s)
{
    forgetUndoableChanges(); // other text, of another field perhaps
    m_string = s;
    setSelectedRange(makeRange(quint64(s.size()), 0));
    setNeedsDisplay(true);
}

void Text::setSelectedRange(const Range& r)
{
    const quint64 n = quint64(m_string.size());
    const quint64 loc = std::min(r.location, n);
    m_selection = makeRange(loc, std::min(r.length, n - loc));
    m_anchor = qsizetype(m_selection.location);
    m_typing = false;
    setNeedsDisplay(true);
}

void Text::noteUndoableChange(bool typing)
{
    Ref<UndoManager> undo = undoManager();
    if (!undo || !undo->isUndoRegistrationEnabled())
        return;
    const bool joins = typing && m_typing && !undo->isUndoing() && !undo->isRedoing() && undo->canUndo();
    m_typing = typing;
    if (joins)
        return;
    m_undoManager = undo;
    undo->registerUndoWithTarget(this, [string = m_string, selection = m_selection](Text* text) {
        text->restoreForUndo(string, selection);
    });
}

void Text::restoreForUndo(const QString& string, Range selection)
{
    if (!beginIfNeeded())
        return;
    noteUndoableChange(false); // what undoes this: the redo
    m_string = string;
    setSelectedRange(selection);
    didChange();
}

void Text::forgetUndoableChanges()
{
    if (Ref<UndoManager> undo = m_undoManager.lock())
        undo->removeAllActionsWithTarget(this);
    m_undoManager.reset();
    m_typing = false;
}

void Text::selectAll(const ObjectRef&) { setSelectedRange(makeRange(0, quint64(m_string.size()))); }

void Text::replaceCharactersInRange(const Range& range, const QString& s)
{
    const qsizetype n = m_string.size();
    const qsizetype loc = std::min<qsizetype>(qsizetype(range.location), n);
    const qsizetype len = std::min<qsizetype>(qsizetype(range.length), n - loc);
    QString insert = s;
    if (m_fieldEditor)
        insert.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    m_string.replace(loc, len, insert);
    m_selection = makeRange(quint64(loc + insert.size()), 0);
    m_anchor = qsizetype(m_selection.location);
    m_typing = false;
    setNeedsDisplay(true);
}

bool Text::beginIfNeeded()
{
    if (m_began)
        return true;
    if (auto d = textDelegate())
        if (auto answer = d->textShouldBeginEditing(this); answer.has_value() && !*answer)
            return false;
    m_began = true;
    const Notification note(TextDidBeginEditingNotification, self());
    NotificationCenter::defaultCenter().post(note);
    if (auto d = textDelegate())
        d->textDidBeginEditing(note);
    return true;
}

void Text::didChange()
{
    const Notification note(TextDidChangeNotification, self());
    NotificationCenter::defaultCenter().post(note);
    if (auto d = textDelegate())
        d->textDidChange(note);
}

bool Text::endEditing(long movement, bool force)
{
    auto keep = self();
    if (!force)
        if (auto d = textDelegate())
            if (auto answer = d->textShouldEndEditing(this); answer.has_value() && !*answer)
                return false;
    const Notification note(TextDidEndEditingNotification, self(), {{TextMovementUserInfoKey, qlonglong(movement)}});
    NotificationCenter::defaultCenter().post(note);
    if (auto d = textDelegate())
        d->textDidEndEditing(note);
    m_began = false;
    forgetUndoableChanges();
    return true;
}

void Text::abandonEditing()
{
    m_began = false;
    forgetUndoableChanges();
}

bool Text::becomeFirstResponder()
{
    setNeedsDisplay(true);
    return true;
}

bool Text::resignFirstResponder()
{
    setNeedsDisplay(true);
    if (!textDelegate()) {
        m_began = false;
        return true;
    }
    return endEditing(TextMovement::Other);
}

void Text::keyDown(const Ref<Event>& event)
{
    // Ctrl with a letter is a command on this desktop, never a character to type.
    if (event && (event->modifierFlags() & EventModifierFlagCommand) && commandForKeyEvent(*event).isEmpty()) {
        NSBeep();
        return;
    }
    interpretKeyEvents({event});
}

void Text::insertText(const QString& text)
{
    if (!m_editable) {
        NSBeep();
        return;
    }
    if (!beginIfNeeded()) {
        NSBeep();
        return;
    }
    noteUndoableChange(true);
    replaceCharactersInRange(m_selection, text);
    m_typing = true;
    didChange();
}

void Text::moveTo(qsizetype index, bool extend)
{
    index = std::clamp<qsizetype>(index, 0, m_string.size());
    if (!extend) {
        m_selection = makeRange(quint64(index), 0);
        m_anchor = index;
    } else {
        const qsizetype a = std::min(m_anchor, index), b = std::max(m_anchor, index);
        m_selection = makeRange(quint64(a), quint64(b - a));
    }
    m_typing = false;
    setNeedsDisplay(true);
}

namespace {
// One user-perceived step in a UTF-16 string (keeps surrogate pairs together).
qsizetype stepBack(const QString& s, qsizetype i)
{
    if (i <= 0)
        return 0;
    --i;
    if (i > 0 && s.at(i).isLowSurrogate() && s.at(i - 1).isHighSurrogate())
        --i;
    return i;
}
qsizetype stepForward(const QString& s, qsizetype i)
{
    if (i >= s.size())
        return s.size();
    ++i;
    if (i < s.size() && s.at(i).isLowSurrogate() && s.at(i - 1).isHighSurrogate())
        ++i;
    return i;
}
qsizetype wordBack(const QString& s, qsizetype i)
{
    while (i > 0 && !s.at(i - 1).isLetterOrNumber())
        --i;
    while (i > 0 && s.at(i - 1).isLetterOrNumber())
        --i;
    return i;
}
qsizetype wordForward(const QString& s, qsizetype i)
{
    while (i < s.size() && !s.at(i).isLetterOrNumber())
        ++i;
    while (i < s.size() && s.at(i).isLetterOrNumber())
        ++i;
    return i;
}
} // namespace

void Text::doCommandBySelector(const QString& command)
{
    auto keep = self();
    if (auto d = textDelegate())
        if (auto handled = d->textDoCommandBySelector(this, command); handled.value_or(false))
            return;
    const qsizetype start = qsizetype(m_selection.location), end = qsizetype(maxRange(m_selection));
    const bool empty = m_selection.length == 0;
    auto deleteRange = [&](qsizetype from, qsizetype to) {
        if (!m_editable) {
            NSBeep();
            return;
        }
        if (from == to || !beginIfNeeded())
            return;
        noteUndoableChange(false);
        replaceCharactersInRange(makeRange(quint64(from), quint64(to - from)), QString());
        didChange();
    };
    if (command == u"insertNewline:") {
        if (m_fieldEditor)
            endEditing(TextMovement::Return);
        else
            insertText(QStringLiteral("\n"));
    } else if (command == u"insertTab:") {
        if (m_fieldEditor)
            endEditing(TextMovement::Tab);
        else
            insertText(QStringLiteral("\t"));
    } else if (command == u"insertBacktab:") {
        if (m_fieldEditor)
            endEditing(TextMovement::Backtab);
    } else if (command == u"deleteBackward:") {
        deleteRange(empty ? stepBack(m_string, start) : start, end);
    } else if (command == u"deleteForward:") {
        deleteRange(start, empty ? stepForward(m_string, end) : end);
    } else if (command == u"deleteWordBackward:") {
        deleteRange(empty ? wordBack(m_string, start) : start, end);
    } else if (command == u"moveLeft:") {
        moveTo(empty ? stepBack(m_string, start) : start, false);
    } else if (command == u"moveRight:") {
        moveTo(empty ? stepForward(m_string, end) : end, false);
    } else if (command == u"moveLeftAndModifySelection:") {
        const qsizetype head = qsizetype(m_anchor == start ? end : start);
        moveTo(stepBack(m_string, head), true);
    } else if (command == u"moveRightAndModifySelection:") {
        const qsizetype head = qsizetype(m_anchor == start ? end : start);
        moveTo(stepForward(m_string, head), true);
    } else if (command == u"moveWordLeft:") {
        moveTo(wordBack(m_string, start), false);
    } else if (command == u"moveWordRight:") {
        moveTo(wordForward(m_string, end), false);
    } else if (command == u"moveToBeginningOfLine:" || command == u"moveUp:" ||
               command == u"moveToBeginningOfDocument:" || command == u"scrollToBeginningOfDocument:") {
        moveTo(0, false);
    } else if (command == u"moveToEndOfLine:" || command == u"moveDown:" || command == u"moveToEndOfDocument:" ||
               command == u"scrollToEndOfDocument:") {
        moveTo(m_string.size(), false);
    } else if (command == u"selectAll:") {
        selectAll(nullptr);
    } else {
        View::doCommandBySelector(command);
    }
}

double Text::horizontalMargin() const { return m_inset.width > 0 ? m_inset.width : 2; }

double Text::lineTop(double lineHeight) const
{
    const double h = bounds().size.height;
    if (m_inset.height > 0 && m_inset.height + lineHeight <= h)
        return m_inset.height;
    return (h - lineHeight) / 2;
}

double Text::textOrigin(double textWidth) const
{
    const double w = bounds().size.width, margin = horizontalMargin();
    if (textWidth > w - 2 * margin)
        return margin - m_scrollX; // too long to align: scrolled to keep the insertion point in view
    if (m_alignment == TextAlignment::Center)
        return (w - textWidth) / 2;
    if (m_alignment == TextAlignment::Right)
        return w - margin - textWidth;
    return margin;
}

qsizetype Text::characterIndexForPoint(const Point& p) const
{
    const QFontMetricsF fm(font()->qfont());
    const double textWidth = fm.horizontalAdvance(m_string);
    const double x0 = textOrigin(textWidth);
    qsizetype best = 0;
    double bestDistance = std::abs(p.x - x0);
    for (qsizetype i = 1; i <= m_string.size(); ++i) {
        const double d = std::abs(p.x - (x0 + fm.horizontalAdvance(m_string.left(i))));
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void Text::mouseDown(const Ref<Event>& event)
{
    if (!event || !m_selectable)
        return;
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    if (event->clickCount() >= 2)
        selectAll(nullptr);
    else
        moveTo(characterIndexForPoint(p), (event->modifierFlags() & EventModifierFlagShift) != 0);
}

void Text::drawRect(const Rect&)
{
    GraphicsContext* ctx = GraphicsContext::currentContext();
    if (!ctx || !ctx->painter())
        return;
    QPainter& p = *ctx->painter();
    const QRectF r = toQt(bounds());
    if (m_drawsBackground)
        p.fillRect(r, (m_background ? m_background : Color::textBackgroundColor())->toQt());
    const QFont qf = font()->qfont();
    const QFontMetricsF fm(qf);
    const double textWidth = fm.horizontalAdvance(m_string);
    const double room = r.width() - 2 * horizontalMargin();
    if (textWidth > room) {
        const double caret = fm.horizontalAdvance(m_string.left(qsizetype(maxRange(m_selection))));
        m_scrollX = std::clamp(m_scrollX, caret - room, caret);
        m_scrollX = std::clamp(m_scrollX, 0.0, std::max(0.0, textWidth - room));
    } else {
        m_scrollX = 0;
    }
    const double x0 = textOrigin(textWidth);
    const double top = lineTop(fm.height());
    const double baseline = top + fm.ascent();
    const bool focused = window() && window()->firstResponder().get() == this;
    p.save();
    p.setClipRect(r, Qt::IntersectClip);
    if (focused && m_selection.length > 0) {
        const double a = x0 + fm.horizontalAdvance(m_string.left(qsizetype(m_selection.location)));
        const double b = x0 + fm.horizontalAdvance(m_string.left(qsizetype(maxRange(m_selection))));
        p.fillRect(QRectF(a, top, b - a, fm.height()),
                   Color::selectedTextBackgroundColor()->toQt());
    }
    p.setFont(qf);
    p.setPen(textColor()->toQt());
    p.drawText(QPointF(x0, baseline), m_string);
    if (detail::drawingRecordActive())
        detail::noteDrawnString(p, QRectF(x0, top, fm.horizontalAdvance(m_string), fm.height()), m_string);
    if (focused && m_selection.length == 0 && m_editable) {
        const double x = x0 + fm.horizontalAdvance(m_string.left(qsizetype(m_selection.location)));
        p.fillRect(QRectF(std::floor(x), top, 1, fm.height()), textColor()->toQt());
    }
    p.restore();
}

ActionHandler Text::actionHandler(const QString& action)
{
    if (action == u"selectAll:")
        return bindAction(this, &Text::selectAll);
    if (action == u"copy:" || action == u"cut:") {
        if (m_selection.length == 0 || (action == u"cut:" && !m_editable))
            return {};
        const bool cut = action == u"cut:";
        return [this, cut](const ObjectRef&) {
            auto pb = Pasteboard::generalPasteboard();
            pb->clearContents();
            pb->setStringForType(m_string.mid(qsizetype(m_selection.location), qsizetype(m_selection.length)),
                                 PasteboardTypeString);
            if (cut)
                doCommandBySelector(QStringLiteral("deleteBackward:"));
        };
    }
    if (action == u"paste:") {
        if (!m_editable)
            return {};
        return [this](const ObjectRef&) {
            const QString s = Pasteboard::generalPasteboard()->stringForType(PasteboardTypeString);
            if (s.isNull())
                return;
            m_typing = false; // a paste undoes on its own
            insertText(s);
            m_typing = false;
        };
    }
    return View::actionHandler(action);
}

} // namespace NS
