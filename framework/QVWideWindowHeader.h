#pragma once
// A tall title-bar band at the top of a window's content: a light vertical gradient with rounded top corners
// and a dark bottom line, a title field styled like a window title, and the window's close, minimise and zoom
// buttons kept vertically centred on the band while it reaches the window's top edge (a band below the
// window's own title bar leaves them there). A double click minimises the window when the user's global
// preference "AppleMiniaturizeOnDoubleClick" asks for it.
//
// While in a window the header follows that window's key, sheet, resize and move notifications and the
// application's activation: the band and title switch between their active and inactive looks (active: the
// window is key or main; the title: the application is active and the window or its sheet is key) and the
// buttons are laid out again.

#include "appkit/View.h"

#include <QVariantMap>

namespace NS {
class TextField;
}

class QVWideWindowHeader : public NS::View {
    NS_OBJECT(QVWideWindowHeader, NS::View)
public:
    QVWideWindowHeader();
    explicit QVWideWindowHeader(const NS::Rect& frame);
    ~QVWideWindowHeader() override;

    NS::Ref<NS::TextField> titleTextField() const { return m_titleTextField; }
    void setTitleTextField(const NS::Ref<NS::TextField>& field) { m_titleTextField = field; }

    // Whether the band draws its active look (the window is key or main).
    bool drawsActive() const;
    // Whether the title shows its active look (see above).
    bool titleLooksActive() const;
    // The text attributes last given to the title (font, colour, paragraph style, shadow when active).
    QVariantMap titleAttributes() const { return m_titleAttributes; }

    void requestDisplayUpdateAndUpdateTitle();
    void updateWindowHeaderButtons();

    void viewDidMoveToWindow() override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;
    void drawRect(const NS::Rect& dirtyRect) override;

private:
    void stopObserving();
    void updateTitle();
    NS::Ref<NS::TextField> m_titleTextField;
    QVariantMap m_titleAttributes;
    NS::Window* m_observedWindow = nullptr;
};
