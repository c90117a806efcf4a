#pragma once
// The views around the rules window's table: the sidebar and info view as the sidebar controller's panes,
// the info view's parts, the bars under the three panes with their buttons and divider handles, and the
// administrator panel. Tests read them to drive the window as a person would.

#include "FWCRulesWindowController.h"

#include "appkit/Button.h"
#include "appkit/ImageView.h"
#include "appkit/Panel.h"
#include "appkit/PopUpButton.h"
#include "appkit/ScrollView.h"
#include "appkit/SplitView.h"
#include "appkit/TextField.h"
#include "appkit/TextView.h"

class QVGradientBackgroundView;

struct FWCRulesWindowController::Panes {
    NS::Ref<QVSidebarController> sidebarController;
    // The sidebar controller's left and right panes: the sidebar's scroll view and the info view, each with
    // its bottom bar.
    NS::Ref<NS::View> leftSidebar, rightSidebar;
    NS::Ref<NS::ScrollView> sidebarScrollView;
    NS::Ref<NS::View> infoView;
    NS::Ref<NS::SplitView> infoSplitView; // the summary above, the notes below
    NS::Ref<NS::TextField> processNameTextField;
    NS::Ref<NS::ScrollView> ruleSummaryScrollView;
    NS::Ref<NS::TextView> ruleSummaryTextView;
    NS::Ref<NS::ImageView> notesBackgroundView; // the notes header, the divider's handle
    NS::Ref<NS::PopUpButton> notesMenuPopUp;
    NS::Ref<NS::TextField> notesTextField;
    NS::Ref<QVGradientBackgroundView> leftBar, rightBar;
    NS::Ref<NS::Button> leftToggleButton, rightToggleButton; // at the ends of the bar under the table
    NS::Ref<NS::View> leftSplitHandle, rightSplitHandle;     // in the side bars, by the dividers
    NS::Ref<NS::Panel> adminInspectorWindow;
    // The bindings the info view has now: one rule or not.
    bool bindingsForOneRule = false;
    bool bound = false;
};
