#include "QVKeyCodeTranslator.h"

#include "appkit/Event.h"
#include "appkit/KeyCodes.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/Format.h"

#include <mutex>
#include <vector>

NS_DEFINE_CLASS(QVKeyCodeTranslator, 0)
NS_DEFINE_CLASS(QVTISKeyCodeTranslator, 0)

namespace {
enum LayoutModifier : unsigned { LayoutCommand = 1, LayoutShift = 2, LayoutOption = 8, LayoutControl = 16 };

struct LayoutState {
    std::mutex mutex;
    QVKeyboardLayout current;
    std::vector<QVKeyCodeTranslator*> translators; // live translators, told directly of a layout change
};
LayoutState& layoutState()
{
    static LayoutState* state = new LayoutState;
    return *state;
}

// Characters of the keys that type something without being text keys, and of the keypad.
struct KeyCharacter {
    std::uint16_t code;
    char16_t character;
};
constexpr KeyCharacter kOtherKeys[] = {
    {NS::KeyCode::Return, u'\r'}, {NS::KeyCode::Tab, u'\t'}, {NS::KeyCode::Delete, 0x08},
    {NS::KeyCode::Escape, 0x1B}, {NS::KeyCode::ANSI_KeypadEnter, 0x03}, {NS::KeyCode::ANSI_KeypadDecimal, u'.'},
    {NS::KeyCode::ANSI_KeypadMultiply, u'*'}, {NS::KeyCode::ANSI_KeypadPlus, u'+'},
    {NS::KeyCode::ANSI_KeypadClear, 0x1B}, {NS::KeyCode::ANSI_KeypadDivide, u'/'},
    {NS::KeyCode::ANSI_KeypadMinus, u'-'}, {NS::KeyCode::ANSI_KeypadEquals, u'='}, {NS::KeyCode::ANSI_Keypad0, u'0'},
    {NS::KeyCode::ANSI_Keypad1, u'1'}, {NS::KeyCode::ANSI_Keypad2, u'2'}, {NS::KeyCode::ANSI_Keypad3, u'3'},
    {NS::KeyCode::ANSI_Keypad4, u'4'}, {NS::KeyCode::ANSI_Keypad5, u'5'}, {NS::KeyCode::ANSI_Keypad6, u'6'},
    {NS::KeyCode::ANSI_Keypad7, u'7'}, {NS::KeyCode::ANSI_Keypad8, u'8'}, {NS::KeyCode::ANSI_Keypad9, u'9'},
    {NS::KeyCode::LeftArrow, 0x1C}, {NS::KeyCode::RightArrow, 0x1D}, {NS::KeyCode::UpArrow, 0x1E},
    {NS::KeyCode::DownArrow, 0x1F}, {NS::KeyCode::ForwardDelete, 0x7F}, {NS::KeyCode::Home, 0x01},
    {NS::KeyCode::End, 0x04}, {NS::KeyCode::PageUp, 0x0B}, {NS::KeyCode::PageDown, 0x0C},
    {NS::KeyCode::Help, 0x05},
};
} // namespace

QVKeyboardLayout QVKeyCodeTranslator::usKeyboardLayout()
{
    return [](std::uint16_t keyCode, unsigned state) -> QString {
        QString text = NS::usLayoutCharacterForKeyCode(keyCode, state & LayoutShift);
        if (text.isEmpty()) {
            for (const auto& key : kOtherKeys)
                if (key.code == keyCode)
                    return QString(QChar(key.character));
            return QString();
        }
        const QChar c = text.at(0);
        if ((state & LayoutControl) && c.toLower() >= u'a' && c.toLower() <= u'z')
            return QString(QChar(c.toLower().unicode() & 0x1F));
        return text;
    };
}

QVKeyboardLayout QVKeyCodeTranslator::currentKeyboardLayout()
{
    LayoutState& state = layoutState();
    std::lock_guard lock(state.mutex);
    return state.current ? state.current : usKeyboardLayout();
}

void QVKeyCodeTranslator::setCurrentKeyboardLayout(QVKeyboardLayout layout)
{
    std::vector<QVKeyCodeTranslator*> translators;
    {
        LayoutState& state = layoutState();
        std::lock_guard lock(state.mutex);
        state.current = std::move(layout);
        translators = state.translators;
    }
    for (QVKeyCodeTranslator* translator : translators)
        translator->selectedKeyboardInputSourceDidChange();
    NS::DistributedNotificationCenter::defaultCenter().post(QVSelectedKeyboardInputSourceChangedNotification);
}

QVKeyCodeTranslator::QVKeyCodeTranslator()
{
    LayoutState& state = layoutState();
    std::lock_guard lock(state.mutex);
    state.translators.push_back(this);
}

QVKeyCodeTranslator::~QVKeyCodeTranslator()
{
    {
        LayoutState& state = layoutState();
        std::lock_guard lock(state.mutex);
        std::erase(state.translators, this);
    }
    if (m_observing)
        NS::DistributedNotificationCenter::defaultCenter().removeObserver(this);
}

NS::Ref<QVKeyCodeTranslator> QVKeyCodeTranslator::currentTranslator() { return QVTISKeyCodeTranslator::currentTranslator(); }

NS::Ref<QVKeyCodeTranslator> QVTISKeyCodeTranslator::currentTranslator()
{
    static NS::Ref<QVKeyCodeTranslator>* shared = [] {
        auto translator = NS::make<QVTISKeyCodeTranslator>();
        // Drops the cache whenever the selected input source changes, for the life of the process.
        QVKeyCodeTranslator* raw = translator.get();
        NS::DistributedNotificationCenter::defaultCenter().addObserver(
            raw, QVSelectedKeyboardInputSourceChangedNotification, {},
            [raw](const QString&, const QString&, const QVariantMap&) { raw->selectedKeyboardInputSourceDidChange(); });
        return new NS::Ref<QVKeyCodeTranslator>(translator);
    }();
    return *shared;
}

QString QVKeyCodeTranslator::rawTranslationForKeyCode(int, std::uint64_t) const { return QString(); }

QString QVKeyCodeTranslator::rawTranslationForKeyCode(int keyCode, std::uint64_t flags, const QVKeyboardLayout& layout)
{
    if (!layout || keyCode < 0 || keyCode > 0xFFFF)
        return QString();
    unsigned state = 0;
    if (flags & NS::EventModifierFlagCommand)
        state |= LayoutCommand;
    if (flags & NS::EventModifierFlagShift)
        state |= LayoutShift;
    if (flags & NS::EventModifierFlagOption)
        state |= LayoutOption;
    if (flags & NS::EventModifierFlagControl)
        state |= LayoutControl;
    const QString text = layout(std::uint16_t(keyCode), state).left(4);
    return text.isEmpty() ? QString() : text;
}

QString QVTISKeyCodeTranslator::rawTranslationForKeyCode(int keyCode, std::uint64_t flags) const
{
    return QVKeyCodeTranslator::rawTranslationForKeyCode(keyCode, flags, currentKeyboardLayout());
}

QString QVKeyCodeTranslator::translationForKeyCode(int keyCode) const
{
    const QString raw = rawTranslationForKeyCode(keyCode, 0);
    if (!raw.isEmpty() && raw.at(0).category() != QChar::Other_Control)
        return raw;
    return NS::format("(#%d)", keyCode);
}

int QVKeyCodeTranslator::keyCodeForCharacter(const QString& character, std::uint64_t flags)
{
    QString key = character;
    if (flags & NS::EventModifierFlagShift)
        key.prepend(u'$');
    if (flags & NS::EventModifierFlagCommand)
        key.prepend(u'@');
    if (flags & NS::EventModifierFlagControl)
        key.prepend(u'^');
    if (flags & NS::EventModifierFlagOption)
        key.prepend(u'~');
    auto cached = m_keyCodeCache.constFind(key);
    if (cached != m_keyCodeCache.constEnd())
        return *cached;
    int found = -1;
    for (int code = 0; code < 128 && found < 0; ++code)
        if (rawTranslationForKeyCode(code, flags) == character)
            found = code;
    m_keyCodeCache.insert(key, found);
    return found;
}

void QVKeyCodeTranslator::selectedKeyboardInputSourceDidChange() { m_keyCodeCache.clear(); }
