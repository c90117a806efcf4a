#pragma once
// The rules window's sidebar as a person reads it, for the tests and the test clients that act at the window:
// the row of a title, and the profile rows' titles in their order.

#include "FWCRulesWindowController.h"
#include "FWCOutlineView.h"
#include "FWCSourceListNode.h"

#include "appkit/TreeController.h"

#include <QStringList>

// The sidebar's row titled so, -1 when none.
inline long sidebarRowTitled(const FWCRulesWindowController& controller, const QString& title)
{
    const auto outline = controller.sidebarOutlineView();
    for (long row = 0; outline && row < outline->numberOfRows(); ++row) {
        const auto item = NS::unwrap<NS::TreeNode>(outline->itemAtRow(row));
        const auto node = item ? NS::unwrap<FWCSourceListNode>(item->representedObject()) : nullptr;
        if (node && node->title() == title)
            return row;
    }
    return -1;
}

inline QStringList profileRowTitles(const FWCRulesWindowController& controller)
{
    QStringList titles;
    for (const auto& node : controller.filterListProfilesNode()->children())
        titles << node->title();
    return titles;
}
