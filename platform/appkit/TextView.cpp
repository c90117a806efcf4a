#include "appkit/TextView.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Cursor.h"
#include "appkit/Event.h"
#include "appkit/Font.h"
#include "appkit/GraphicsContext.h"
#include "appkit/LayoutManager.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Pasteboard.h"
#include "appkit/StringDrawing.h"
#include "appkit/TextContainer.h"
#include "appkit/TextStorage.h"
#include "appkit/Window.h"
#include "appkit/Workspace.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

#include <QUrl>
#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(TextView, "NSTextView", 0)

TextView::TextView() : TextView(makeRect(0, 0, 100, 100)) {}

TextView::TextView(const Rect& frame) : View(frame)
{
    // A text system of its own: storage → layout manager → container tracking the view's width.
    m_ownedStorage = make<TextStorage>();
    auto lm = make<LayoutManager>();
    m_ownedStorage->addLayoutManager(lm);
    auto container = make<TextContainer>(makeSize(frame.size.width, TextContainer::unlimited));
    container->setWidthTracksTextView(true);
    lm->addTextContainer(container);
    setUp(container);
}

TextView::TextView(const Rect& frame, const Ref<TextContainer>& container) : View(frame) { setUp(container); }

TextView::~TextView()
{
    if (m_container && m_container->textView() == this)
        m_container->setTextView(nullptr);
}

void TextView::setUp(const Ref<TextContainer>& container)
{
    m_typingAttributes = defaultTextAttributes();
    m_linkAttributes = {{ForegroundColorAttributeName, wrap(Color::blueColor())},
                        {UnderlineStyleAttributeName, 1},
                        {CursorAttributeName, wrap(Cursor::pointingHandCursor())}};
    m_selectedAttributes = {{BackgroundColorAttributeName, wrap(Color::selectedTextBackgroundColor())}};
    m_background = Color::textBackgroundColor();
    m_insertionColor = Color::blackColor();
    replaceTextContainer(container);
}

void TextView::replaceTextContainer(const Ref<TextContainer>& container)
{
    if (m_container && m_container->textView() == this)
        m_container->setTextView(nullptr);
    m_container = container;
    if (m_container) {
        m_container->setTextView(this);
        updateContainerWidth();
    }
    setNeedsDisplay(true);
}

Ref<LayoutManager> TextView::layoutManager() const { return m_container ? m_container->layoutManager() : nullptr; }

Ref<TextStorage> TextView::textStorage() const
{
    auto lm = layoutManager();
    return lm ? lm->textStorage() : nullptr;
}

void TextView::setTextContainerInset(Size inset)
{
    m_inset = inset;
    updateContainerWidth();
    setNeedsDisplay(true);
}

void TextView::updateContainerWidth()
{
    if (!m_container)
        return;
    Size s = m_container->containerSize();
    if (m_container->widthTracksTextView())
        s.width = std::max(0.0, bounds().size.width - 2 * m_inset.width);
    if (m_container->heightTracksTextView())
        s.height = std::max(0.0, bounds().size.height - 2 * m_inset.height);
    m_container->setContainerSize(s);
}

void TextView::setFrameSize(const Size& size)
{
    View::setFrameSize(size);
    updateContainerWidth();
}

TextViewDelegate* TextView::textDelegate() const { return dynamic_cast<TextViewDelegate*>(m_delegate.lock().get()); }

// --- text -----------------------------------------------------------------------------------------------------

QString TextView::string() const
{
    auto s = textStorage();
    return s ? s->string() : QString();
}

void TextView::setString(const QString& string)
{
    auto s = textStorage();
    if (!s)
        return;
    s->replaceCharactersInRange(Range{0, s->length()}, AttributedString(string, m_typingAttributes));
    m_selection = Range{std::min(m_selection.location, s->length()), 0};
    m_anchor = m_selection.location;
    sizeToFit();
    setNeedsDisplay(true);
}

void TextView::replaceCharactersInRange(Range range, const QString& string)
{
    auto s = textStorage();
    if (!s)
        return;
    const quint64 n = s->length();
    range.location = std::min(range.location, n);
    range.length = std::min(range.length, n - range.location);
    QVariantMap attrs = m_typingAttributes;
    if (range.location < n && range.length > 0)
        attrs = s->attributesAtIndex(range.location);
    s->replaceCharactersInRange(range, AttributedString(string, attrs));
    sizeToFit();
    setNeedsDisplay(true);
}

Ref<Font> TextView::font() const
{
    auto s = textStorage();
    if (s && s->length() > 0)
        if (auto f = unwrap<Font>(s->attributeAtIndex(FontAttributeName, 0)))
            return f;
    return unwrap<Font>(m_typingAttributes.value(FontAttributeName));
}

void TextView::setFont(const Ref<Font>& font)
{
    if (!font)
        return;
    m_typingAttributes.insert(FontAttributeName, wrap(font));
    if (auto s = textStorage(); s && s->length() > 0)
        s->addAttribute(FontAttributeName, wrap(font), Range{0, s->length()});
    sizeToFit();
    setNeedsDisplay(true);
}

Ref<Color> TextView::textColor() const
{
    auto s = textStorage();
    if (s && s->length() > 0)
        if (auto c = unwrap<Color>(s->attributeAtIndex(ForegroundColorAttributeName, 0)))
            return c;
    return unwrap<Color>(m_typingAttributes.value(ForegroundColorAttributeName));
}

void TextView::setTextColor(const Ref<Color>& color)
{
    if (!color)
        return;
    m_typingAttributes.insert(ForegroundColorAttributeName, wrap(color));
    if (auto s = textStorage(); s && s->length() > 0)
        s->addAttribute(ForegroundColorAttributeName, wrap(color), Range{0, s->length()});
    setNeedsDisplay(true);
}

void TextView::setLinkTextAttributes(const QVariantMap& attrs)
{
    m_linkAttributes = attrs;
    setNeedsDisplay(true);
    if (auto* w = window())
        w->invalidateCursorRectsForView(this);
}

void TextView::setSelectedTextAttributes(const QVariantMap& attrs)
{
    m_selectedAttributes = attrs;
    setNeedsDisplay(true);
}

// --- selection -----------------------------------------------------------------------------------------------

void TextView::setSelectedRange(Range range)
{
    const quint64 n = string().size();
    range.location = std::min(range.location, n);
    range.length = std::min(range.length, n - range.location);
    if (auto lm = layoutManager())
        range = lm->glyphRangeForCharacterRange(range);
    if (auto* del = textDelegate())
        if (auto answer = del->willChangeSelection(this, m_selection, range)) {
            range = *answer;
            range.location = std::min(range.location, n);
            range.length = std::min(range.length, n - range.location);
        }
    if (range == m_selection)
        return;
    m_selection = range;
    setNeedsDisplay(true);
    const Notification note(TextViewDidChangeSelectionNotification, static_cast<const Object*>(this));
    if (auto* del = textDelegate())
        del->textViewDidChangeSelection(note);
    NotificationCenter::defaultCenter().post(note);
}

void TextView::selectAll(const ObjectRef&)
{
    if (!m_selectable)
        return;
    m_anchor = 0;
    setSelectedRange(Range{0, quint64(string().size())});
}

std::vector<Rect> TextView::rectsForCharacterRange(Range range) const
{
    std::vector<Rect> out;
    auto lm = layoutManager();
    if (!lm)
        return out;
    for (Rect r : lm->rectArrayForCharacterRange(range, range, m_container.get())) {
        r.origin.x += m_inset.width;
        r.origin.y += m_inset.height;
        out.push_back(r);
    }
    return out;
}

quint64 TextView::characterIndexForInsertionAtPoint(Point point) const
{
    auto lm = layoutManager();
    return lm ? lm->characterIndexForInsertionAtPoint(toContainer(point), m_container.get()) : 0;
}

bool TextView::shouldDrawInsertionPoint() const
{
    auto* w = window();
    return m_editable && m_selection.length == 0 && w && w->firstResponder().get() == this;
}

Rect TextView::insertionPointRect() const
{
    const auto rects = rectsForCharacterRange(Range{m_selection.location, 0});
    if (rects.empty())
        return ZeroRect;
    Rect r = rects.front();
    r.size.width = 1;
    return r;
}

bool TextView::becomeFirstResponder()
{
    setNeedsDisplay(true);
    return true;
}

bool TextView::resignFirstResponder()
{
    setNeedsDisplay(true);
    return true;
}

// --- editing -------------------------------------------------------------------------------------------------

bool TextView::shouldChangeTextInRange(Range range, const QString& replacement)
{
    if (!m_editable)
        return false;
    if (auto* del = textDelegate())
        if (auto answer = del->shouldChangeTextInRange(this, range, replacement); answer && !*answer)
            return false;
    return true;
}

void TextView::didChangeText()
{
    sizeToFit();
    const Notification note(TextViewDidChangeTextNotification, static_cast<const Object*>(this));
    if (auto* del = textDelegate())
        del->textDidChange(note);
    NotificationCenter::defaultCenter().post(note);
}

void TextView::replaceSelection(const QString& text)
{
    auto s = textStorage();
    if (!s || !shouldChangeTextInRange(m_selection, text)) {
        NSBeep();
        return;
    }
    const Range at = m_selection;
    s->replaceCharactersInRange(at, AttributedString(text, m_typingAttributes));
    m_anchor = at.location + quint64(text.size());
    m_selection = Range{m_anchor, 0};
    setNeedsDisplay(true);
    didChangeText();
}

void TextView::insertText(const QString& text)
{
    if (!m_editable) {
        NSBeep();
        return;
    }
    replaceSelection(text);
}

void TextView::keyDown(const Ref<Event>& event)
{
    // Ctrl with a letter is a command on this desktop, never a character to type.
    if (event && (event->modifierFlags() & EventModifierFlagCommand) && commandForKeyEvent(*event).isEmpty()) {
        NSBeep();
        return;
    }
    interpretKeyEvents({event});
}

quint64 TextView::lineBoundary(quint64 index, bool end) const
{
    auto lm = layoutManager();
    const QString s = string();
    const quint64 n = s.size();
    if (!lm || n == 0)
        return 0;
    quint64 probe = index;
    if (probe >= n) {
        if (s.back() == u'\n' || s.back() == u'\r')
            return n; // on the empty last line
        probe = n - 1;
    }
    Range line;
    lm->lineFragmentRectForGlyphAtIndex(probe, &line);
    if (line.length == 0)
        return end ? n : 0;
    if (!end)
        return line.location;
    quint64 e = maxRange(line);
    while (e > line.location && (s.at(qsizetype(e) - 1) == u'\n' || s.at(qsizetype(e) - 1) == u'\r'))
        --e;
    return e;
}

quint64 TextView::verticalNeighbour(quint64 index, bool down) const
{
    auto lm = layoutManager();
    if (!lm)
        return index;
    const auto rects = lm->rectArrayForCharacterRange(Range{index, 0}, Range{index, 0}, m_container.get());
    if (rects.empty())
        return index;
    const Rect r = rects.front();
    const double y = down ? NSMaxY(r) + 1 : NSMinY(r) - 1;
    if (y < 0)
        return 0;
    const Rect used = lm->usedRectForTextContainer(m_container.get());
    if (y >= NSMaxY(used))
        return quint64(string().size());
    return lm->characterIndexForInsertionAtPoint(makePoint(r.origin.x, y), m_container.get());
}

void TextView::moveTo(quint64 index, bool extend)
{
    const quint64 n = string().size();
    index = std::min(index, n);
    if (!extend)
        m_anchor = index;
    const quint64 a = std::min(m_anchor, index), b = std::max(m_anchor, index);
    setSelectedRange(Range{a, b - a});
}

void TextView::doCommandBySelector(const QString& command)
{
    const QString s = string();
    const quint64 n = s.size();
    const quint64 caret = m_selection.location == m_anchor ? maxRange(m_selection) : m_selection.location;
    auto step = [&](quint64 i, bool forward) -> quint64 {
        if (forward) {
            if (i >= n)
                return n;
            return (s.at(qsizetype(i)).isHighSurrogate() && i + 1 < n) ? i + 2 : i + 1;
        }
        if (i == 0)
            return 0;
        return (i >= 2 && s.at(qsizetype(i) - 1).isLowSurrogate()) ? i - 2 : i - 1;
    };
    if (command == u"insertNewline:" || command == u"insertLineBreak:" || command == u"insertParagraphSeparator:") {
        insertText(QStringLiteral("\n"));
    } else if ((command == u"insertTab:" && !m_editable) || command == u"insertBacktab:") {
        // A text that cannot be edited takes no tab (and none takes a backtab): the keys move on in the
        // window's key-view loop, as from any control.
        if (Window* w = window())
            command == u"insertTab:" ? w->selectNextKeyView(nullptr) : w->selectPreviousKeyView(nullptr);
    } else if (command == u"insertTab:") {
        insertText(QStringLiteral("\t"));
    } else if (command == u"deleteBackward:" || command == u"deleteForward:") {
        if (!m_editable) {
            NSBeep();
            return;
        }
        if (m_selection.length == 0) {
            const bool back = command == u"deleteBackward:";
            const quint64 at = m_selection.location;
            if ((back && at == 0) || (!back && at >= n))
                return;
            const quint64 other = step(at, !back);
            m_selection = back ? Range{other, at - other} : Range{at, other - at};
        }
        replaceSelection(QString());
    } else if (command == u"moveLeft:" || command == u"moveBackward:") {
        moveTo(m_selection.length ? m_selection.location : step(m_selection.location, false), false);
    } else if (command == u"moveRight:" || command == u"moveForward:") {
        moveTo(m_selection.length ? maxRange(m_selection) : step(m_selection.location, true), false);
    } else if (command == u"moveLeftAndModifySelection:" || command == u"moveBackwardAndModifySelection:") {
        moveTo(step(caret, false), true);
    } else if (command == u"moveRightAndModifySelection:" || command == u"moveForwardAndModifySelection:") {
        moveTo(step(caret, true), true);
    } else if (command == u"moveUp:" || command == u"moveDown:") {
        moveTo(verticalNeighbour(caret, command == u"moveDown:"), false);
    } else if (command == u"moveUpAndModifySelection:" || command == u"moveDownAndModifySelection:") {
        moveTo(verticalNeighbour(caret, command == u"moveDownAndModifySelection:"), true);
    } else if (command == u"moveToBeginningOfLine:" || command == u"moveToLeftEndOfLine:") {
        moveTo(lineBoundary(caret, false), false);
    } else if (command == u"moveToEndOfLine:" || command == u"moveToRightEndOfLine:") {
        moveTo(lineBoundary(caret, true), false);
    } else if (command == u"moveToBeginningOfDocument:") {
        moveTo(0, false);
    } else if (command == u"moveToEndOfDocument:") {
        moveTo(n, false);
    } else if (command == u"selectAll:") {
        selectAll(nullptr);
    } else {
        View::doCommandBySelector(command);
    }
}

// --- mouse ---------------------------------------------------------------------------------------------------

void TextView::mouseDown(const Ref<Event>& event)
{
    if (!m_selectable)
        return View::mouseDown(event);
    if (auto* w = window(); w && w->firstResponder().get() != this)
        w->makeFirstResponder(this);
    const Point p = convertPointFromView(event->locationInWindow(), nullptr);
    auto lm = layoutManager();
    auto s = textStorage();
    if (!lm || !s)
        return;
    // A click on a link follows it.
    if (s->length() > 0) {
        double fraction = 0;
        const quint64 ci = lm->characterIndexForPoint(toContainer(p), m_container.get(), &fraction);
        bool inside = false;
        for (const Rect& r : rectsForCharacterRange(Range{ci, 1}))
            inside = inside || NSPointInRect(p, r);
        if (inside && ci < s->length()) {
            const QVariant link = s->attributeAtIndex(LinkAttributeName, ci);
            if (link.isValid()) {
                bool handled = false;
                if (auto* del = textDelegate())
                    if (auto answer = del->clickedOnLink(this, link, ci))
                        handled = *answer;
                if (!handled) {
                    QUrl url = link.canConvert<QUrl>() && link.typeId() == QMetaType::QUrl ? link.toUrl()
                                                                                          : QUrl(link.toString());
                    if (url.isValid())
                        Workspace::sharedWorkspace()->openURL(url);
                }
                return;
            }
        }
    }
    const quint64 index = characterIndexForInsertionAtPoint(p);
    if (event->clickCount() == 2) {
        // A word: letters and digits around the click.
        const QString text = s->string();
        quint64 a = std::min(index, quint64(text.size())), b = a;
        auto wordChar = [&](quint64 i) { return text.at(qsizetype(i)).isLetterOrNumber(); };
        while (a > 0 && wordChar(a - 1))
            --a;
        while (b < quint64(text.size()) && wordChar(b))
            ++b;
        m_anchor = a;
        setSelectedRange(Range{a, b - a});
        return;
    }
    moveTo(index, (event->modifierFlags() & EventModifierFlagShift) != 0);
}

void TextView::mouseDragged(const Ref<Event>& event)
{
    if (!m_selectable)
        return;
    moveTo(characterIndexForInsertionAtPoint(convertPointFromView(event->locationInWindow(), nullptr)), true);
}

namespace {
std::function<void(Menu&)>& contextMenuFilter()
{
    static std::function<void(Menu&)> filter;
    return filter;
}
} // namespace

void TextView::setContextMenuFilter(std::function<void(Menu& menu)> filter) { contextMenuFilter() = std::move(filter); }

Ref<Menu> TextView::menuForEvent(const Ref<Event>& event)
{
    auto menu = make<Menu>(QStringLiteral("Text"));
    menu->addItemWithTitle(QStringLiteral("Cut"), QStringLiteral("cut:"), QString());
    menu->addItemWithTitle(QStringLiteral("Copy"), QStringLiteral("copy:"), QString());
    menu->addItemWithTitle(QStringLiteral("Paste"), QStringLiteral("paste:"), QString());
    menu->addItem(MenuItem::separatorItem());
    menu->addItemWithTitle(QStringLiteral("Select All"), QStringLiteral("selectAll:"), QString());
    for (const auto& item : menu->itemArray())
        if (!item->isSeparatorItem())
            item->setTarget(self());
    if (auto* del = textDelegate()) {
        quint64 index = 0;
        if (event)
            index = characterIndexForInsertionAtPoint(convertPointFromView(event->locationInWindow(), nullptr));
        if (auto answer = del->menuForEvent(this, menu, event, index))
            menu = *answer;
    }
    if (menu && contextMenuFilter())
        contextMenuFilter()(*menu);
    return menu;
}

ActionHandler TextView::actionHandler(const QString& action)
{
    if (action == u"selectAll:")
        return m_selectable ? bindAction(this, &TextView::selectAll) : ActionHandler{};
    if (action == u"copy:" || action == u"cut:") {
        if (m_selection.length == 0 || (action == u"cut:" && !m_editable))
            return {};
        const bool cut = action == u"cut:";
        return [this, cut](const ObjectRef&) {
            auto pb = Pasteboard::generalPasteboard();
            pb->clearContents();
            pb->setStringForType(string().mid(qsizetype(m_selection.location), qsizetype(m_selection.length)),
                                 PasteboardTypeString);
            if (cut)
                replaceSelection(QString());
        };
    }
    if (action == u"paste:") {
        if (!m_editable || Pasteboard::generalPasteboard()->stringForType(PasteboardTypeString).isNull())
            return {};
        return [this](const ObjectRef&) { insertText(Pasteboard::generalPasteboard()->stringForType(PasteboardTypeString)); };
    }
    return View::actionHandler(action);
}

// --- cursor rects, sizing, drawing ---------------------------------------------------------------------------

void TextView::resetCursorRects()
{
    if (m_selectable)
        addCursorRect(visibleRect(), Cursor::IBeamCursor());
    auto s = textStorage();
    if (!s || s->length() == 0)
        return;
    auto linkCursor = unwrap<Cursor>(m_linkAttributes.value(CursorAttributeName));
    for (quint64 i = 0; i < s->length();) {
        Range r;
        const QVariant link = s->attributeAtIndex(LinkAttributeName, i, &r);
        const quint64 end = std::max(maxRange(r), i + 1);
        if (link.isValid()) {
            auto cursor = unwrap<Cursor>(s->attributeAtIndex(CursorAttributeName, i));
            if (!cursor)
                cursor = linkCursor ? linkCursor : Cursor::pointingHandCursor();
            for (const Rect& rect : rectsForCharacterRange(Range{i, end - i}))
                addCursorRect(rect, cursor);
        }
        i = end;
    }
}

// --- drops ---------------------------------------------------------------------------------------------------

QString TextView::droppedText(DraggingInfo& info) const
{
    auto pb = info.draggingPasteboard();
    if (!pb)
        return {};
    const QString type = pb->availableTypeFromArray({PasteboardTypeString, PasteboardTypeFileURL});
    if (type == PasteboardTypeString)
        return pb->stringForType(type);
    if (type == PasteboardTypeFileURL) {
        const QUrl url(pb->stringForType(type));
        return url.isLocalFile() ? url.toLocalFile() : url.toString();
    }
    return {};
}

unsigned TextView::dropOperation(DraggingInfo& info) const
{
    if (!m_editable || droppedText(info).isEmpty())
        return DragOperationNone;
    return info.draggingSourceOperationMask() & DragOperationCopy ? DragOperationCopy : DragOperationGeneric;
}

unsigned TextView::draggingEntered(DraggingInfo& info)
{
    return answerThroughDraggingHook(this, info, [&] { return dropOperation(info); });
}

unsigned TextView::draggingUpdated(DraggingInfo& info)
{
    return answerThroughDraggingHook(this, info, [&] { return dropOperation(info); });
}

bool TextView::performDragOperation(DraggingInfo& info)
{
    const QString text = droppedText(info);
    if (!m_editable || text.isEmpty())
        return false;
    const Point local = convertPointFromView(info.draggingLocation(), nullptr);
    const quint64 index = characterIndexForInsertionAtPoint(local);
    if (!shouldChangeTextInRange(Range{index, 0}, text))
        return false;
    replaceCharactersInRange(Range{index, 0}, text);
    setSelectedRange(Range{index + quint64(text.size()), 0});
    didChangeText();
    return true;
}

void TextView::sizeToFit()
{
    auto lm = layoutManager();
    if (!lm || (!m_verticallyResizable && !m_horizontallyResizable))
        return;
    lm->ensureLayoutForTextContainer(m_container.get());
    const Rect used = lm->usedRectForTextContainer(m_container.get());
    Size size = frame().size;
    if (m_verticallyResizable)
        size.height = std::clamp(NSMaxY(used) + 2 * m_inset.height, m_minSize.height, m_maxSize.height);
    if (m_horizontallyResizable)
        size.width = std::clamp(NSMaxX(used) + 2 * m_inset.width, m_minSize.width, m_maxSize.width);
    if (size != frame().size)
        setFrameSize(size);
}

void TextView::drawRect(const Rect& dirty)
{
    auto lm = layoutManager();
    if (m_drawsBackground && m_background) {
        m_background->set();
        NSRectFill(dirty);
    }
    if (!lm)
        return;
    const Point origin = textContainerOrigin();
    const Range glyphs = lm->glyphRangeForBoundingRect(makeRect(dirty.origin.x - origin.x, dirty.origin.y - origin.y,
                                                                dirty.size.width, dirty.size.height),
                                                       m_container.get());
    lm->setSelectionForDrawing(m_selection, m_selectedAttributes);
    lm->drawBackgroundForGlyphRange(glyphs, origin);
    lm->drawGlyphsForGlyphRange(glyphs, origin);
    if (shouldDrawInsertionPoint()) {
        (m_insertionColor ? m_insertionColor : Color::blackColor())->set();
        NSRectFill(insertionPointRect());
    }
}

} // namespace NS
