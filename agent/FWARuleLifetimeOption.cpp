#include "FWARuleLifetimeOption.h"

#include "QVLocalizedString.h"

NS_DEFINE_CLASS(FWARuleLifetimeOption, 0)

FWARuleLifetimeOptionRef FWARuleLifetimeOption::foreverOption(bool enabled)
{
    auto option = NS::make<FWARuleLifetimeOption>();
    option->m_title = QVLocalizedString(QStringLiteral("Forever"));
    option->m_tag = FWARuleLifetimeOptionTagForever;
    option->m_enabled = enabled;
    option->m_hotKey = QStringLiteral("f");
    return option;
}

FWARuleLifetimeOptionRef FWARuleLifetimeOption::globalOption(bool enabled)
{
    auto option = NS::make<FWARuleLifetimeOption>();
    option->m_title = QVLocalizedString(QStringLiteral("Global"));
    option->m_tag = FWARuleLifetimeOptionTagGlobal;
    option->m_enabled = enabled;
    option->m_hotKey = QStringLiteral("g");
    return option;
}

FWARuleLifetimeOptionRef FWARuleLifetimeOption::_initTemporaryWithName(const QString& titleKey, double seconds,
                                                                       qint64 temporaryOption,
                                                                       bool disableOnProcessTermination,
                                                                       const QString& hotKey)
{
    auto option = NS::make<FWARuleLifetimeOption>();
    option->m_title = QVLocalizedString(titleKey);
    option->m_tag = FWARuleLifetimeOptionTagTemporary;
    option->m_enabled = true;
    option->m_temporaryLifeTime = seconds;
    option->m_temporaryLifetimeOption = temporaryOption;
    option->m_disableOnProcessTermination = disableOnProcessTermination;
    option->m_hotKey = hotKey;
    return option;
}

FWARuleLifetimeOptionRef FWARuleLifetimeOption::untilQuitOption()
{
    return _initTemporaryWithName(QStringLiteral("_temporaryUntilQuitString"), 0, FWATemporaryLifetimeOptionUntilQuit,
                                  false, QString());
}

std::vector<FWARuleLifetimeOptionRef> FWARuleLifetimeOption::temporaryOptions()
{
    return {
        _initTemporaryWithName(QStringLiteral("_temporaryUntilQuitString"), 0, FWATemporaryLifetimeOptionUntilQuit,
                               true, QStringLiteral("q")),
        _initTemporaryWithName(QStringLiteral("_temporaryUntilLogoutString"), 0,
                               FWATemporaryLifetimeOptionUntilLogout, false, QStringLiteral("l")),
        _initTemporaryWithName(QStringLiteral("_temporaryUntilRestartString"), 0,
                               FWATemporaryLifetimeOptionUntilRestart, false, QStringLiteral("r")),
        nullptr,
        _initTemporaryWithName(QStringLiteral("_temporary15MinString"), 900, FWATemporaryLifetimeOptionTimed, false,
                               QString()),
        _initTemporaryWithName(QStringLiteral("_temporary30MinString"), 1800, FWATemporaryLifetimeOptionTimed, false,
                               QStringLiteral("0")),
        _initTemporaryWithName(QStringLiteral("_temporary1HourOnceString"), 3600, FWATemporaryLifetimeOptionTimed,
                               false, QString()),
        _initTemporaryWithName(QStringLiteral("_temporary2HoursOnceString"), 7200, FWATemporaryLifetimeOptionTimed,
                               false, QString()),
        nullptr,
        _initTemporaryWithName(QStringLiteral("_temporaryOnceString"), 0, FWATemporaryLifetimeOptionOnce, false,
                               QStringLiteral("o")),
    };
}

QString FWARuleLifetimeOption::description() const
{
    return QStringLiteral("<FWARuleLifetimeOption %1 tag %2 kind %3 %4 s>")
        .arg(m_title)
        .arg(m_tag)
        .arg(m_temporaryLifetimeOption)
        .arg(m_temporaryLifeTime);
}
