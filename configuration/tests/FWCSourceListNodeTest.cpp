// The sidebar's nodes: the visible children follow the hidden flags with single insertions and removals
// (what an observing tree controller sees), "isLeaf" changes around the first and last visible child, the
// index path, the order of titles, and the renaming of profile rows.

#include "FWCSourceListNode.h"

#include "FWCProfile.h"

#include "foundation/Error.h"
#include "foundation/Exception.h"
#include "foundation/KeyValueObserving.h"

#include <gtest/gtest.h>

namespace {

NS::Ref<FWCSourceListNode> node(const char* title)
{
    auto n = NS::make<FWCSourceListNode>();
    n->setTitle(QString::fromLatin1(title));
    return n;
}

QString titles(const QList<NS::Ref<FWCSourceListNode>>& nodes)
{
    QStringList out;
    for (const auto& n : nodes)
        out << n->title();
    return out.join(QLatin1Char(' '));
}

// Records the changes of "children" as "+B@1" / "-B@1" and of "isLeaf" as "leaf".
class ChildrenRecorder : public NS::Object {
public:
    QStringList events;
    FWCSourceListNode* target = nullptr;
    explicit ChildrenRecorder(FWCSourceListNode* node) : target(node)
    {
        node->addObserver(this, QStringLiteral("children"), NS::KeyValueObservingOptionNew | NS::KeyValueObservingOptionOld);
        node->addObserver(this, QStringLiteral("isLeaf"));
    }
    ~ChildrenRecorder() override
    {
        target->removeObserver(this, QStringLiteral("children"));
        target->removeObserver(this, QStringLiteral("isLeaf"));
    }
    void observeValueForKeyPath(const QString& keyPath, NS::Object*, const QVariantMap& change, void*) override
    {
        if (keyPath == QLatin1String("isLeaf")) {
            events << QStringLiteral("leaf");
            return;
        }
        const auto indexes = change.value(NS::KeyValueChangeIndexesKey).value<NS::IndexSet>();
        const int kind = change.value(NS::KeyValueChangeKindKey).toInt();
        const QVariantList objects =
            change.value(kind == 2 ? NS::KeyValueChangeNewKey : NS::KeyValueChangeOldKey).toList();
        const auto n = objects.isEmpty() ? nullptr : NS::unwrap<FWCSourceListNode>(objects.first());
        events << QStringLiteral("%1%2@%3")
                      .arg(kind == 2 ? QLatin1Char('+') : QLatin1Char('-'))
                      .arg(n ? n->title() : QStringLiteral("?"))
                      .arg(indexes.firstIndex());
    }
};

} // namespace

TEST(FWCSourceListNode, VisibleChildrenFollowHiddenFlagsWithSingleInsertionsAndRemovals)
{
    struct Case {
        const char* name;
        QList<int> hiddenBefore; // indexes into A..E hidden before the step
        std::function<void(const QList<NS::Ref<FWCSourceListNode>>&)> step;
        const char* visibleAfter;
        QStringList events;
    };
    const QList<Case> cases{
        {"hiding a middle row removes it only", {}, [](auto& n) { n[2]->setIsHidden(true); }, "A B D E", {"-C@2"}},
        {"showing a row inserts it at its place", {1, 3}, [](auto& n) { n[3]->setIsHidden(false); }, "A C D E", {"+D@2"}},
        {"hiding the first row", {}, [](auto& n) { n[0]->setIsHidden(true); }, "B C D E", {"-A@0"}},
        {"showing the last row", {4}, [](auto& n) { n[4]->setIsHidden(false); }, "A B C D E", {"+E@4"}},
        {"setting the same flag changes nothing", {2}, [](auto& n) { n[2]->setIsHidden(true); }, "A B D E", {}},
        {"hiding the last visible row makes a leaf", {0, 1, 2, 3}, [](auto& n) { n[4]->setIsHidden(true); }, "",
         {"-E@0", "leaf"}},
        {"the first visible row ends being a leaf", {0, 1, 2, 3, 4}, [](auto& n) { n[1]->setIsHidden(false); }, "B",
         {"+B@0", "leaf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<NS::Ref<FWCSourceListNode>> kids{node("A"), node("B"), node("C"), node("D"), node("E")};
        for (int i : c.hiddenBefore)
            kids[i]->setIsHidden(true);
        auto parent = node("group");
        parent->setAllChildren(kids);
        ChildrenRecorder recorder(parent.get());
        c.step(kids);
        EXPECT_EQ(titles(parent->children()), QString::fromLatin1(c.visibleAfter));
        EXPECT_EQ(recorder.events, c.events);
        EXPECT_EQ(parent->isLeaf(), parent->children().isEmpty());
    }
}

TEST(FWCSourceListNode, ReplacingAllChildrenNeverListsANodeTwice)
{
    auto parent = node("group");
    auto a = node("A"), b = node("B"), c = node("C"), x = node("X");
    parent->setAllChildren({a, b, c});
    ChildrenRecorder recorder(parent.get());
    parent->setAllChildren({a, x, c});
    EXPECT_EQ(titles(parent->children()), QStringLiteral("A X C"));
    EXPECT_EQ(recorder.events, (QStringList{"-B@1", "+X@1"}));
    recorder.events.clear();
    parent->setAllChildren({c, a});
    EXPECT_EQ(titles(parent->children()), QStringLiteral("C A"));
    EXPECT_EQ(recorder.events, (QStringList{"-C@2", "+C@0", "-X@2"}));
    EXPECT_EQ(c->parent(), parent);
    EXPECT_FALSE(x->parent()) << "a node that left the list is no longer the parent's";
}

TEST(FWCSourceListNode, TheVisibleListIsNeverAssignedDirectly)
{
    auto parent = node("group");
    EXPECT_THROW(parent->setChildren({node("A")}), NS::Exception);
    EXPECT_TRUE(parent->isLeaf());
}

TEST(FWCSourceListNode, IndexPathsCountVisibleRowsAndStopAtTwentyLevels)
{
    auto root = node("root");
    auto rules = node("Rules"), suggestions = node("Suggestions");
    auto login = node("Login"), incoming = node("Incoming");
    suggestions->setAllChildren({login, incoming});
    root->setAllChildren({rules, suggestions});
    EXPECT_EQ(incoming->indexPath(), (QList<qsizetype>{1, 1}));
    login->setIsHidden(true);
    EXPECT_EQ(incoming->indexPath(), (QList<qsizetype>{1, 0})) << "hidden rows take no position";
    EXPECT_EQ(login->indexPath(), std::nullopt);
    EXPECT_EQ(root->indexPath(), QList<qsizetype>{});

    QList<NS::Ref<FWCSourceListNode>> chain{root};
    for (int depth = 1; depth <= 20; ++depth) {
        auto child = node("deep");
        chain.last()->setAllChildren({child});
        chain << child;
    }
    EXPECT_EQ(chain[19]->indexPath()->size(), 19);
    EXPECT_EQ(chain[20]->indexPath(), std::nullopt) << "20 levels deep";
}

TEST(FWCSourceListNode, TitlesCompareInNaturalOrder)
{
    auto a = node("Profile 2"), b = node("profile 10");
    EXPECT_EQ(a->compare(b.get()), -1);
    EXPECT_EQ(b->compare(a.get()), 1);
    EXPECT_EQ(a->compare(a.get()), 0);
    const auto other = NS::make<NS::Object>();
    EXPECT_EQ(a->compare(other.get()), 1);
}

TEST(FWCSourceListNode, RenamingAProfileRowCleansAndChecksTheName)
{
    auto profile = NS::make<FWCConcreteProfile>();
    profile->initWithModelObjectIdentifier(QVariant());
    profile->setName(QStringLiteral("Home"));
    auto row = node("Home");
    row->setProfile(profile);
    row->setDuplicateNameChecker([](const QString& name) { return name != QLatin1String("Office"); });

    struct Case {
        QString proposed;
        bool valid;
        QString cleaned;
        qint64 code;
    };
    for (const Case& c : {Case{"  At   the  café ", true, "At the café", 0}, Case{" \t ", false, "", 1},
                          Case{"Office ", false, "", 2}, Case{"Work", true, "Work", 0}}) {
        SCOPED_TRACE(c.proposed.toStdString());
        QString value = c.proposed;
        NS::Ref<NS::Error> error;
        EXPECT_EQ(row->validateTitle(&value, &error), c.valid);
        if (c.valid) {
            EXPECT_EQ(value, c.cleaned);
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), FWCProfileErrorDomain);
            EXPECT_EQ(error->code(), c.code);
            EXPECT_FALSE(error->localizedDescription().isEmpty());
            EXPECT_EQ(value, c.proposed) << "a refused name is left as it was";
        }
    }
    QString value = QStringLiteral("");
    EXPECT_FALSE(row->validateTitle(&value, nullptr)) << "no error asked for, none made";

    row->setTitle(QStringLiteral("Work"));
    EXPECT_EQ(profile->name(), QStringLiteral("Work"));
    row->setTitle(QString());
    EXPECT_EQ(row->title(), QStringLiteral("Work")) << "an empty title only beeps";
    EXPECT_EQ(profile->name(), QStringLiteral("Work"));
}
