#include "FWMConnectionsDocument.h"

#include "FWMConnectionsDocumentSaveContext.h"
#include "FWMConnectionsWindowController.h"
#include "FWMDataModel.h"
#include "FWMProgressSheet.h"

#include "FWError.h"
#include "QVDateFormatter.h"

#include "appkit/SavePanel.h"
#include "appkit/Window.h"
#include "QVLocalizedString.h"
#include "foundation/Bundle.h"
#include "foundation/Error.h"
#include "foundation/Exception.h"

#include <QFileInfo>

NS_DEFINE_CLASS(FWMConnectionsDocument, 0)

namespace {

std::function<void()>& documentDidEndHandler()
{
    static std::function<void()> handler;
    return handler;
}

QString documentText(const QString& key) { return QVLocalizedStringForKey(key); }

} // namespace

FWMConnectionsDocument::FWMConnectionsDocument()
{
    setFileType(DocumentType);
    setHasUndoManager(false);
}

FWMConnectionsDocument::~FWMConnectionsDocument()
{
    m_dataModel.reset();
    if (m_saveContext) {
        m_saveContext->cancelArchiving();
        m_saveContext.reset();
    }
    // Closing the last document may end the program.
    if (auto& handler = documentDidEndHandler())
        handler();
}

void FWMConnectionsDocument::setDocumentDidEndHandler(std::function<void()> handler)
{
    documentDidEndHandler() = std::move(handler);
}

void FWMConnectionsDocument::setDataModel(const NS::Ref<FWMDataModel>& model)
{
    if (m_dataModel)
        NS::Exception::raise(NS::InternalInconsistencyException,
                             QStringLiteral("FWMConnectionsDocument: data model already set"));
    m_dataModel = model;
}

bool FWMConnectionsDocument::isLiveDocument() const { return m_dataModel && m_dataModel->isLiveModel(); }

std::optional<NS::Date> FWMConnectionsDocument::snapshotDate() const
{
    return m_dataModel ? m_dataModel->snapshotDate() : std::nullopt;
}

QString FWMConnectionsDocument::displayName() const
{
    if (isLiveDocument())
        return documentText(QStringLiteral("Ferrowall Network Monitor"));
    if (!fileURL().isEmpty())
        return NS::Document::displayName();
    if (auto date = snapshotDate())
        return fileNameForDate(*date, false);
    return NS::Document::displayName();
}

QString FWMConnectionsDocument::shortDisplayName() const
{
    return isLiveDocument() ? QStringLiteral("Ferrowall Monitor") : QString();
}

QString FWMConnectionsDocument::defaultFileNameExtension() const { return FileNameExtension; }

QString FWMConnectionsDocument::fileNameForDate(const NS::Date& date, bool appendExtension) const
{
    QVDateFormatter formatter;
    formatter.setDateStyle(QVDateFormatter::ShortStyle);
    formatter.setTimeStyle(QVDateFormatter::NoStyle);
    const QString day = formatter.stringFromDate(date).trimmed();
    formatter.setDateStyle(QVDateFormatter::NoStyle);
    formatter.setTimeStyle(QVDateFormatter::ShortStyle);
    const QString time = formatter.stringFromDate(date).trimmed();
    QString name = QStringLiteral("%1 %2 %3 %4")
                       .arg(documentText(QStringLiteral("_snapshotFileNamePrefix")), day,
                            documentText(QStringLiteral("_snapshotFileNameAtTime")), time);
    if (appendExtension)
        name += u'.' + defaultFileNameExtension();
    // A slash in a localized date would name a folder; the colon is the separator of other file systems.
    return name.replace(u':', u'.').replace(u'/', u'-');
}

// --- windows -------------------------------------------------------------------------------------------------

void FWMConnectionsDocument::makeWindowControllers()
{
    if (!windowControllers().empty())
        return;
    auto controller = NS::make<FWMConnectionsWindowController>();
    if (!m_dataModel)
        setDataModel(FWMDataModel::liveDataModel());
    addWindowController(controller);
    controller->setDataModel(m_dataModel);
    if (auto window = controller->window()) {
        window->setRestorable(false);
        controller->setDocumentURL(fileURL());
    }
}

void FWMConnectionsDocument::showWindows()
{
    for (const auto& controller : windowControllers())
        if (auto c = std::dynamic_pointer_cast<FWMConnectionsWindowController>(controller))
            c->noteExplicitShow();
    NS::Document::showWindows();
}

NS::Ref<FWMConnectionsWindowController> FWMConnectionsDocument::connectionsWindowController() const
{
    const auto& controllers = windowControllers();
    return controllers.empty() ? nullptr : std::dynamic_pointer_cast<FWMConnectionsWindowController>(controllers.back());
}

void FWMConnectionsDocument::beginHoverModeOnScreen(const NS::Ref<NS::Screen>& screen, bool closeWindowAtEnd)
{
    if (auto c = connectionsWindowController())
        c->beginHoverModeOnScreen(screen, closeWindowAtEnd);
}

void FWMConnectionsDocument::endHoverMode()
{
    if (auto c = connectionsWindowController())
        c->endHoverMode();
}

void FWMConnectionsDocument::showInspectorIfAlreadyVisible()
{
    if (auto c = connectionsWindowController())
        c->showInspectorIfAlreadyVisible();
}

bool FWMConnectionsDocument::windowIsVisible() const
{
    auto c = connectionsWindowController();
    return c && c->isWindowLoaded() && c->window()->isVisible();
}

// --- saving --------------------------------------------------------------------------------------------------

void FWMConnectionsDocument::prepareForSave()
{
    if (m_saveContext || !m_dataModel)
        return;
    m_saveContext = FWMConnectionsDocumentSaveContext::contextWithDataModel(*m_dataModel);
    m_saveContext->beginArchivingInBackground();
}

void FWMConnectionsDocument::endSave(bool saved)
{
    if (m_saveContext && !saved)
        m_saveContext->cancelArchiving();
    m_saveContext.reset();
    if (saved)
        if (auto c = connectionsWindowController())
            c->setDocumentURL(fileURL());
}

void FWMConnectionsDocument::saveDocument(const NS::ObjectRef&)
{
    if (isLiveDocument()) {
        prepareForSave();
        saveDocumentWithSavePanel(false);
        return;
    }
    // A saved snapshot that has not changed is not written again.
    if (!isDocumentEdited())
        return;
    prepareForSave();
    auto keep = std::static_pointer_cast<FWMConnectionsDocument>(self());
    if (fileURL().isEmpty()) {
        runModalSavePanelForSaveOperation(NS::SaveOperationType::SaveAs, [keep](bool saved) { keep->endSave(saved); });
        return;
    }
    saveToURL(fileURL(), fileType(), NS::SaveOperationType::Save, [keep](NS::Ref<NS::Error> error) {
        if (error)
            keep->presentError(error);
        keep->endSave(!error);
    });
}

void FWMConnectionsDocument::saveDocumentAs(const NS::ObjectRef&)
{
    prepareForSave();
    saveDocumentWithSavePanel(!isLiveDocument());
}

void FWMConnectionsDocument::saveDocumentWithSavePanel(bool setDocumentURL)
{
    auto panel = NS::SavePanel::savePanel();
    panel->setAllowedFileTypes({defaultFileNameExtension()});
    if (!fileURL().isEmpty()) {
        const QFileInfo file(fileURL().toLocalFile());
        panel->setNameFieldStringValue(file.fileName());
        panel->setDirectoryURL(QUrl::fromLocalFile(file.absolutePath()));
    } else {
        panel->setNameFieldStringValue(fileNameForDate(NS::Date::now(), true));
    }
    auto keep = std::static_pointer_cast<FWMConnectionsDocument>(self());
    auto finish = [keep, panel, setDocumentURL](NS::ModalResponse response) {
        panel->close();
        if (response == NS::ModalResponseCode::OK) {
            const QUrl url = panel->URL();
            NS::Ref<NS::Error> error;
            if (!keep->writeArchivedDataToURL(url, &error)) {
                keep->presentError(error);
            } else if (setDocumentURL) {
                keep->setFileURL(url);
                keep->setFileType(keep->defaultFileNameExtension());
                keep->updateChangeCount(NS::DocumentChangeType::ChangeCleared);
                if (auto c = keep->connectionsWindowController())
                    c->setDocumentURL(url);
            }
        } else if (keep->m_saveContext) {
            keep->m_saveContext->cancelArchiving();
        }
        keep->m_saveContext.reset();
    };
    auto window = windowForSheet();
    if (window && window->isVisible())
        panel->beginSheetModalForWindow(window, finish);
    else
        finish(panel->runModal());
}

bool FWMConnectionsDocument::writeToURL(const QUrl& url, const QString&, NS::Ref<NS::Error>* error)
{
    return writeArchivedDataToURL(url, error);
}

bool FWMConnectionsDocument::writeSafelyToURL(const QUrl& url, const QString& type, NS::SaveOperationType,
                                              NS::Ref<NS::Error>* error)
{
    // The archive's own write is atomic.
    return writeToURL(url, type, error);
}

bool FWMConnectionsDocument::writeArchivedDataToURL(const QUrl& url, NS::Ref<NS::Error>* error)
{
    NS::Ref<FWMProgressSheet> sheet;
    auto context = m_saveContext; // kept while the loop runs, whatever the loop's work does to the document
    const bool ok = FWMConnectionsDocumentSaveContext::writeArchivedDataToURL(context.get(), url, error, [&] {
        sheet = FWMProgressSheet::progressSheet();
        sheet->setDescription(documentText(QStringLiteral("Saving…")));
        sheet->beginSheetModalForWindow(windowForSheet());
    });
    if (sheet)
        sheet->close();
    return ok;
}

// --- reading -------------------------------------------------------------------------------------------------

bool FWMConnectionsDocument::readFromURL(const QUrl& url, const QString& type, NS::Ref<NS::Error>* error)
{
    m_readingURL = url;
    const bool ok = NS::Document::readFromURL(url, type, error);
    m_readingURL.clear();
    return ok;
}

bool FWMConnectionsDocument::readFromData(const QByteArray& data, const QString&, NS::Ref<NS::Error>* error)
{
    const QUrl url = m_readingURL.isEmpty() ? fileURL() : m_readingURL;
    auto model = FWMDataModel::modelWithSnapshotData(data, url, error);
    if (!model)
        return false;
    setDataModel(model);
    return true;
}
