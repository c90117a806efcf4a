#pragma once
// The open panel: asks for one or more existing files or directories. URLs() holds the choice after OK.
// Scripted like the save panel (an OpenPanel request; the chosen paths are the URLs).

#include "appkit/SavePanel.h"

#include <QList>

namespace NS {

class OpenPanel : public SavePanel {
    NS_OBJECT(OpenPanel, SavePanel)
public:
    OpenPanel();
    static Ref<OpenPanel> openPanel() { return make<OpenPanel>(); }

    QList<QUrl> URLs() const { return m_urls; }
    bool canChooseFiles() const { return m_files; }
    void setCanChooseFiles(bool on) { m_files = on; }
    bool canChooseDirectories() const { return m_directories; }
    void setCanChooseDirectories(bool on) { m_directories = on; }
    bool allowsMultipleSelection() const { return m_multiple; }
    void setAllowsMultipleSelection(bool on) { m_multiple = on; }
    bool resolvesAliases() const { return m_resolves; }
    void setResolvesAliases(bool on) { m_resolves = on; }

protected:
    ModalResponse ask(Window* parent, QStringList* paths) override;
    bool accept(const QStringList& paths) override;

private:
    QList<QUrl> m_urls;
    bool m_files = true, m_directories = false, m_multiple = false, m_resolves = true;
};

} // namespace NS
