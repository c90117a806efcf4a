#include "appkit/TreeController.h"

#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Null.h"
#include "foundation/Number.h"
#include "foundation/Values.h"

#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(TreeNode, "NSTreeNode", 0)
NS_DEFINE_CLASS_NAMED(TreeController, "NSTreeController", 0)

namespace {
// Trees deeper than this are cut (a model whose children lead back to an ancestor must not loop).
constexpr int MaxTreeDepth = 256;

bool sameObject(const QVariant& a, const QVariant& b)
{
    const ObjectRef o = unwrapObject(a);
    return o ? o == unwrapObject(b) : isEqualValue(a, b);
}
} // namespace

IndexPath TreeNode::indexPath() const
{
    IndexPath path;
    for (const TreeNode* n = this; n->m_parent; n = n->m_parent) {
        const auto& siblings = n->m_parent->m_children;
        const auto it = std::find_if(siblings.begin(), siblings.end(), [n](const Ref<TreeNode>& s) { return s.get() == n; });
        path.insert(path.begin(), qsizetype(it - siblings.begin()));
    }
    return path;
}

Ref<TreeNode> TreeNode::descendantNodeAtIndexPath(const IndexPath& path) const
{
    Ref<TreeNode> node = std::const_pointer_cast<TreeNode>(std::static_pointer_cast<const TreeNode>(self()));
    for (qsizetype i : path) {
        if (i < 0 || size_t(i) >= node->m_children.size())
            return nullptr;
        node = node->m_children[size_t(i)];
    }
    return node;
}

TreeController::TreeController() : m_root(make<TreeNode>()) { m_root->m_leaf = false; }

TreeController::~TreeController() = default;

QStringList TreeController::selectionKeys() const
{
    QStringList keys = ObjectController::selectionKeys();
    keys << QStringLiteral("selectionIndexPaths") << QStringLiteral("selectionIndexPath") << QStringLiteral("selectedNodes");
    return keys;
}

void TreeController::setContent(const QVariant& content)
{
    const QVariantList keep = selectedObjects();
    QVariantList list = content.toList();
    if (isNilOrNull(content))
        list.clear();
    else if (content.metaType() != QMetaType::fromType<QVariantList>())
        list = {content};
    ObjectController::setContent(list);
    rebuild(keep);
}

void TreeController::setChildrenKeyPath(const QString& key)
{
    m_childrenKey = key;
    rearrangeObjects();
}

void TreeController::setLeafKeyPath(const QString& key)
{
    m_leafKey = key;
    rearrangeObjects();
}

void TreeController::setSortDescriptors(const SortDescriptorList& descriptors)
{
    changeValue(QStringLiteral("sortDescriptors"), [&] { m_sortDescriptors = descriptors; });
    rearrangeObjects();
}

void TreeController::rearrangeObjects() { rebuild(selectedObjects()); }

QVariantList TreeController::childrenOf(const QVariant& object) const
{
    if (m_childrenKey.isEmpty() || isNilOrNull(object))
        return {};
    try {
        return NS::valueForKeyPath(object, m_childrenKey).toList();
    } catch (const Exception&) {
        return {}; // an object without the key has no children
    }
}

bool TreeController::isLeafObject(const QVariant& object) const
{
    if (!m_leafKey.isEmpty()) {
        try {
            return boolValue(NS::valueForKeyPath(object, m_leafKey));
        } catch (const Exception&) {
        }
    }
    return childrenOf(object).isEmpty();
}

void TreeController::fill(TreeNode& node, const QVariantList& objects, int depth)
{
    node.m_children.clear();
    if (depth > MaxTreeDepth)
        return;
    for (const QVariant& o : sortedArrayUsingDescriptors(objects, m_sortDescriptors)) {
        auto child = make<TreeNode>(o);
        child->m_parent = &node;
        child->m_leaf = isLeafObject(o);
        if (!child->m_leaf)
            fill(*child, childrenOf(o), depth + 1);
        node.m_children.push_back(child);
    }
}

void TreeController::findObjects(const TreeNode& node, const QVariantList& objects, std::vector<IndexPath>& out) const
{
    for (const auto& c : node.m_children) {
        for (const QVariant& o : objects)
            if (sameObject(c->m_represented, o)) {
                out.push_back(c->indexPath());
                break;
            }
        findObjects(*c, objects, out);
    }
}

void TreeController::rebuild(const QVariantList& keepSelected)
{
    changeSelection([&] {
        changeValue(QStringLiteral("arrangedObjects"), [&] {
            auto root = make<TreeNode>();
            root->m_leaf = false;
            fill(*root, content().toList(), 0);
            m_root = root;
        });
        std::vector<IndexPath> paths;
        findObjects(*m_root, keepSelected, paths);
        if (paths.empty() && m_avoidsEmpty && !m_root->m_children.empty())
            paths.push_back({0});
        m_selection = paths;
    });
}

bool TreeController::setSelectionIndexPaths(const std::vector<IndexPath>& paths)
{
    std::vector<IndexPath> valid;
    for (const auto& p : paths)
        if (!p.empty() && m_root->descendantNodeAtIndexPath(p) && std::find(valid.begin(), valid.end(), p) == valid.end())
            valid.push_back(p);
    std::sort(valid.begin(), valid.end());
    if (valid.empty() && m_avoidsEmpty && !m_root->m_children.empty())
        valid.push_back({0});
    if (!commitEditing())
        return false;
    if (valid != m_selection)
        changeSelection([&] { m_selection = valid; });
    return true;
}

IndexPath TreeController::selectionIndexPath() const { return m_selection.empty() ? IndexPath{} : m_selection.front(); }

bool TreeController::setSelectionIndexPath(const IndexPath& path)
{
    return setSelectionIndexPaths(path.empty() ? std::vector<IndexPath>{} : std::vector<IndexPath>{path});
}

std::vector<Ref<TreeNode>> TreeController::selectedNodes() const
{
    std::vector<Ref<TreeNode>> out;
    for (const auto& p : m_selection)
        if (auto n = m_root->descendantNodeAtIndexPath(p))
            out.push_back(n);
    return out;
}

QVariantList TreeController::selectedObjects() const
{
    QVariantList out;
    if (!m_root)
        return out;
    for (const auto& n : selectedNodes())
        out.append(n->m_represented);
    return out;
}

void TreeController::insertObjectAtArrangedObjectIndexPath(const QVariant& object, const IndexPath& path)
{
    if (path.empty())
        return;
    const IndexPath parentPath(path.begin(), path.end() - 1);
    auto parent = m_root->descendantNodeAtIndexPath(parentPath);
    if (!parent)
        return;
    const qsizetype at = std::clamp<qsizetype>(path.back(), 0, qsizetype(parent->m_children.size()));
    if (parentPath.empty()) {
        QVariantList list = content().toList();
        // Before the object now at that place (the content is in model order, the nodes sorted).
        qsizetype i = list.size();
        if (size_t(at) < parent->m_children.size())
            for (qsizetype k = 0; k < list.size(); ++k)
                if (sameObject(list[k], parent->m_children[size_t(at)]->m_represented))
                    i = k;
        list.insert(i, object);
        ObjectController::setContent(list);
    } else {
        auto owner = unwrapObject(parent->m_represented);
        if (!owner)
            return;
        auto children = owner->mutableArrayValueForKeyPath(m_childrenKey);
        qsizetype i = children->count();
        if (size_t(at) < parent->m_children.size()) {
            const QVariantList current = children->array();
            for (qsizetype k = 0; k < current.size(); ++k)
                if (sameObject(current[k], parent->m_children[size_t(at)]->m_represented))
                    i = k;
        }
        children->insertObject(object, i);
    }
    rebuild({object});
}

void TreeController::removeObjectAtArrangedObjectIndexPath(const IndexPath& path)
{
    auto node = m_root->descendantNodeAtIndexPath(path);
    if (!node || path.empty())
        return;
    TreeNode* parent = node->m_parent;
    if (parent == m_root.get()) {
        QVariantList list = content().toList();
        for (qsizetype k = 0; k < list.size(); ++k)
            if (sameObject(list[k], node->m_represented)) {
                list.removeAt(k);
                break;
            }
        ObjectController::setContent(list);
    } else if (auto owner = unwrapObject(parent->m_represented)) {
        auto children = owner->mutableArrayValueForKeyPath(m_childrenKey);
        const QVariantList current = children->array();
        for (qsizetype k = 0; k < current.size(); ++k)
            if (sameObject(current[k], node->m_represented)) {
                children->removeObjectAtIndex(k);
                break;
            }
    }
    QVariantList keep = selectedObjects();
    keep.erase(std::remove_if(keep.begin(), keep.end(), [&](const QVariant& v) { return sameObject(v, node->m_represented); }),
               keep.end());
    rebuild(keep);
}

void TreeController::addObject(const QVariant& object)
{
    IndexPath path = selectionIndexPath();
    if (path.empty())
        path = {qsizetype(m_root->m_children.size())};
    else
        path.back() += 1;
    insertObjectAtArrangedObjectIndexPath(object, path);
}

void TreeController::removeObject(const QVariant& object)
{
    std::vector<IndexPath> paths;
    findObjects(*m_root, {object}, paths);
    if (!paths.empty())
        removeObjectAtArrangedObjectIndexPath(paths.front());
}

QVariant TreeController::valueForKey(const QString& key) const
{
    if (key == u"arrangedObjects")
        return wrap(m_root);
    if (key == u"selectedNodes") {
        QVariantList list;
        for (const auto& n : selectedNodes())
            list.append(wrap(n));
        return list;
    }
    return ObjectController::valueForKey(key);
}

void TreeController::setValueForKey(const QVariant& value, const QString& key)
{
    if (key == u"selectedObjects") {
        std::vector<IndexPath> paths;
        findObjects(*m_root, value.toList(), paths);
        setSelectionIndexPaths(paths);
        return;
    }
    ObjectController::setValueForKey(value, key);
}

NS_PROPERTIES(TreeNode, NS::attribute("representedObject", &TreeNode::representedObject),
              NS::attribute("isLeaf", &TreeNode::isLeaf))

} // namespace NS
