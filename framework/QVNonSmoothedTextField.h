#pragma once
// A text field that draws with font smoothing switched as `shouldSmoothFonts` says (off by default).

#include "appkit/TextField.h"

class QVNonSmoothedTextField : public NS::TextField {
    NS_OBJECT(QVNonSmoothedTextField, NS::TextField)
public:
    using NS::TextField::TextField;
    bool shouldSmoothFonts() const { return m_smooth; }
    void setShouldSmoothFonts(bool on);
    void drawRect(const NS::Rect& dirtyRect) override;

private:
    bool m_smooth = false;
};
