#include "appkit/Cursor.h"

#include "appkit/Image.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <vector>

namespace NS {

NS_DEFINE_CLASS_NAMED(Cursor, "NSCursor", 0)

namespace {
Ref<const Cursor> g_current;
std::vector<Ref<const Cursor>> g_stack;
int g_hidden = 0;

void apply(const Cursor& c)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    if (QApplication::overrideCursor())
        QApplication::changeOverrideCursor(c.toQt());
    else
        QApplication::setOverrideCursor(c.toQt());
}
} // namespace

Cursor::Cursor() : m_shape(Qt::ArrowCursor) {}
Cursor::Cursor(const Ref<Image>& image, Point hotSpot) : m_image(image), m_hotSpot(hotSpot), m_shape(Qt::BitmapCursor) {}
Cursor::~Cursor() = default;

Ref<Cursor> Cursor::named(const char* name, int shape)
{
    auto c = make<Cursor>();
    c->m_name = QString::fromLatin1(name);
    c->m_shape = shape;
    return c;
}

#define FW_CURSOR(fn, shape)                                                                                  \
    Ref<Cursor> Cursor::fn()                                                                                  \
    {                                                                                                         \
        static const Ref<Cursor> c = named(#fn, shape);                                                       \
        return c;                                                                                             \
    }
FW_CURSOR(arrowCursor, Qt::ArrowCursor)
FW_CURSOR(IBeamCursor, Qt::IBeamCursor)
FW_CURSOR(pointingHandCursor, Qt::PointingHandCursor)
FW_CURSOR(openHandCursor, Qt::OpenHandCursor)
FW_CURSOR(closedHandCursor, Qt::ClosedHandCursor)
FW_CURSOR(crosshairCursor, Qt::CrossCursor)
FW_CURSOR(resizeLeftRightCursor, Qt::SizeHorCursor)
FW_CURSOR(resizeLeftCursor, Qt::SizeHorCursor)
FW_CURSOR(resizeRightCursor, Qt::SizeHorCursor)
FW_CURSOR(resizeUpDownCursor, Qt::SizeVerCursor)
FW_CURSOR(resizeUpCursor, Qt::SizeVerCursor)
FW_CURSOR(resizeDownCursor, Qt::SizeVerCursor)
FW_CURSOR(operationNotAllowedCursor, Qt::ForbiddenCursor)
FW_CURSOR(dragCopyCursor, Qt::DragCopyCursor)
#undef FW_CURSOR

Ref<Cursor> Cursor::currentCursor()
{
    return g_current ? std::const_pointer_cast<Cursor>(g_current) : arrowCursor();
}

void Cursor::hide()
{
    if (g_hidden++ == 0 && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
}
void Cursor::unhide()
{
    if (g_hidden > 0 && --g_hidden == 0 && qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::restoreOverrideCursor();
}
bool Cursor::isHidden() { return g_hidden > 0; }

void Cursor::set() const
{
    g_current = std::static_pointer_cast<const Cursor>(self());
    if (!g_hidden)
        apply(*this);
}

void Cursor::push() const
{
    g_stack.push_back(g_current ? g_current : arrowCursor());
    set();
}

void Cursor::pop()
{
    if (g_stack.empty())
        return;
    auto c = g_stack.back();
    g_stack.pop_back();
    c->set();
}

QCursor Cursor::toQt() const
{
    if (m_image) {
        const QImage img = m_image->renderedImage(1.0);
        return QCursor(QPixmap::fromImage(img), int(m_hotSpot.x), int(m_hotSpot.y));
    }
    return QCursor(Qt::CursorShape(m_shape));
}

} // namespace NS
