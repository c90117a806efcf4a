#pragma once
// Cursors: the system shapes and image cursors with a hot spot. set() makes a cursor current (shown over
// the application's windows); push/pop keep a stack. The current cursor is observable for tests.

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <memory>

class QCursor;

namespace NS {

class Image;

class Cursor final : public Object {
    NS_OBJECT(Cursor, Object)
public:
    Cursor();
    Cursor(const Ref<Image>& image, Point hotSpot);
    ~Cursor() override;

    static Ref<Cursor> arrowCursor();
    static Ref<Cursor> IBeamCursor();
    static Ref<Cursor> pointingHandCursor();
    static Ref<Cursor> openHandCursor();
    static Ref<Cursor> closedHandCursor();
    static Ref<Cursor> crosshairCursor();
    static Ref<Cursor> resizeLeftRightCursor();
    static Ref<Cursor> resizeLeftCursor();
    static Ref<Cursor> resizeRightCursor();
    static Ref<Cursor> resizeUpDownCursor();
    static Ref<Cursor> resizeUpCursor();
    static Ref<Cursor> resizeDownCursor();
    static Ref<Cursor> operationNotAllowedCursor();
    static Ref<Cursor> dragCopyCursor();
    static Ref<Cursor> currentCursor();
    static void hide();
    static void unhide();
    static bool isHidden();

    Ref<Image> image() const { return m_image; }
    Point hotSpot() const { return m_hotSpot; }
    QString name() const { return m_name; } // the system shape's name, empty for image cursors
    void set() const;
    void push() const;
    static void pop();
    QCursor toQt() const;

private:
    static Ref<Cursor> named(const char* name, int shape);
    Ref<Image> m_image;
    Point m_hotSpot;
    QString m_name;
    int m_shape = 0; // Qt::CursorShape
};

} // namespace NS
