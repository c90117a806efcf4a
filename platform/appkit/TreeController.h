#pragma once
// Tree controllers: a content of root objects whose children are read by key (childrenKeyPath, default
// "children"; leafKeyPath, when set, answers whether an object has no children), arranged as a tree of
// TreeNode objects (arrangedObjects answers the invisible root node) sorted at every level by the sort
// descriptors. The selection is a list of index paths into the arranged tree.
//
// rearrangeObjects rebuilds the nodes from the model and keeps the selected objects selected where they still
// are. Inserting and removing at an index path edit the parent's children through KVC (a mutable array of
// the children key), so the model's observers hear of it; at the top level the content itself changes.

#include "appkit/ObjectController.h"
#include "foundation/SortDescriptor.h"

#include <vector>

namespace NS {

using IndexPath = std::vector<qsizetype>;

class TreeNode final : public Object {
    NS_OBJECT(TreeNode, Object)
public:
    TreeNode() = default;
    explicit TreeNode(const QVariant& representedObject) : m_represented(representedObject) {}

    QVariant representedObject() const { return m_represented; }
    const std::vector<Ref<TreeNode>>& childNodes() const { return m_children; }
    TreeNode* parentNode() const { return m_parent; }
    bool isLeaf() const { return m_leaf; }
    IndexPath indexPath() const;
    // The node at an index path below this node; nil when the path leaves the tree.
    Ref<TreeNode> descendantNodeAtIndexPath(const IndexPath& path) const;

private:
    friend class TreeController;
    QVariant m_represented;
    std::vector<Ref<TreeNode>> m_children;
    TreeNode* m_parent = nullptr;
    bool m_leaf = true;
};

class TreeController : public ObjectController {
    NS_OBJECT(TreeController, ObjectController)
public:
    TreeController();
    ~TreeController() override;

    void setContent(const QVariant& content) override;
    QString childrenKeyPath() const { return m_childrenKey; }
    void setChildrenKeyPath(const QString& key);
    QString leafKeyPath() const { return m_leafKey; }
    void setLeafKeyPath(const QString& key);
    QString countKeyPath() const { return m_countKey; }
    void setCountKeyPath(const QString& key) { m_countKey = key; }

    Ref<TreeNode> arrangedObjects() const { return m_root; }
    const SortDescriptorList& sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const SortDescriptorList& descriptors);
    void rearrangeObjects();

    const std::vector<IndexPath>& selectionIndexPaths() const { return m_selection; }
    bool setSelectionIndexPaths(const std::vector<IndexPath>& paths);
    IndexPath selectionIndexPath() const; // the first, empty when none
    bool setSelectionIndexPath(const IndexPath& path);
    std::vector<Ref<TreeNode>> selectedNodes() const;
    QVariantList selectedObjects() const override;
    bool avoidsEmptySelection() const { return m_avoidsEmpty; }
    void setAvoidsEmptySelection(bool on) { m_avoidsEmpty = on; }

    void insertObjectAtArrangedObjectIndexPath(const QVariant& object, const IndexPath& path);
    void removeObjectAtArrangedObjectIndexPath(const IndexPath& path);
    void addObject(const QVariant& object) override;    // after the selection, as a sibling (or at the end)
    void removeObject(const QVariant& object) override;

    QVariant valueForKey(const QString& key) const override;
    void setValueForKey(const QVariant& value, const QString& key) override;

protected:
    QStringList selectionKeys() const override;

private:
    void rebuild(const QVariantList& keepSelected);
    void fill(TreeNode& node, const QVariantList& objects, int depth);
    QVariantList childrenOf(const QVariant& object) const;
    bool isLeafObject(const QVariant& object) const;
    void findObjects(const TreeNode& node, const QVariantList& objects, std::vector<IndexPath>& out) const;

    QString m_childrenKey = QStringLiteral("children"), m_leafKey, m_countKey;
    Ref<TreeNode> m_root;
    SortDescriptorList m_sortDescriptors;
    std::vector<IndexPath> m_selection;
    bool m_avoidsEmpty = false;
};

} // namespace NS
