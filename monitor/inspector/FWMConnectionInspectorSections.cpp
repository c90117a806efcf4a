#include "FWMConnectionInspectorSections.h"

#include "FWMConnectionInspectorContent.h"

#include "appkit/Event.h"

#include <QKeySequence>

#include <algorithm>

FWMConnectionInspectorSections::FWMConnectionInspectorSections()
    : m_titles(FWMConnectionInspectorContent::sectionTitles()), m_open(size_t(m_titles.size()), true)
{
}

QString FWMConnectionInspectorSections::hotkey(int index) const
{
    // The Control key stands for the Command key here; the hint reads as the desktop writes key combinations.
    return QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key(Qt::Key_1 + index))).toString(QKeySequence::NativeText);
}

QVariantMap FWMConnectionInspectorSections::sectionStates() const
{
    QVariantMap states;
    for (int i = 0; i < count(); ++i)
        states.insert(m_titles.at(i), bool(m_open.at(size_t(i))));
    return states;
}

void FWMConnectionInspectorSections::setSectionStates(const std::optional<QVariantMap>& states)
{
    if (!states) {
        std::fill(m_open.begin(), m_open.end(), true);
        return;
    }
    for (auto it = states->cbegin(); it != states->cend(); ++it) {
        const qsizetype index = m_titles.indexOf(it.key());
        if (index >= 0)
            m_open.at(size_t(index)) = it.value().toBool();
    }
}

namespace {

// The leading integer of a text, as a string's intValue reads it (0 when there is none).
long long leadingInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        negative = text.at(i++) == QLatin1Char('-');
    long long value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        if (value > 1000000)
            break; // far beyond any section number
    }
    return negative ? -value : value;
}

} // namespace

bool FWMConnectionInspectorSections::processKeyDown(uint64_t modifierFlags, const QString& characters, bool panelVisible,
                                                    int* index)
{
    if (!(modifierFlags & NS::EventModifierFlagCommand))
        return false;
    const long long n = leadingInteger(characters);
    if (n < 1 || n > count())
        return false;
    const int i = int(n - 1);
    if (panelVisible)
        toggle(i);
    else
        setOpen(i, true);
    if (index)
        *index = i;
    return true;
}

double FWMConnectionInspectorSections::sectionHeight(bool open, double textHeight, bool* scrolls)
{
    if (scrolls)
        *scrolls = open && textHeight > MaximalTextHeight;
    if (!open)
        return SectionMinimalHeight;
    return SectionMinimalHeight + std::min(textHeight, MaximalTextHeight) + 4;
}

NS::Rect FWMConnectionInspectorSections::panelFrame(const NS::Rect& frame, const std::vector<double>& textHeights,
                                                   const std::vector<NS::Rect>& screenFrames) const
{
    double height = HeaderHeight;
    for (int i = 0; i < count(); ++i)
        height += sectionHeight(isOpen(i), size_t(i) < textHeights.size() ? textHeights[size_t(i)] : 0);
    NS::Rect result = frame;
    result.origin.y = frame.origin.y + (frame.size.height - height);
    result.size.height = height;
    if (screenFrames.size() == 1 && result.origin.y < screenFrames.front().origin.y)
        result.origin.y = screenFrames.front().origin.y;
    return result;
}

std::vector<NS::Rect> FWMConnectionInspectorSections::sectionFrames(const NS::Size& contentSize,
                                                                    const std::vector<double>& textHeights) const
{
    std::vector<NS::Rect> frames;
    double top = contentSize.height - HeaderHeight;
    for (int i = 0; i < count(); ++i) {
        const double h = sectionHeight(isOpen(i), size_t(i) < textHeights.size() ? textHeights[size_t(i)] : 0);
        top -= h;
        frames.push_back(NS::makeRect(0, top, contentSize.width, h));
    }
    return frames;
}
