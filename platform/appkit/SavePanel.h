#pragma once
// The save panel: asks for a file to save to (a directory and a name), with allowed file types (the first
// one's extension is added to a name without an allowed one) and a delegate that may refuse a choice.
// runModal answers OK (1) or Cancel (0); beginSheetModalForWindow calls its handler with that code.
//
// Where a scripted responder is installed it answers (a SavePanel request; the first chosen path is the
// URL, a refused one is asked for again); otherwise the platform's file dialog asks the user.

#include "appkit/Panel.h"

#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace NS {

class Error;
class SavePanel;

class OpenSavePanelDelegate {
public:
    virtual ~OpenSavePanelDelegate() = default;
    // Whether the chosen URL may be taken; nullopt: not implemented (taken). A refusal may set `error`.
    virtual std::optional<bool> validateURL(SavePanel* panel, const QUrl& url, Ref<Error>* error)
    {
        (void)panel, (void)url, (void)error;
        return std::nullopt;
    }
    virtual std::optional<bool> shouldEnableURL(SavePanel* panel, const QUrl& url) { (void)panel, (void)url; return std::nullopt; }
};

class SavePanel : public Panel {
    NS_OBJECT(SavePanel, Panel)
public:
    SavePanel();
    static Ref<SavePanel> savePanel() { return make<SavePanel>(); }

    QUrl URL() const { return m_url; } // the chosen file (empty before a choice)
    QUrl directoryURL() const { return m_directory; }
    void setDirectoryURL(const QUrl& url) { m_directory = url; }
    QString nameFieldStringValue() const { return m_name; }
    void setNameFieldStringValue(const QString& name) { m_name = name; }
    QStringList allowedFileTypes() const { return m_types; } // extensions without the dot; empty: any
    void setAllowedFileTypes(const QStringList& types) { m_types = types; }
    bool allowsOtherFileTypes() const { return m_otherTypes; }
    void setAllowsOtherFileTypes(bool on) { m_otherTypes = on; }
    bool canCreateDirectories() const { return m_createDirectories; }
    void setCanCreateDirectories(bool on) { m_createDirectories = on; }
    bool showsHiddenFiles() const { return m_hidden; }
    void setShowsHiddenFiles(bool on) { m_hidden = on; }
    QString message() const { return m_message; }
    void setMessage(const QString& m) { m_message = m; }
    QString prompt() const { return m_prompt; }
    void setPrompt(const QString& p) { m_prompt = p; }
    Ref<View> accessoryView() const { return m_accessory; }
    void setAccessoryView(const Ref<View>& v) { m_accessory = v; }
    // Not retained.
    Ref<OpenSavePanelDelegate> panelDelegate() const { return m_delegate.lock(); }
    void setPanelDelegate(const Ref<OpenSavePanelDelegate>& d) { m_delegate = d; }

    ModalResponse runModal();
    void beginSheetModalForWindow(const Ref<Window>& window, std::function<void(ModalResponse)> handler);

    // The path with the first allowed type's extension added when it has none of the allowed ones.
    QString pathWithAllowedExtension(const QString& path) const;

protected:
    // Asks once (the script or the dialog); answers the response and the chosen paths.
    virtual ModalResponse ask(Window* parent, QStringList* paths);
    // Takes the chosen paths (false: refused by the delegate, ask again).
    virtual bool accept(const QStringList& paths);
    bool isOpenPanel() const { return m_isOpen; }
    bool m_isOpen = false;

private:
    ModalResponse run(Window* parent);
    QUrl m_url, m_directory;
    QString m_name, m_message, m_prompt;
    QStringList m_types;
    bool m_otherTypes = false, m_createDirectories = true, m_hidden = false;
    Ref<View> m_accessory;
    Weak<OpenSavePanelDelegate> m_delegate;
};

} // namespace NS
