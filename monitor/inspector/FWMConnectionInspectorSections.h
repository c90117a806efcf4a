#pragma once
// The three collapsible sections of the connection inspector as state and geometry, without their views:
// which sections are open, the Command-digit keys that open and close them, the states the monitor stores,
// each section's height for the height of its text, and the panel frame that holds them below the 48-point
// header with its top edge kept in place (and, on a single screen, its bottom edge on the screen).

#include "appkit/Geometry.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

class FWMConnectionInspectorSections {
public:
    static constexpr double HeaderHeight = 48;
    static constexpr double SectionMinimalHeight = 32;
    static constexpr double MaximalTextHeight = 160;
    static constexpr double DefaultInspectorWidth = 320;

    FWMConnectionInspectorSections();

    const QStringList& titles() const { return m_titles; }
    int count() const { return int(m_titles.size()); }
    // "⌘1", "⌘2", "⌘3": the key hint shown with each title.
    QString hotkey(int index) const;

    // True when the section is open.
    bool isOpen(int index) const { return m_open.at(size_t(index)); }
    void setOpen(int index, bool open) { m_open.at(size_t(index)) = open; }
    void toggle(int index) { m_open.at(size_t(index)) = !m_open.at(size_t(index)); }

    // Title -> open (true) or closed, as the monitor stores them.
    QVariantMap sectionStates() const;
    // Unknown titles are ignored; no states at all (nullopt) opens every section.
    void setSectionStates(const std::optional<QVariantMap>& states);

    // A key press with the Command key and a digit n from 1 to the number of sections: with the panel
    // visible the n-th section is toggled, with the panel hidden it is opened (an open one stays open).
    // Answers whether the key was taken; the caller then shows the panel. `index` gets the section's index.
    bool processKeyDown(uint64_t modifierFlags, const QString& charactersIgnoringModifiers, bool panelVisible,
                        int* index = nullptr);

    // The height of a section whose text is `textHeight` points high: 32 closed, otherwise 32 + the text
    // height (at most 160) + 4. `scrolls` tells whether the text is taller than it can show.
    static double sectionHeight(bool open, double textHeight, bool* scrolls = nullptr);

    // The panel frame for sections of the given text heights: header plus sections, the top edge of
    // `panelFrame` kept; with exactly one screen, not below that screen's bottom edge.
    NS::Rect panelFrame(const NS::Rect& panelFrame, const std::vector<double>& textHeights,
                        const std::vector<NS::Rect>& screenFrames) const;
    // The section views' frames inside a content view of the given size, stacked down from the header.
    std::vector<NS::Rect> sectionFrames(const NS::Size& contentSize, const std::vector<double>& textHeights) const;

private:
    QStringList m_titles;
    std::vector<bool> m_open;
};
