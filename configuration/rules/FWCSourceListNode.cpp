#include "FWCSourceListNode.h"

#include "QVLocalizedString.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/Image.h"
#include "foundation/Error.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/SortDescriptor.h"

#include <QRegularExpression>
#include <unordered_set>

NS_DEFINE_CLASS(FWCSourceListNode, 0)
NS_PROPERTIES(FWCSourceListNode,
              NS::attribute("title", &FWCSourceListNode::title, &FWCSourceListNode::setTitle),
              NS::orderedToMany("children", &FWCSourceListNode::childrenList),
              NS::attribute("isLeaf", &FWCSourceListNode::isLeaf),
              NS::attribute("isHidden", &FWCSourceListNode::isHidden, &FWCSourceListNode::setIsHidden),
              NS::attribute("badgeValue", &FWCSourceListNode::badgeValue),
              NS::attribute("semanticTag", &FWCSourceListNode::semanticTag),
              NS::toOne("profile", &FWCSourceListNode::profile))

namespace {
const QString kSourceListChildren = QStringLiteral("children");
const QString kSourceListIsLeaf = QStringLiteral("isLeaf");
const int kMaximumDepth = 20;
} // namespace

FWCSourceListNode::~FWCSourceListNode() = default;

// --- title ----------------------------------------------------------------------------------------------

void FWCSourceListNode::setTitle(const QString& title)
{
    if (title == m_title && title.isNull() == m_title.isNull())
        return;
    if (title.isEmpty()) {
        NS::NSBeep();
        return;
    }
    setAndNotify(QStringLiteral("title"), m_title, title);
    if (m_profile)
        m_profile->setName(title);
}

QString FWCSourceListNode::sanitizedName(const QString& name)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString cleaned = name;
    cleaned.replace(blanks, QStringLiteral(" "));
    return cleaned.trimmed();
}

bool FWCSourceListNode::validateTitle(QString* value, NS::Ref<NS::Error>* error) const
{
    const QString cleaned = sanitizedName(value ? *value : QString());
    const auto profileText = [](const char* key) {
        return QVLocalizedStringFromTable(QString::fromUtf8(key), QStringLiteral("Profile"));
    };
    if (cleaned.isEmpty()) {
        if (error)
            *error = NS::Error::errorWithDomain(
                FWCProfileErrorDomain, 1,
                {{NS::LocalizedDescriptionKey, profileText("A profile’s name can’t be empty.")},
                 {NS::LocalizedRecoverySuggestionErrorKey, profileText("Please enter a valid name for the profile.")}});
        return false;
    }
    if (m_duplicateNameChecker && !m_duplicateNameChecker(cleaned)) {
        if (error)
            *error = NS::Error::errorWithDomain(
                FWCProfileErrorDomain, 2,
                {{NS::LocalizedDescriptionKey, profileText("A profile with this name already exists.")},
                 {NS::LocalizedRecoverySuggestionErrorKey, profileText("Please choose a different name.")},
                 {QStringLiteral("FWCProfileName"), cleaned}});
        return false;
    }
    if (value && *value != cleaned)
        *value = cleaned;
    return true;
}

// --- visible children --------------------------------------------------------------------------------------

QList<NS::Ref<FWCSourceListNode>> FWCSourceListNode::childrenList() const { return m_children; }

void FWCSourceListNode::setChildren(const QList<NS::Ref<FWCSourceListNode>>&)
{
    NS::Exception::raise(NS::GenericException,
                         QStringLiteral("the visible children of a sidebar node follow its hidden flags; set allChildren"));
}

void FWCSourceListNode::insertObjectInChildrenAtIndex(const NS::Ref<FWCSourceListNode>& node, qsizetype index)
{
    const bool wasEmpty = m_children.isEmpty();
    if (wasEmpty)
        willChangeValueForKey(kSourceListIsLeaf);
    changeOrdered(NS::KeyValueChange::Insertion, NS::IndexSet(quint64(index)), kSourceListChildren,
                  [&] { m_children.insert(index, node); });
    if (wasEmpty)
        didChangeValueForKey(kSourceListIsLeaf);
}

void FWCSourceListNode::removeObjectFromChildrenAtIndex(qsizetype index)
{
    const bool last = m_children.size() == 1;
    if (last)
        willChangeValueForKey(kSourceListIsLeaf);
    changeOrdered(NS::KeyValueChange::Removal, NS::IndexSet(quint64(index)), kSourceListChildren,
                  [&] { m_children.removeAt(index); });
    if (last)
        didChangeValueForKey(kSourceListIsLeaf);
}

void FWCSourceListNode::updateChildren()
{
    // One walk over the wanted list (the visible members of allChildren, in order): at each position, rows
    // that are no longer wanted are removed, and a wanted row that is not there is inserted (taken from
    // further down first when it moved). A flag that flips costs one insertion or one removal, and a node
    // never stands twice in the visible list, not even for a moment.
    QList<NS::Ref<FWCSourceListNode>> wanted;
    std::unordered_set<const FWCSourceListNode*> wantedSet;
    for (const auto& child : m_allChildren)
        if (!child->isHidden()) {
            wanted << child;
            wantedSet.insert(child.get());
        }
    qsizetype i = 0;
    for (const auto& node : wanted) {
        while (i < m_children.size() && !wantedSet.count(m_children.at(i).get()))
            removeObjectFromChildrenAtIndex(i);
        if (i < m_children.size() && m_children.at(i) == node) {
            ++i;
            continue;
        }
        const qsizetype later = m_children.indexOf(node, i + 1);
        if (later >= 0)
            removeObjectFromChildrenAtIndex(later);
        insertObjectInChildrenAtIndex(node, i);
        ++i;
    }
    while (m_children.size() > i)
        removeObjectFromChildrenAtIndex(m_children.size() - 1);
}

void FWCSourceListNode::setAllChildren(const QList<NS::Ref<FWCSourceListNode>>& children)
{
    if (children == m_allChildren)
        return;
    for (const auto& child : m_allChildren)
        if (child && child->parent().get() == this && !children.contains(child))
            child->m_parent.reset();
    m_allChildren.clear();
    for (const auto& child : children)
        if (child)
            m_allChildren << child;
    const auto me = std::static_pointer_cast<FWCSourceListNode>(self());
    for (const auto& child : m_allChildren)
        child->m_parent = me;
    updateChildren();
}

void FWCSourceListNode::setIsHidden(bool hidden)
{
    if (hidden == m_hidden)
        return;
    // The parent's visible rows follow within the change: an observer of the flag finds them as they now are
    // (the sidebar is rebuilt from them).
    changeValue(QStringLiteral("isHidden"), [&] {
        m_hidden = hidden;
        if (const auto parent = m_parent.lock())
            parent->childDidChangeIsHidden(this);
    });
}

void FWCSourceListNode::childDidChangeIsHidden(FWCSourceListNode*) { updateChildren(); }

std::optional<QList<qsizetype>> FWCSourceListNode::indexPath() const
{
    QList<qsizetype> path;
    const FWCSourceListNode* node = this;
    while (const auto parent = node->m_parent.lock()) {
        if (path.size() + 1 >= kMaximumDepth)
            return std::nullopt;
        const qsizetype index = [&] {
            for (qsizetype i = 0; i < parent->m_children.size(); ++i)
                if (parent->m_children.at(i).get() == node)
                    return i;
            return qsizetype(-1);
        }();
        if (index < 0)
            return std::nullopt;
        path.prepend(index);
        node = parent.get();
    }
    return path;
}

int FWCSourceListNode::compare(const NS::Object* other) const
{
    if (other == this)
        return 0;
    const auto* node = dynamic_cast<const FWCSourceListNode*>(other);
    if (!node || &node->objectClassInfo() != &objectClassInfo())
        return 1;
    return int(NS::naturalCompare(m_title, node->m_title));
}
