#include "appkit/Responder.h"

#include "appkit/Application.h"
#include "appkit/Event.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(Responder, "NSResponder", 0)

ActionHandler ActionTarget::actionHandler(const QString&) { return {}; }
std::optional<bool> ActionTarget::validateMenuItem(MenuItem*) { return std::nullopt; }
std::optional<bool> ActionTarget::validateUserInterfaceItem(ValidatedUserInterfaceItem*) { return std::nullopt; }
std::optional<bool> ActionTarget::validateToolbarItem(ToolbarItem*) { return std::nullopt; }

ActionTarget* asActionTarget(const ObjectRef& object) { return dynamic_cast<ActionTarget*>(object.get()); }

Responder::Responder() = default;
Responder::~Responder() = default;

#define FW_FORWARD(method)                                                                                    \
    void Responder::method(const Ref<Event>& event)                                                           \
    {                                                                                                         \
        if (auto next = nextResponder())                                                                      \
            next->method(event);                                                                              \
        else                                                                                                  \
            noResponderFor(QStringLiteral(#method ":"));                                                      \
    }
FW_FORWARD(mouseDown)
FW_FORWARD(mouseUp)
FW_FORWARD(mouseDragged)
FW_FORWARD(mouseMoved)
FW_FORWARD(mouseEntered)
FW_FORWARD(mouseExited)
FW_FORWARD(rightMouseDown)
FW_FORWARD(rightMouseUp)
FW_FORWARD(rightMouseDragged)
FW_FORWARD(otherMouseDown)
FW_FORWARD(otherMouseUp)
FW_FORWARD(otherMouseDragged)
FW_FORWARD(scrollWheel)
FW_FORWARD(magnifyWithEvent)
FW_FORWARD(smartMagnifyWithEvent)
FW_FORWARD(keyDown)
FW_FORWARD(keyUp)
FW_FORWARD(flagsChanged)
FW_FORWARD(cursorUpdate)
#undef FW_FORWARD

void Responder::noResponderFor(const QString& eventSelector)
{
    if (eventSelector == u"keyDown:")
        NSBeep();
}

QString Responder::commandForKeyEvent(const Event& event)
{
    const QString chars = event.charactersIgnoringModifiers();
    if (chars.size() != 1)
        return {};
    const std::uint64_t flags = event.modifierFlags();
    const bool shift = flags & EventModifierFlagShift;
    const bool option = flags & EventModifierFlagOption;
    const bool command = flags & EventModifierFlagCommand;
    switch (chars.at(0).unicode()) {
    case CarriageReturnCharacter:
    case EnterCharacter:
    case NewlineCharacter:
        return QStringLiteral("insertNewline:");
    case TabCharacter:
        return shift ? QStringLiteral("insertBacktab:") : QStringLiteral("insertTab:");
    case BackTabCharacter:
        return QStringLiteral("insertBacktab:");
    case EscapeCharacter:
        return QStringLiteral("cancelOperation:");
    case DeleteCharacter:
    case BackspaceCharacter:
        return option ? QStringLiteral("deleteWordBackward:") : QStringLiteral("deleteBackward:");
    case DeleteFunctionKey:
        return QStringLiteral("deleteForward:");
    case UpArrowFunctionKey:
        return command ? QStringLiteral("moveToBeginningOfDocument:") : shift ? QStringLiteral("moveUpAndModifySelection:") : QStringLiteral("moveUp:");
    case DownArrowFunctionKey:
        return command ? QStringLiteral("moveToEndOfDocument:") : shift ? QStringLiteral("moveDownAndModifySelection:") : QStringLiteral("moveDown:");
    case LeftArrowFunctionKey:
        if (command)
            return QStringLiteral("moveToBeginningOfLine:");
        if (option)
            return QStringLiteral("moveWordLeft:");
        return shift ? QStringLiteral("moveLeftAndModifySelection:") : QStringLiteral("moveLeft:");
    case RightArrowFunctionKey:
        if (command)
            return QStringLiteral("moveToEndOfLine:");
        if (option)
            return QStringLiteral("moveWordRight:");
        return shift ? QStringLiteral("moveRightAndModifySelection:") : QStringLiteral("moveRight:");
    case HomeFunctionKey:
        return QStringLiteral("scrollToBeginningOfDocument:");
    case EndFunctionKey:
        return QStringLiteral("scrollToEndOfDocument:");
    case PageUpFunctionKey:
        return QStringLiteral("scrollPageUp:");
    case PageDownFunctionKey:
        return QStringLiteral("scrollPageDown:");
    default:
        break;
    }
    if (chars.at(0).unicode() >= 0xF700 && chars.at(0).unicode() <= 0xF8FF)
        return QStringLiteral("noop:");
    return {};
}

void Responder::interpretKeyEvents(const QList<Ref<Event>>& events)
{
    for (const auto& e : events) {
        if (!e || e->type() != EventType::KeyDown)
            continue;
        const QString command = commandForKeyEvent(*e);
        if (!command.isEmpty())
            doCommandBySelector(command);
        else if (!e->characters().isEmpty())
            insertText(e->characters());
    }
}

void Responder::insertText(const QString& text)
{
    if (auto next = nextResponder())
        next->insertText(text);
    else
        NSBeep();
}

void Responder::doCommandBySelector(const QString& action)
{
    for (Ref<Responder> r = std::static_pointer_cast<Responder>(self()); r; r = r->nextResponder()) {
        if (auto handler = r->actionHandler(action)) {
            handler(nullptr);
            return;
        }
    }
}

bool Responder::tryToPerform(const QString& action, const ObjectRef& sender)
{
    if (auto handler = actionHandler(action)) {
        handler(sender);
        return true;
    }
    if (auto next = nextResponder())
        return next->tryToPerform(action, sender);
    return false;
}

Ref<Menu> Responder::menuForEvent(const Ref<Event>&) { return menu(); }

Ref<UndoManager> Responder::undoManager() const
{
    if (auto next = nextResponder())
        return next->undoManager();
    return nullptr;
}

} // namespace NS
