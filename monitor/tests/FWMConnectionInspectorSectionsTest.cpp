// The inspector's sections as state and geometry: Command-digit keys, stored states, section heights and
// the panel frame that keeps its top edge and stays on a single screen.

#include "FWMConnectionInspectorSections.h"

#include "appkit/Event.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kCommand = NS::EventModifierFlagCommand;

TEST(FWMConnectionInspectorSectionsTest, AllSectionsStartOpenAndStoredStatesApplyByTitle)
{
    FWMConnectionInspectorSections s;
    EXPECT_EQ(s.titles(), (QStringList{"Process", "Server", "Connection Statistics"}));
    EXPECT_EQ(s.hotkey(0), "Ctrl+1");
    EXPECT_EQ(s.hotkey(2), "Ctrl+3");
    EXPECT_EQ(s.sectionStates(), (QVariantMap{{"Process", true}, {"Server", true}, {"Connection Statistics", true}}));

    s.setSectionStates(QVariantMap{{"Server", false}, {"Unknown", false}});
    EXPECT_TRUE(s.isOpen(0));
    EXPECT_FALSE(s.isOpen(1));
    EXPECT_TRUE(s.isOpen(2));
    s.setSectionStates(std::nullopt);
    EXPECT_EQ(s.sectionStates(), (QVariantMap{{"Process", true}, {"Server", true}, {"Connection Statistics", true}}));
}

TEST(FWMConnectionInspectorSectionsTest, CommandDigitsToggleWhenVisibleAndOnlyOpenWhenHidden)
{
    struct Case {
        uint64_t flags;
        const char* characters;
        bool visible;
        bool taken;
        std::vector<bool> openAfter; // starting from: Process open, Server closed, Statistics open
    };
    const Case cases[] = {
        {kCommand, "1", true, true, {false, false, true}},
        {kCommand, "2", true, true, {true, true, true}},
        {kCommand, "3", true, true, {true, false, false}},
        {kCommand, "1", false, true, {true, false, true}}, // hidden: an open section stays open
        {kCommand, "2", false, true, {true, true, true}},  // hidden: a closed one opens
        {kCommand, "0", true, false, {true, false, true}},
        {kCommand, "4", true, false, {true, false, true}},
        {kCommand, "a", true, false, {true, false, true}},
        {kCommand, "-1", true, false, {true, false, true}},
        {0, "1", true, false, {true, false, true}},         // no Command key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.characters << " visible " << c.visible << " flags " << c.flags);
        FWMConnectionInspectorSections s;
        s.setOpen(1, false);
        EXPECT_EQ(s.processKeyDown(c.flags, QString::fromUtf8(c.characters), c.visible), c.taken);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(s.isOpen(i), c.openAfter[size_t(i)]) << "section " << i;
    }
}

TEST(FWMConnectionInspectorSectionsTest, SectionHeightIsCappedAndScrollsBeyondTheCap)
{
    struct Case {
        bool open;
        double text;
        double height;
        bool scrolls;
    };
    for (const Case& c : {Case{false, 500, 32, false}, Case{true, 0, 36, false}, Case{true, 100, 136, false},
                          Case{true, 160, 196, false}, Case{true, 161, 196, true}, Case{true, 900, 196, true}}) {
        SCOPED_TRACE(::testing::Message() << c.open << " " << c.text);
        bool scrolls = !c.scrolls;
        EXPECT_EQ(FWMConnectionInspectorSections::sectionHeight(c.open, c.text, &scrolls), c.height);
        EXPECT_EQ(scrolls, c.scrolls);
    }
}

TEST(FWMConnectionInspectorSectionsTest, OpeningASectionGrowsThePanelDownwardsWithinOneScreen)
{
    FWMConnectionInspectorSections s;
    s.setOpen(0, false);
    s.setOpen(1, false);
    s.setOpen(2, false);
    const std::vector<double> texts{50, 70, 300};
    const NS::Rect closed = NS::makeRect(300, 600, 320, 48 + 3 * 32);
    EXPECT_EQ(s.panelFrame(closed, texts, {}), closed);

    s.setOpen(1, true); // 32 + 70 + 4
    const NS::Rect opened = s.panelFrame(closed, texts, {});
    EXPECT_EQ(opened, NS::makeRect(300, 600 - 74, 320, 48 + 32 + 106 + 32));
    EXPECT_EQ(NS::NSMaxY(opened), NS::NSMaxY(closed)) << "the top edge stays";
    const std::vector<NS::Rect> frames = s.sectionFrames(opened.size, texts);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], NS::makeRect(0, opened.height() - 48 - 32, 320, 32));
    EXPECT_EQ(frames[1], NS::makeRect(0, frames[0].y() - 106, 320, 106));
    EXPECT_EQ(frames[2], NS::makeRect(0, 0, 320, 32));

    // Near the bottom of the only screen the panel stops at the screen's edge; with two screens it may not.
    const NS::Rect low = NS::makeRect(300, 20, 320, 48 + 3 * 32);
    s.setOpen(2, true);
    const NS::Rect screen = NS::makeRect(0, 0, 1440, 900);
    EXPECT_EQ(s.panelFrame(low, texts, {screen}).y(), 0);
    EXPECT_LT(s.panelFrame(low, texts, {screen, NS::makeRect(1440, 0, 1440, 900)}).y(), 0);
}

} // namespace
