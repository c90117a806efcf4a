#include "FWCSounds.h"

#include "foundation/Bundle.h"
#include "foundation/Log.h"

#include <QHash>
#include <QSoundEffect>
#include <QUrl>

namespace {

std::function<void(const QString&)>& soundPlayerForTesting()
{
    static std::function<void(const QString&)> player;
    return player;
}

} // namespace

QString FWCSoundPath(const QString& name)
{
    return NS::Bundle::mainBundle()->pathForResource(name, QStringLiteral("wav"), QStringLiteral("Sounds"));
}

void FWCPlaySound(const QString& name)
{
    if (const auto& player = soundPlayerForTesting()) {
        player(name);
        return;
    }
    // One effect per sound, kept: it loads its file once and plays again at once the next time.
    static QHash<QString, QSoundEffect*> effects;
    QSoundEffect*& effect = effects[name];
    if (!effect) {
        const QString path = FWCSoundPath(name);
        if (path.isEmpty()) {
            NS::Log(QStringLiteral("The sound %@ is missing from the application's resources"), name);
            effects.remove(name);
            return;
        }
        effect = new QSoundEffect();
        effect->setSource(QUrl::fromLocalFile(path));
    }
    // A sound still loading plays when it has loaded.
    effect->play();
}

void FWCSetSoundPlayerForTesting(std::function<void(const QString& name)> player) { soundPlayerForTesting() = std::move(player); }
