#include "appkit/Screen.h"

#include "appkit/Application.h"
#include "appkit/Window.h"

#include <QGuiApplication>
#include <QScreen>

namespace NS {

NS_DEFINE_CLASS_NAMED(Screen, "NSScreen", 0)

namespace {
QList<Ref<Screen>>& testScreens()
{
    static QList<Ref<Screen>> list;
    return list;
}
} // namespace

void Screen::setScreensForTesting(const QList<Ref<Screen>>& screens) { testScreens() = screens; }

double Screen::primaryHeight()
{
    if (!testScreens().isEmpty())
        return testScreens().front()->m_frame.size.height;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (auto* s = QGuiApplication::primaryScreen())
            return s->geometry().y() + s->geometry().height();
    return 768;
}

Rect Screen::fromQtGlobal(const Rect& r) { return makeRect(r.origin.x, primaryHeight() - NSMaxY(r), r.size.width, r.size.height); }
Rect Screen::toQtGlobal(const Rect& r) { return makeRect(r.origin.x, primaryHeight() - NSMaxY(r), r.size.width, r.size.height); }

QList<Ref<Screen>> Screen::screens()
{
    if (!testScreens().isEmpty())
        return testScreens();
    QList<Ref<Screen>> out;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        int n = 1;
        for (QScreen* s : QGuiApplication::screens())
            out.append(make<Screen>(fromQtGlobal(fromQt(QRectF(s->geometry()))), fromQtGlobal(fromQt(QRectF(s->availableGeometry()))),
                                    s->devicePixelRatio(), n++));
    }
    if (out.isEmpty())
        out.append(make<Screen>(makeRect(0, 0, 1024, 768), makeRect(0, 0, 1024, 768), 1.0, 1));
    return out;
}

Ref<Screen> Screen::mainScreen()
{
    const auto all = screens();
    if (auto app = Application::sharedApplicationIfExists())
        if (auto key = app->keyWindow())
            if (auto s = key->screen())
                return s;
    return all.isEmpty() ? nullptr : all.front();
}

Ref<Screen> Screen::screenContainingRect(const Rect& rect)
{
    Ref<Screen> best;
    double bestArea = 0;
    for (const auto& s : screens()) {
        const Rect i = NSIntersectionRect(s->m_frame, rect);
        const double area = i.size.width * i.size.height;
        if (area > bestArea) {
            bestArea = area;
            best = s;
        }
    }
    return best;
}

QVariantMap Screen::deviceDescription() const
{
    return {{QStringLiteral("NSScreenNumber"), m_number},
            {QStringLiteral("NSDeviceSize"), QVariant::fromValue(m_frame.size)},
            {QStringLiteral("NSDeviceResolution"), QVariant::fromValue(makeSize(72 * m_scale, 72 * m_scale))}};
}

bool Screen::isEqual(const Object* other) const
{
    auto* o = dynamic_cast<const Screen*>(other);
    return o && o->m_number == m_number && o->m_frame == m_frame;
}

} // namespace NS
