#pragma once
// The status menu's filter-off line as a view: the title at the left (inset 21 points, the menu font at its
// default size, black, or the disabled text colour when not enabled) and an image at the right edge
// (8 points in, vertically centred one point up), at its own size. A new image or enabled flag, or any
// title, marks the view for redisplay.

#include "appkit/View.h"

namespace NS {
class Image;
}

namespace detail {

class FWARightIconMenuItemView : public NS::View {
    NS_OBJECT(FWARightIconMenuItemView, NS::View)
public:
    static constexpr double TitleInset = 21, ImageMargin = 8;
    using NS::View::View;

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    NS::Ref<NS::Image> image() const { return m_image; }
    void setImage(const NS::Ref<NS::Image>& image);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    QVariantMap titleAttributes() const;
    // Where the title and the image are drawn in the bounds (the image rect is zero without an image).
    NS::Rect titleRect() const;
    NS::Rect imageRect() const;
    void drawRect(const NS::Rect& dirtyRect) override;

private:
    NS::Ref<NS::Image> m_image;
    QString m_title;
    bool m_enabled = false;
};

} // namespace detail
