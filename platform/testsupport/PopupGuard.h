#pragma once
// For tests that act while a menu or another pop-up is open (from a timer inside its modal loop): closes the
// open pop-up when the scope ends, also when a failed check returns early, so the test never waits on it.

#include <QApplication>
#include <QWidget>

namespace fwtest {

struct ClosePopupOnExit {
    ClosePopupOnExit() = default;
    ClosePopupOnExit(const ClosePopupOnExit&) = delete;
    ClosePopupOnExit& operator=(const ClosePopupOnExit&) = delete;
    ~ClosePopupOnExit()
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }
};

} // namespace fwtest
