// Documents: change counting through the undo manager, saving through a scripted save panel, reopening,
// closing an edited document, and the open and save panels' checks.

#include "AppKitTestSupport.h"
#include "appkit/Document.h"
#include "appkit/DocumentController.h"
#include "appkit/OpenPanel.h"
#include "appkit/SavePanel.h"
#include "appkit/ScriptedResponder.h"
#include "appkit/WindowController.h"
#include "foundation/Error.h"
#include "foundation/UndoManager.h"
#include "testsupport/SmallFileSystem.h"

#include <QFile>
#include <QTemporaryDir>

using namespace NS;

namespace {

// A document of plain text lines.
class NotesDocument : public Document {
public:
    QString text;
    void setText(const QString& t)
    {
        const QString old = text;
        undoManager()->beginUndoGrouping();
        undoManager()->registerUndoWithTarget(this, [old](NotesDocument* d) { d->setText(old); });
        undoManager()->endUndoGrouping();
        text = t;
    }
    bool readFromData(const QByteArray& data, const QString& type, Ref<Error>* error) override
    {
        if (type != u"notes" || data.startsWith("BAD")) {
            if (error)
                *error = Error::errorWithDomain(CocoaErrorDomain, 259, {{LocalizedDescriptionKey, QStringLiteral("Corrupt notes.")}});
            return false;
        }
        text = QString::fromUtf8(data);
        return true;
    }
    QByteArray dataOfType(const QString&, Ref<Error>*) override { return text.toUtf8(); }
    void makeWindowControllers() override
    {
        addWindowController(make<WindowController>(make<Window>(makeRect(50, 50, 300, 200),
                                                                 WindowStyleMaskTitled | WindowStyleMaskClosable)));
    }
};

class DocumentTest : public fwtest::AppKitTest {
protected:
    void SetUp() override
    {
        AppKitTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        controller = DocumentController::sharedDocumentController();
        controller->registerDocumentType(QStringLiteral("notes"), {QStringLiteral("notes")}, [] { return make<NotesDocument>(); });
    }
    void TearDown() override
    {
        for (const auto& d : std::vector<Ref<Document>>(controller->documents()))
            controller->removeDocument(d);
        AppKitTest::TearDown();
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    Ref<DocumentController> controller;
};

TEST_F(DocumentTest, OpensChangesSavesThroughTheSavePanelAndReopensEqual)
{
    ScriptedResponder script;
    Ref<Error> error;
    auto doc = std::dynamic_pointer_cast<NotesDocument>(controller->openUntitledDocumentAndDisplay(true, &error));
    ASSERT_TRUE(doc);
    ASSERT_EQ(controller->documents().size(), 1u);
    auto window = doc->windowForSheet();
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_TRUE(window->title().startsWith(u"Untitled"));
    EXPECT_FALSE(doc->isDocumentEdited());

    // Each undo group is a change; undoing it takes it back, redoing brings it again.
    doc->setText(QStringLiteral("first line\nsecond line"));
    EXPECT_TRUE(doc->isDocumentEdited());
    EXPECT_TRUE(window->isDocumentEdited());
    doc->undoManager()->undo();
    EXPECT_FALSE(doc->isDocumentEdited());
    doc->undoManager()->redo();
    EXPECT_EQ(doc->text, QStringLiteral("first line\nsecond line"));
    EXPECT_TRUE(doc->isDocumentEdited());

    // Saving an untitled document asks for a file (as a sheet on its window); the type's extension is added.
    script.enqueue(ScriptedResponder::Answer::choosePaths({path(QStringLiteral("plan"))}));
    window->tryToPerform(QStringLiteral("saveDocument:"), nullptr);
    runOnce();
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].kind, ScriptedResponder::Kind::SavePanel);
    EXPECT_EQ(script.requests()[0].parentWindow, window.get());
    const QString saved = path(QStringLiteral("plan.notes"));
    EXPECT_EQ(doc->fileURL(), QUrl::fromLocalFile(saved));
    EXPECT_FALSE(doc->isDocumentEdited());
    EXPECT_FALSE(window->isDocumentEdited());
    EXPECT_EQ(window->title(), QStringLiteral("plan.notes"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("first line\nsecond line"));

    // Saving again writes to the same file without a panel.
    doc->setText(QStringLiteral("changed"));
    doc->saveDocument(nullptr);
    EXPECT_EQ(script.requests().size(), 1u);
    EXPECT_FALSE(doc->isDocumentEdited());

    // Closing its window closes the document; opening the file makes an equal document.
    window->performClose(nullptr);
    EXPECT_TRUE(controller->documents().empty());
    Ref<Document> reopened;
    bool wasOpen = true;
    controller->openDocumentWithContentsOfURL(QUrl::fromLocalFile(saved), true, [&](Ref<Document> d, bool already, Ref<Error> e) {
        reopened = d;
        wasOpen = already;
        error = e;
    });
    ASSERT_TRUE(reopened) << (error ? error->localizedDescription().toStdString() : "");
    EXPECT_FALSE(wasOpen);
    EXPECT_EQ(std::dynamic_pointer_cast<NotesDocument>(reopened)->text, QStringLiteral("changed"));
    EXPECT_EQ(reopened->fileType(), QStringLiteral("notes"));
    EXPECT_FALSE(reopened->isDocumentEdited());
    // The same file again finds the open document.
    controller->openDocumentWithContentsOfURL(QUrl::fromLocalFile(saved), false, [&](Ref<Document> d, bool already, Ref<Error>) {
        EXPECT_EQ(d, reopened);
        wasOpen = already;
    });
    EXPECT_TRUE(wasOpen);
}

TEST_F(DocumentTest, FailuresAreReportedAndLeaveTheDocumentAsItWas)
{
    ScriptedResponder script;
    struct Case {
        const char* name;
        QString file;
        QByteArray contents; // written first unless empty
    };
    const std::vector<Case> opens = {
        {"unknown type", path(QStringLiteral("x.txt")), "hello"},
        {"missing file", path(QStringLiteral("missing.notes")), {}},
        {"unreadable contents", path(QStringLiteral("bad.notes")), "BAD data"},
    };
    for (const auto& c : opens) {
        SCOPED_TRACE(c.name);
        if (!c.contents.isEmpty()) {
            QFile f(c.file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.contents);
        }
        Ref<Document> doc;
        Ref<Error> error;
        controller->openDocumentWithContentsOfURL(QUrl::fromLocalFile(c.file), false, [&](Ref<Document> d, bool, Ref<Error> e) {
            doc = d;
            error = e;
        });
        EXPECT_FALSE(doc);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), CocoaErrorDomain);
        EXPECT_TRUE(controller->documents().empty());
    }

    // A save into a folder that does not exist fails: an alert, the document still edited and untitled.
    auto doc = std::dynamic_pointer_cast<NotesDocument>(controller->openUntitledDocumentAndDisplay(false, nullptr));
    ASSERT_TRUE(doc);
    doc->setText(QStringLiteral("keep me"));
    script.enqueue(ScriptedResponder::Answer::choosePaths({path(QStringLiteral("no/such/folder/plan"))}));
    doc->saveDocument(nullptr);
    const auto requests = script.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, ScriptedResponder::Kind::Alert);
    EXPECT_TRUE(requests[1].messageText.contains(u"could not be saved"));
    EXPECT_TRUE(doc->isDocumentEdited());
    EXPECT_TRUE(doc->fileURL().isEmpty());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("no/such/folder/plan.notes"))));
}

// A save on a full disk: the user hears why, the document does not show as saved, and the file on disk
// keeps what was saved before.
TEST_F(DocumentTest, ASaveOnAFullDiskIsAnErrorAndTheSavedFileStaysWhole)
{
    fwtest::SmallFileSystem disk(path(QStringLiteral("disk")), 64);
    if (!disk.permitted())
        GTEST_SKIP() << disk.whyNot();
    ASSERT_TRUE(disk.mounted());
    ScriptedResponder script;
    auto doc = std::dynamic_pointer_cast<NotesDocument>(controller->openUntitledDocumentAndDisplay(false, nullptr));
    ASSERT_TRUE(doc);
    doc->setText(QStringLiteral("saved before"));
    const QString saved = disk.path() + QStringLiteral("/plan.notes");
    script.enqueue(ScriptedResponder::Answer::choosePaths({saved}));
    doc->saveDocument(nullptr);
    ASSERT_FALSE(doc->isDocumentEdited());

    disk.fill();
    doc->setText(QStringLiteral("a change that does not fit"));
    doc->saveDocument(nullptr);
    const auto requests = script.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, ScriptedResponder::Kind::Alert);
    EXPECT_TRUE(requests[1].messageText.contains(u"could not be saved"));
    EXPECT_TRUE(requests[1].informativeText.contains(u"No space left")) << requests[1].informativeText.toStdString();
    EXPECT_TRUE(doc->isDocumentEdited());
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("saved before"));
}

TEST_F(DocumentTest, ClosingAnEditedDocumentAsksToSave)
{
    struct Case {
        const char* name;
        int button; // Save, Cancel, Don't Save
        bool closes;
        bool saved;
    };
    const Case cases[] = {{"save", 0, true, true}, {"cancel", 1, false, false}, {"don't save", 2, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedResponder script;
        auto doc = std::dynamic_pointer_cast<NotesDocument>(controller->openUntitledDocumentAndDisplay(false, nullptr));
        doc->setText(QStringLiteral("draft"));
        const QString file = path(QString::fromUtf8(c.name).remove(u' ').remove(u'\''));
        script.enqueue(ScriptedResponder::Answer::button(c.button));
        script.enqueue(ScriptedResponder::Answer::choosePaths({file}));
        const QString name = doc->displayName();
        std::optional<bool> answer;
        doc->canCloseDocument([&](bool ok) { answer = ok; });
        runOnce();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.closes);
        EXPECT_EQ(QFile::exists(file + QStringLiteral(".notes")), c.saved);
        EXPECT_TRUE(script.requests()[0].messageText.contains(name));
        controller->removeDocument(doc);
    }
}

class RefusingDelegate : public Object, public OpenSavePanelDelegate {
public:
    std::optional<bool> validateURL(SavePanel*, const QUrl& url, Ref<Error>*) override
    {
        return !url.toLocalFile().contains(u"forbidden");
    }
};

TEST_F(DocumentTest, PanelsCheckTheChoiceBeforeTakingIt)
{
    ScriptedResponder script;
    auto save = SavePanel::savePanel();
    save->setAllowedFileTypes({QStringLiteral("notes")});
    auto refusing = make<RefusingDelegate>();
    save->setPanelDelegate(refusing);
    // A refused choice asks again; a name with the allowed extension keeps it.
    script.enqueue(ScriptedResponder::Answer::choosePaths({path(QStringLiteral("forbidden"))}));
    script.enqueue(ScriptedResponder::Answer::choosePaths({path(QStringLiteral("fine.notes"))}));
    EXPECT_EQ(save->runModal(), ModalResponseCode::OK);
    EXPECT_EQ(save->URL(), QUrl::fromLocalFile(path(QStringLiteral("fine.notes"))));
    EXPECT_EQ(save->nameFieldStringValue(), QStringLiteral("fine.notes"));
    EXPECT_EQ(script.requests().size(), 2u);
    script.enqueue(ScriptedResponder::Answer::cancel());
    EXPECT_EQ(save->runModal(), ModalResponseCode::Cancel);

    // The open panel takes only existing files of the allowed types (several only when allowed).
    QFile(path(QStringLiteral("a.notes"))).open(QIODevice::WriteOnly);
    QFile(path(QStringLiteral("b.notes"))).open(QIODevice::WriteOnly);
    QFile(path(QStringLiteral("c.txt"))).open(QIODevice::WriteOnly);
    struct Case {
        const char* name;
        QStringList paths;
        bool multiple;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"one file", {path(QStringLiteral("a.notes"))}, false, true},
        {"two files, one allowed", {path(QStringLiteral("a.notes")), path(QStringLiteral("b.notes"))}, false, false},
        {"two files allowed", {path(QStringLiteral("a.notes")), path(QStringLiteral("b.notes"))}, true, true},
        {"other type", {path(QStringLiteral("c.txt"))}, false, false},
        {"missing", {path(QStringLiteral("gone.notes"))}, false, false},
        {"a folder", {dir.path()}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto open = OpenPanel::openPanel();
        open->setAllowedFileTypes({QStringLiteral("notes")});
        open->setAllowsMultipleSelection(c.multiple);
        script.enqueue(ScriptedResponder::Answer::choosePaths(c.paths));
        script.enqueue(ScriptedResponder::Answer::cancel()); // ends a refused choice
        EXPECT_EQ(open->runModal() == ModalResponseCode::OK, c.taken);
        EXPECT_EQ(open->URLs().size(), c.taken ? qsizetype(c.paths.size()) : 0);
        while (script.pendingAnswers())
            script.respond({});
    }
}

} // namespace
