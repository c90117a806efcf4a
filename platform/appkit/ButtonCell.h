#pragma once
// Button cells: push buttons, check boxes, radio buttons, image buttons and the on/off variants, with
// titles and alternate titles, images and alternate images, a bezel style, a key equivalent and the
// highlight / show-state behaviour that setButtonType chooses.

#include "appkit/ActionCell.h"

#include <cstdint>

namespace NS {

class AttributedString;

enum class ButtonType {
    MomentaryLight = 0, PushOnPushOff = 1, Toggle = 2, Switch = 3, Radio = 4, MomentaryChange = 5, OnOff = 6,
    MomentaryPushIn = 7, Accelerator = 8, MultiLevelAccelerator = 9,
};
enum class BezelStyle {
    Rounded = 1, RegularSquare = 2, Disclosure = 5, ShadowlessSquare = 6, Circular = 7, TexturedSquare = 8,
    HelpButton = 9, SmallSquare = 10, TexturedRounded = 11, RoundRect = 12, Recessed = 13, RoundedDisclosure = 14,
    Inline = 15,
};
// What highlightsBy / showsStateBy change.
enum CellStyleMask : unsigned {
    NoCellMask = 0, ContentsCellMask = 1, PushInCellMask = 2, ChangeGrayCellMask = 4, ChangeBackgroundCellMask = 8,
};

class ButtonCell : public ActionCell {
    NS_OBJECT(ButtonCell, ActionCell)
public:
    ButtonCell();
    explicit ButtonCell(const QString& title);
    explicit ButtonCell(const Ref<Image>& image);

    // Sets highlightsBy / showsStateBy (and the check box / radio look) as the type asks.
    void setButtonType(ButtonType type);
    ButtonType buttonType() const { return m_buttonType; }
    BezelStyle bezelStyle() const { return m_bezelStyle; }
    void setBezelStyle(BezelStyle s) { m_bezelStyle = s; changed(); }
    unsigned highlightsBy() const { return m_highlightsBy; }
    void setHighlightsBy(unsigned mask) { m_highlightsBy = mask; }
    unsigned showsStateBy() const { return m_showsStateBy; }
    void setShowsStateBy(unsigned mask) { m_showsStateBy = mask; }

    // The title is the cell's string value; a button's objectValue is its state.
    QString title() const override { return m_title; }
    void setTitle(const QString& t) override { m_title = t; m_attributedTitle.reset(); changed(); }
    // The title with attributes: the one set with setAttributedTitle (whose string is also the title), else
    // the title in the cell's font. setTitle drops an attributed title.
    virtual Ref<AttributedString> attributedTitle() const;
    virtual void setAttributedTitle(const AttributedString& title);
    QString alternateTitle() const { return m_alternateTitle; }
    void setAlternateTitle(const QString& t) { m_alternateTitle = t; changed(); }
    Ref<Image> alternateImage() const { return m_alternateImage; }
    void setAlternateImage(const Ref<Image>& i) { m_alternateImage = i; changed(); }
    CellImagePosition imagePosition() const { return m_imagePosition; }
    void setImagePosition(CellImagePosition p) { m_imagePosition = p; changed(); }
    ImageScaling imageScaling() const { return m_imageScaling; }
    void setImageScaling(ImageScaling s) { m_imageScaling = s; changed(); }
    bool isTransparent() const { return m_transparent; }
    void setTransparent(bool on) { m_transparent = on; changed(); }
    bool showsBorderOnlyWhileMouseInside() const { return m_borderWhileInside; }
    void setShowsBorderOnlyWhileMouseInside(bool on) { m_borderWhileInside = on; }
    // Key equivalent: the characters and the modifier bits of Event that must be held (default none).
    std::uint64_t keyEquivalentModifierMask() const { return m_keyMask; }
    void setKeyEquivalentModifierMask(std::uint64_t m) { m_keyMask = m; }

    QVariant objectValue() const override { return qlonglong(state()); }
    void setObjectValue(const QVariant& v) override;
    QString stringValue() const override { return QString::number(state()); }
    void setStringValue(const QString& s) override { setObjectValue(s.toLongLong()); }

    // Whether the alternate title / image shows now (on state or pressed, as the masks say).
    bool showsAlternate() const;
    bool isCheckBoxOrRadio() const { return m_buttonType == ButtonType::Switch || m_buttonType == ButtonType::Radio; }

    Size cellSize() const override;
    Rect titleRectForBounds(const Rect& bounds) const override;
    Rect imageRectForBounds(const Rect& bounds) const override;
    void drawWithFrame(const Rect& cellFrame, View* controlView) override;
    void drawInteriorWithFrame(const Rect& cellFrame, View* controlView) override;
    // Draws the bezel (push button face, check box or radio indicator) in `frame`.
    virtual void drawBezelWithFrame(const Rect& frame, View* controlView);
    virtual void drawImage(const Ref<Image>& image, const Rect& frame, View* controlView);
    virtual Rect drawTitle(const QString& title, const Rect& frame, View* controlView);
    bool acceptsFirstResponder() const override { return isEnabled() && !refusesFirstResponder(); }

    ObjectRef copy() const override { return make<ButtonCell>(*this); }

private:
    ButtonType m_buttonType = ButtonType::MomentaryPushIn;
    BezelStyle m_bezelStyle = BezelStyle::Rounded;
    unsigned m_highlightsBy = PushInCellMask | ChangeGrayCellMask;
    unsigned m_showsStateBy = NoCellMask;
    QString m_title = QStringLiteral("Button"), m_alternateTitle;
    Ref<AttributedString> m_attributedTitle;
    Ref<Image> m_alternateImage;
    CellImagePosition m_imagePosition = CellImagePosition::NoImage;
    ImageScaling m_imageScaling = ImageScaling::ProportionallyDown;
    bool m_transparent = false, m_borderWhileInside = false;
    std::uint64_t m_keyMask = 0;
};

} // namespace NS
