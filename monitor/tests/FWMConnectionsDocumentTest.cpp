// Connections documents: the one live document made on demand while the monitor is enabled, snapshot
// documents made from it, saved through the save panel and opened again equal to the duplicate, the live
// document's save of a snapshot file of the present moment, cancelled saves, the progress sheet only for a
// late archive, and files of other versions refused with their errors.

#include "FWMConnectionSet.h"
#include "FWMConnectionsDocument.h"
#include "FWMConnectionsDocumentSaveContext.h"
#include "FWMConnectionsWindowController.h"
#include "FWMDocumentController.h"
#include "FWMProgressSheet.h"
#include "FWMSummaryConnection.h"

#include "MonitorTestSupport.h"

#include "NullDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWError.h"
#include "FWUserDefaults.h"

#include "appkit/SavePanel.h"
#include "appkit/ScriptedResponder.h"
#include "foundation/Error.h"
#include "foundation/PropertyList.h"
#include "foundation/Timer.h"
#include "testsupport/SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace montest;

namespace {

// The progress sheets the script was asked to show.
std::vector<NS::Ref<FWMProgressSheet>> progressSheets(const NS::ScriptedResponder& script)
{
    std::vector<NS::Ref<FWMProgressSheet>> sheets;
    for (const auto& r : script.requests())
        if (auto sheet = std::dynamic_pointer_cast<FWMProgressSheet>(r.object))
            sheets.push_back(sheet);
    return sheets;
}

class Documents : public MonitorFixture {
protected:
    void SetUp() override
    {
        FWSetDaemonProxyForTesting(NS::make<QuietDaemon>());
        MonitorFixture::SetUp();
        FWUserDefaults::sharedInstance()->resetForTesting();
        addProcess(100, "/usr/bin/curl");
        daemonNames["17.1.2.3"] = QStringList{"www.example.com"};
        controller = FWMDocumentController::create();
        controller->setMonitorEnabledSource([this] { return enabled; });
        FWMConnectionsDocument::setDocumentDidEndHandler([this] { ++documentsEnded; });
    }
    void TearDown() override
    {
        FWMConnectionsDocument::setDocumentDidEndHandler(nullptr);
        for (const auto& d : std::vector<NS::Ref<NS::Document>>(controller->documents()))
            d->close();
        controller.reset();
        runPass();
        FWUserDefaults::sharedInstance()->resetForTesting();
        MonitorFixture::TearDown();
        FWResetDaemonProxyForTesting();
    }
    void fillModel()
    {
        Report::tcp(1, 100, "17.1.2.3").connected(true).send(*source);
        Report::tcp(1, 100, "17.1.2.3").traffic(FWMTrafficRunningTotals, 300, 20).send(*source);
        Report::tcp(2, 100, "17.1.2.4", 80).traffic(FWMTrafficFinalTotals, 70, 9).send(*source);
        advance(1);
    }
    NS::Ref<FWMConnectionsDocument> live()
    {
        return std::dynamic_pointer_cast<FWMConnectionsDocument>(controller->openUntitledDocumentAndDisplay(false, nullptr));
    }
    QByteArray fileBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Peers and totals of a model, sorted: what a reopened snapshot must show alike.
    static QStringList peersOf(const FWMDataModel& model)
    {
        QStringList lines;
        for (const auto& c : model.logicalConnections()->connections()) {
            auto s = std::static_pointer_cast<FWMSummaryConnection>(c);
            lines << QStringLiteral("%1:%2 %3/%4").arg(s->displayedPeerName()).arg(s->port())
                         .arg(s->totalTraffic().bytes[0]).arg(s->totalTraffic().bytes[1]);
        }
        lines.sort();
        return lines;
    }

    bool enabled = true;
    int documentsEnded = 0;
    NS::Ref<FWMDocumentController> controller;
    QTemporaryDir dir;
};

TEST_F(Documents, TheLiveDocumentIsMadeOnDemandOnlyWhileTheMonitorIsEnabled)
{
    enabled = false;
    NS::Ref<NS::Error> error;
    EXPECT_FALSE(controller->openUntitledDocumentAndDisplay(true, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "io.quorv.ferrowall");
    EXPECT_EQ(error->code(), 1);
    EXPECT_FALSE(controller->liveViewDocument());

    enabled = true;
    auto document = live();
    ASSERT_TRUE(document);
    EXPECT_EQ(controller->liveViewDocument(), document);
    EXPECT_TRUE(document->isLiveDocument());
    EXPECT_EQ(document->dataModel(), FWMDataModel::liveDataModel());
    EXPECT_EQ(document->displayName(), "Ferrowall Network Monitor");
    EXPECT_EQ(document->shortDisplayName(), "Ferrowall Monitor");
    EXPECT_EQ(document->windowControllers().size(), 1u);
    EXPECT_EQ(live(), document) << "there is one live document";
    EXPECT_EQ(controller->documents().size(), 1u);

    // Closing it clears the controller's live document; the next request makes a new one.
    document->close();
    document.reset();
    EXPECT_FALSE(controller->liveViewDocument());
    EXPECT_EQ(documentsEnded, 1) << "an ended document asks whether the program may quit";
    auto again = live();
    ASSERT_TRUE(again);
    EXPECT_EQ(controller->liveViewDocument(), again);
}

TEST_F(Documents, ASnapshotIsAnUnsavedFrozenDuplicateDatedNow)
{
    fillModel();
    auto source = live();
    controller->makeSnapshot(nullptr);
    ASSERT_EQ(controller->documents().size(), 2u);
    auto snapshot = std::dynamic_pointer_cast<FWMConnectionsDocument>(controller->documents().back());
    ASSERT_TRUE(snapshot && snapshot != source);
    EXPECT_FALSE(snapshot->isLiveDocument());
    EXPECT_EQ(controller->liveViewDocument(), source);
    EXPECT_TRUE(snapshot->isDocumentEdited()) << "a new snapshot counts as unsaved";
    ASSERT_TRUE(snapshot->snapshotDate());
    EXPECT_EQ(snapshot->snapshotDate()->timeIntervalSinceReferenceDate(), NS::Date::now().timeIntervalSinceReferenceDate());
    EXPECT_NE(snapshot->dataModel(), source->dataModel());
    EXPECT_EQ(peersOf(*snapshot->dataModel()), peersOf(*source->dataModel()));
    EXPECT_EQ(snapshot->shortDisplayName(), QString());
    EXPECT_EQ(snapshot->displayName(), snapshot->fileNameForDate(*snapshot->snapshotDate(), false));
    EXPECT_TRUE(snapshot->windowIsVisible());

    // The live model goes on; the snapshot does not follow it.
    Report::tcp(3, 100, "17.1.2.5", 22).connected(true).send(*this->source);
    advance(1);
    EXPECT_NE(peersOf(*snapshot->dataModel()), peersOf(*source->dataModel()));

    EXPECT_EQ(raisedReason([&] { snapshot->setDataModel(FWMDataModel::create()); }),
              "FWMConnectionsDocument: data model already set");

    // Closing its window ends the snapshot document, which asks whether the program may quit.
    snapshot->windowForSheet()->close();
    snapshot.reset();
    EXPECT_EQ(controller->documents().size(), 1u);
    EXPECT_EQ(documentsEnded, 1);
}

TEST_F(Documents, FileNamesOfADateHaveNoColons)
{
    auto document = NS::make<FWMConnectionsDocument>();
    const NS::Date date(800000000.0 + 13 * 3600 + 7 * 60);
    const QString name = document->fileNameForDate(date, true);
    EXPECT_FALSE(name.contains(u':')) << name.toStdString();
    EXPECT_FALSE(name.contains(u'/')) << name.toStdString();
    EXPECT_TRUE(name.endsWith(".nms")) << name.toStdString();
    EXPECT_EQ(document->fileNameForDate(date, false) + ".nms", name);
}

TEST_F(Documents, ASavedSnapshotReopensEqualToTheDuplicateAndIsNotSavedAgainUnchanged)
{
    fillModel();
    live();
    controller->makeSnapshot(nullptr);
    auto snapshot = std::dynamic_pointer_cast<FWMConnectionsDocument>(controller->documents().back());
    const QString path = dir.filePath("Snapshot.nms");
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({path}));
    snapshot->saveDocument(nullptr);
    runPass(); // the panel is a sheet on the snapshot's window
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].kind, NS::ScriptedResponder::Kind::SavePanel);
    const QByteArray bytes = fileBytes(path);
    ASSERT_EQ(bytes.left(8), "bplist00");
    EXPECT_EQ(snapshot->fileURL(), QUrl::fromLocalFile(path));
    EXPECT_FALSE(snapshot->isDocumentEdited());
    EXPECT_FALSE(snapshot->saveContext());

    // Unchanged, a second save asks nothing and writes nothing.
    QFile::remove(path);
    snapshot->saveDocument(nullptr);
    runPass();
    EXPECT_EQ(script.requests().size(), 1u);
    EXPECT_FALSE(QFile::exists(path));

    // Written again and opened as a document of its own.
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({path}));
    snapshot->saveDocumentAs(nullptr);
    runPass();
    ASSERT_TRUE(QFile::exists(path));
    const QString copy = dir.filePath("Copy.nms");
    ASSERT_TRUE(QFile::copy(path, copy));
    NS::Ref<NS::Document> opened;
    NS::Ref<NS::Error> error;
    controller->openDocumentWithContentsOfURL(QUrl::fromLocalFile(copy), false,
                                              [&](NS::Ref<NS::Document> d, bool, NS::Ref<NS::Error> e) { opened = d, error = e; });
    auto reopened = std::dynamic_pointer_cast<FWMConnectionsDocument>(opened);
    ASSERT_TRUE(reopened) << (error ? error->localizedDescription().toStdString() : "");
    EXPECT_FALSE(reopened->isLiveDocument());
    EXPECT_EQ(peersOf(*reopened->dataModel()), peersOf(*snapshot->dataModel()));
    EXPECT_EQ(reopened->snapshotDate()->timeIntervalSinceReferenceDate(), snapshot->snapshotDate()->timeIntervalSinceReferenceDate());
    EXPECT_EQ(reopened->displayName(), "Copy.nms");
}

// A snapshot saved over an older one on a full disk: the older file stays whole, the user hears why, and
// the snapshot does not show as saved.
TEST_F(Documents, ASnapshotSavedOnAFullDiskKeepsTheOlderFileAndStaysUnsaved)
{
    fwtest::SmallFileSystem disk(dir.filePath("disk"), 64);
    if (!disk.permitted())
        GTEST_SKIP() << disk.whyNot();
    ASSERT_TRUE(disk.mounted());
    const QString path = disk.path() + QStringLiteral("/Snapshot.nms");
    {
        QFile older(path);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write(QByteArray(3000, 'o'));
    }
    disk.fill();
    fillModel();
    live();
    controller->makeSnapshot(nullptr);
    auto snapshot = std::dynamic_pointer_cast<FWMConnectionsDocument>(controller->documents().back());
    NS::ScriptedResponder script;
    script.enqueue(NS::ScriptedResponder::Answer::choosePaths({path}));
    snapshot->saveDocument(nullptr);
    runPass();
    EXPECT_EQ(fileBytes(path), QByteArray(3000, 'o'));
    EXPECT_TRUE(snapshot->isDocumentEdited());
    EXPECT_NE(snapshot->fileURL(), QUrl::fromLocalFile(path));
    const auto requests = script.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back().kind == NS::ScriptedResponder::Kind::Alert
                  || requests.back().kind == NS::ScriptedResponder::Kind::AlertSheet,
              true);
    EXPECT_TRUE(requests.back().informativeText.contains(QLatin1String("No space left")))
        << requests.back().messageText.toStdString() << " / " << requests.back().informativeText.toStdString();
}

TEST_F(Documents, TheLiveDocumentSavesASnapshotFileAndStaysLive)
{
    fillModel();
    auto document = live();
    NS::ScriptedResponder script;
    const QString path = dir.filePath("live.nms");
    QString proposed;
    auto answer = NS::ScriptedResponder::Answer::choosePaths({path});
    answer.before = [&](const NS::ScriptedResponder::Request& request) {
        proposed = std::dynamic_pointer_cast<NS::SavePanel>(request.object)->nameFieldStringValue();
    };
    script.enqueue(answer);
    document->saveDocument(nullptr);
    EXPECT_EQ(proposed, document->fileNameForDate(NS::Date::now(), true));
    EXPECT_FALSE(proposed.contains(u':'));
    ASSERT_EQ(fileBytes(path).left(8), "bplist00");
    EXPECT_TRUE(document->fileURL().isEmpty());
    EXPECT_TRUE(document->isLiveDocument());
    EXPECT_EQ(document->displayName(), "Ferrowall Network Monitor");
    EXPECT_FALSE(document->saveContext());

    NS::Ref<NS::Error> error;
    auto model = FWMDataModel::modelWithSnapshotData(fileBytes(path), QUrl::fromLocalFile(path), &error);
    ASSERT_TRUE(model);
    EXPECT_EQ(peersOf(*model), peersOf(*document->dataModel()));
    EXPECT_EQ(model->snapshotDate()->timeIntervalSinceReferenceDate(), NS::Date::now().timeIntervalSinceReferenceDate());
}

TEST_F(Documents, CancellingTheSavePanelWritesNothingAndLeavesNoSaveBehind)
{
    fillModel();
    auto document = live();
    NS::ScriptedResponder script;
    NS::Ref<FWMConnectionsDocumentSaveContext> during;
    auto cancel = NS::ScriptedResponder::Answer::cancel();
    cancel.before = [&](const NS::ScriptedResponder::Request&) { during = document->saveContext(); };
    script.enqueue(cancel);
    document->saveDocument(nullptr);
    ASSERT_TRUE(during) << "the archive starts while the panel is open";
    EXPECT_TRUE(during->didCancel());
    EXPECT_FALSE(document->saveContext());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    // The next save starts a fresh archive of the model at that moment.
    advance(5);
    NS::Ref<FWMConnectionsDocumentSaveContext> next;
    auto ok = NS::ScriptedResponder::Answer::choosePaths({dir.filePath("later.nms")});
    ok.before = [&](const NS::ScriptedResponder::Request&) { next = document->saveContext(); };
    script.enqueue(ok);
    document->saveDocumentAs(nullptr);
    ASSERT_TRUE(next);
    EXPECT_NE(next, during);
    EXPECT_FALSE(next->didCancel());
    EXPECT_EQ(next->copyOfDataModel()->snapshotDate()->timeIntervalSinceReferenceDate(),
              NS::Date::now().timeIntervalSinceReferenceDate());
    EXPECT_TRUE(QFile::exists(dir.filePath("later.nms")));
    during.reset();
    next.reset();
    runPass();
}

// The progress sheet appears only when the archive is still being written after a first wait.
TEST_F(Documents, TheProgressSheetShowsOnlyForALateArchive)
{
    fillModel();
    auto document = live();
    document->showWindows();
    NS::ScriptedResponder script;

    // Finished before the write looks: no sheet.
    auto ready = FWMConnectionsDocumentSaveContext::contextWithDataModel(*document->dataModel());
    ready->beginArchivingInBackground();
    ASSERT_TRUE(ready->waitUntilArchived(10000));
    document->setSaveContext(ready);
    NS::Ref<NS::Error> error;
    ASSERT_TRUE(document->writeArchivedDataToURL(QUrl::fromLocalFile(dir.filePath("quick.nms")), &error));
    EXPECT_TRUE(progressSheets(script).empty()) << "no progress sheet for a ready archive";

    // Started only after the first look: the sheet shows until the write ends.
    auto late = FWMConnectionsDocumentSaveContext::contextWithDataModel(*document->dataModel());
    document->setSaveContext(late);
    bool sheetBeforeArchive = false;
    // The first look at the archive finds it not started; the archive starts in the next pass of the wait.
    NS::Ref<NS::Timer> second;
    auto first = NS::make<NS::Timer>(NS::Date::now(), 0, false, [&](NS::Timer&) {
        second = NS::make<NS::Timer>(NS::Date::now(), 0, false, [&](NS::Timer&) {
            sheetBeforeArchive = !progressSheets(script).empty();
            late->beginArchivingInBackground();
        });
        NS::RunLoop::current()->addTimer(second, NS::ModalPanelRunLoopMode);
    });
    NS::RunLoop::current()->addTimer(first, NS::ModalPanelRunLoopMode);
    ASSERT_TRUE(document->writeArchivedDataToURL(QUrl::fromLocalFile(dir.filePath("late.nms")), &error));
    EXPECT_TRUE(sheetBeforeArchive) << "the sheet shows while the archive is late";
    const auto sheets = progressSheets(script);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->descriptionText(), "Saving…");
    EXPECT_FALSE(sheets[0]->isVisible()) << "and goes at the end";
    EXPECT_FALSE(document->windowForSheet()->attachedSheet());
    EXPECT_EQ(fileBytes(dir.filePath("late.nms")).left(8), "bplist00");
    document->setSaveContext(nullptr);
    late.reset();
    ready.reset();
    runPass();
}

TEST_F(Documents, FilesOfOtherVersionsOrNoArchiveAreRefusedWithTheirErrors)
{
    QString why;
    const QByteArray good = FWMConnectionsDocumentSaveContext::archiveDataModel(*FWMDataModel::create(), &why);
    ASSERT_FALSE(good.isEmpty()) << why.toStdString();
    auto withVersion = [&](std::optional<int> version) {
        QVariantMap plist = NS::PropertyList::read(good).toMap();
        QVariantList objects = plist["$objects"].toList();
        for (QVariant& o : objects) {
            QVariantMap d = o.toMap();
            if (d.contains("dataModelVersion")) {
                if (version)
                    d["dataModelVersion"] = *version;
                else
                    d.remove("dataModelVersion");
                o = d;
            }
        }
        plist["$objects"] = objects;
        return NS::PropertyList::write(plist, NS::PropertyList::Format::Binary);
    };
    const struct {
        const char* name;
        QByteArray data;
        QString domain;
        qint64 code;
    } cases[] = {
        {"newer.nms", withVersion(2), FWError::Domain, 6},
        {"older.nms", withVersion(0), FWError::Domain, 5},
        {"unversioned.nms", withVersion(std::nullopt), FWError::Domain, 5},
        {"text.nms", QByteArray("no archive"), NS::CocoaErrorDomain, 256},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.data);
        f.close();
        NS::Ref<NS::Document> opened;
        NS::Ref<NS::Error> error;
        controller->openDocumentWithContentsOfURL(QUrl::fromLocalFile(path), false,
                                                  [&](NS::Ref<NS::Document> d, bool, NS::Ref<NS::Error> e) { opened = d, error = e; });
        EXPECT_FALSE(opened) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), c.domain) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        if (c.code == 256) {
            EXPECT_EQ(error->userInfo().value(NS::URLErrorKey).toUrl(), QUrl::fromLocalFile(path)) << c.name;
        }
    }
    EXPECT_TRUE(controller->documents().empty());
}

} // namespace
