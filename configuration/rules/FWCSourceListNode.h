#pragma once
// One row of the rules window's sidebar (a scope, a profile, or one of the groups Rules, Suggestions and
// Profiles), or the invisible root. A node keeps every child it has (allChildren) and, derived from it, the
// observable list of the visible ones (children): hidden children are left out. The visible list changes only
// by single insertions and removals, the fewest that make it equal to the visible members of allChildren in
// their order, so a tree controller and an outline view that follow it keep their expansion and selection.
//
// The key "isLeaf" changes when the visible list gains its first element or loses its last. The visible list
// is never assigned as a whole (setChildren raises NSGenericException).
//
// Profile rows carry their profile; renaming a row renames the profile, after validateTitle has cleaned the
// proposed name (blanks trimmed and runs of blanks made one) and refused an empty or taken name.

#include "FWCProfile.h"

#include "foundation/Object.h"

#include <QList>
#include <QString>
#include <functional>

namespace NS {
class Color;
class Error;
class Image;
} // namespace NS

inline const QString FWCProfileErrorDomain = QStringLiteral("FWCProfileErrorDomain");

class FWCSourceListNode : public NS::Object {
    NS_OBJECT(FWCSourceListNode, NS::Object)
public:
    FWCSourceListNode() = default;
    ~FWCSourceListNode() override;

    QString title() const { return m_title; }
    // The same text does nothing; an empty text only beeps; otherwise the title is stored and given to the
    // row's profile as its name.
    void setTitle(const QString& title);
    // Key-value validation of a new title (the in-place editing of a profile row): cleans *value; false with
    // an error (FWCProfileErrorDomain) when it ends up empty or the duplicate-name checker refuses it.
    bool validateTitle(QString* value, NS::Ref<NS::Error>* error) const;
    // The cleaned form of a profile name: blanks at both ends dropped, runs of blanks made one space.
    static QString sanitizedName(const QString& name);

    bool isLeaf() const { return m_children.isEmpty(); }
    // The visible children, in display order; empty until a first visible child arrives.
    const QList<NS::Ref<FWCSourceListNode>>& children() const { return m_children; }
    [[noreturn]] void setChildren(const QList<NS::Ref<FWCSourceListNode>>& children);
    void insertObjectInChildrenAtIndex(const NS::Ref<FWCSourceListNode>& node, qsizetype index);
    void removeObjectFromChildrenAtIndex(qsizetype index);

    const QList<NS::Ref<FWCSourceListNode>>& allChildren() const { return m_allChildren; }
    // Adopts the children (their parent becomes this node) and brings the visible list up to date.
    void setAllChildren(const QList<NS::Ref<FWCSourceListNode>>& children);

    // The node's positions in its ancestors' visible children, from the top (empty for the root); nullopt
    // for a node that is not visible in its parent, or one 20 or more levels deep.
    std::optional<QList<qsizetype>> indexPath() const;

    bool isHidden() const { return m_hidden; }
    void setIsHidden(bool hidden);

    // The same object 0; another class: 1 (this one after); otherwise the titles in the localized standard
    // order (-1, 0, 1).
    int compare(const NS::Object* other) const;

    NS::Ref<FWCSourceListNode> parent() const { return m_parent.lock(); }
    void setParent(const NS::Ref<FWCSourceListNode>& parent) { m_parent = parent; }
    NS::Ref<NS::Image> image() const { return m_image; }
    void setImage(const NS::Ref<NS::Image>& image) { m_image = image; }
    NS::Ref<NS::Image> highlightedImage() const { return m_highlightedImage; }
    void setHighlightedImage(const NS::Ref<NS::Image>& image) { m_highlightedImage = image; }
    qint64 badgeValue() const { return m_badgeValue; }
    void setBadgeValue(qint64 value) { m_badgeValue = value; }
    NS::Ref<NS::Color> badgeColor() const { return m_badgeColor; }
    void setBadgeColor(const NS::Ref<NS::Color>& color) { m_badgeColor = color; }
    NS::Ref<NS::Color> badgeColorForVibrancyComposition() const { return m_vibrantBadgeColor; }
    void setBadgeColorForVibrancyComposition(const NS::Ref<NS::Color>& color) { m_vibrantBadgeColor = color; }
    qint32 semanticTag() const { return m_semanticTag; }
    void setSemanticTag(qint32 tag) { m_semanticTag = tag; }
    NS::Ref<FWCProfile> profile() const { return m_profile; }
    void setProfile(const NS::Ref<FWCProfile>& profile) { m_profile = profile; }
    // Whether a proposed profile name is free (set on profile rows).
    using DuplicateNameChecker = std::function<bool(const QString& name)>;
    DuplicateNameChecker duplicateNameChecker() const { return m_duplicateNameChecker; }
    void setDuplicateNameChecker(DuplicateNameChecker checker) { m_duplicateNameChecker = std::move(checker); }

    // The visible children as key-value coding reads them.
    QList<NS::Ref<FWCSourceListNode>> childrenList() const;

private:
    void updateChildren();
    void childDidChangeIsHidden(FWCSourceListNode* child);

    NS::Weak<FWCSourceListNode> m_parent;
    QString m_title;
    QList<NS::Ref<FWCSourceListNode>> m_allChildren;
    QList<NS::Ref<FWCSourceListNode>> m_children;
    NS::Ref<NS::Image> m_image, m_highlightedImage;
    NS::Ref<NS::Color> m_badgeColor, m_vibrantBadgeColor;
    NS::Ref<FWCProfile> m_profile;
    qint64 m_badgeValue = 0;
    qint32 m_semanticTag = -1;
    bool m_hidden = false;
    DuplicateNameChecker m_duplicateNameChecker;
};
