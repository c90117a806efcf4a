#include "FWASpeech.h"

#include "foundation/Perform.h"

#include <espeak-ng/speak_lib.h>

#include <QProcessEnvironment>
#include <QRegularExpression>
#include <mutex>

namespace {

QString languageCode(const QString& identifier)
{
    return identifier.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0);
}

QString countryCode(const QString& identifier)
{
    const QStringList parts = identifier.split(QRegularExpression(QStringLiteral("[-_]")));
    // "zh-Hans-CN": the region is the last two-letter upper-case part.
    for (int i = parts.size() - 1; i >= 1; --i)
        if (parts[i].size() == 2 && parts[i] == parts[i].toUpper())
            return parts[i];
    return QString();
}

} // namespace

QString FWPreferredVoiceForLocale(const FWASpeechSystem& system, const QString& language, const QString& country)
{
    if (language.size() < 2)
        return QString();
    const QString locale = country.isEmpty() ? language : QStringLiteral("%1_%2").arg(language, country);
    const FWASpeechVoice def = system.defaultVoice();
    if (def.localeIdentifier.startsWith(language))
        return def.identifier;
    const auto voices = system.visibleVoices();
    auto best = [&](auto matches) {
        const FWASpeechVoice* found = nullptr;
        for (const auto& v : voices)
            if (matches(v) && v.relativeDesirability > 0 && (!found || v.relativeDesirability > found->relativeDesirability))
                found = &v;
        return found;
    };
    if (auto* v = best([&](const FWASpeechVoice& v) { return v.localeIdentifier == locale; }))
        return v->identifier;
    if (auto* v = best([&](const FWASpeechVoice& v) { return v.localeIdentifier.startsWith(language); }))
        return v->identifier;
    for (auto it = voices.rbegin(); it != voices.rend(); ++it)
        if (it->localeIdentifier.startsWith(language))
            return it->identifier;
    return QString();
}

QString FWSpeechLanguageAndVoice(const FWASpeechSystem& system, QString* languageOut)
{
    QString chosen = QStringLiteral("en-US");
    const QStringList own = system.ownLocalizations();
    for (const QString& identifier : system.preferredLanguages()) {
        if (own.contains(languageCode(identifier))) {
            chosen = identifier;
            break;
        }
    }
    QString language = languageCode(chosen);
    QString country = countryCode(chosen);
    if (language == u"de") {
        if (country.isEmpty())
            country = QStringLiteral("DE");
    } else if (!(language == u"en" && !country.isEmpty())) {
        language = QStringLiteral("en");
        country = QStringLiteral("US");
    }
    if (languageOut)
        *languageOut = language;
    return FWPreferredVoiceForLocale(system, language, country);
}

QString FWSpokenFeedbackSentence(const QString& language, const QString& processAndViaName, bool allowed)
{
    if (language == u"de")
        return QStringLiteral("Ferrowall hat ausgehende Internetverbindungen von %1 automatisch %2. Details können in "
                              "der Ferrowall Konfiguration nachgelesen werden.")
            .arg(processAndViaName, allowed ? QStringLiteral("erlaubt") : QStringLiteral("verboten"));
    return QStringLiteral("Ferrowall automatically %1 outgoing Internet connections from %2 - Details can be reviewed "
                          "in your Ferrowall Configuration.")
        .arg(allowed ? QStringLiteral("allowed") : QStringLiteral("denied"), processAndViaName);
}

namespace {

// espeak-ng keeps one global engine; it is set up once for playback and driven from the main thread.
std::mutex g_espeakMutex;
bool g_espeakReady = false;
std::function<void()> g_espeakFinished;

int espeakCallback(short*, int, espeak_EVENT* events)
{
    for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        if (e->type == espeakEVENT_MSG_TERMINATED) {
            std::function<void()> finished;
            {
                std::lock_guard lock(g_espeakMutex);
                finished = g_espeakFinished;
            }
            if (finished)
                NS::performOnMainThread(finished, false);
        }
    }
    return 0;
}

bool ensureEspeak()
{
    std::lock_guard lock(g_espeakMutex);
    if (!g_espeakReady) {
        if (espeak_Initialize(AUDIO_OUTPUT_PLAYBACK, 0, nullptr, 0) < 0)
            return false;
        espeak_SetSynthCallback(espeakCallback);
        g_espeakReady = true;
    }
    return true;
}

class EspeakSynthesizer : public FWASpeechSynthesizer, public std::enable_shared_from_this<EspeakSynthesizer> {
public:
    explicit EspeakSynthesizer(QString voice) : m_voice(std::move(voice)) {}
    bool startSpeaking(const QString& text) override
    {
        if (!ensureEspeak())
            return false;
        if (!m_voice.isEmpty())
            espeak_SetVoiceByName(m_voice.toUtf8().constData());
        std::weak_ptr<EspeakSynthesizer> weak = shared_from_this();
        {
            std::lock_guard lock(g_espeakMutex);
            g_espeakFinished = [weak] {
                if (auto self = weak.lock())
                    self->didFinishSpeaking(true);
            };
        }
        const QByteArray utf8 = text.toUtf8();
        return espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr,
                            nullptr) == EE_OK;
    }

private:
    QString m_voice;
};

class EspeakSystem : public FWASpeechSystem {
public:
    QStringList preferredLanguages() const override
    {
        const auto env = QProcessEnvironment::systemEnvironment();
        QStringList out;
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            for (QString value : env.value(QString::fromLatin1(name)).split(u':', Qt::SkipEmptyParts)) {
                value = value.section(u'.', 0, 0).section(u'@', 0, 0);
                if (!value.isEmpty() && value != u"C" && value != u"POSIX")
                    out.append(value.replace(u'_', u'-'));
            }
        }
        return out;
    }
    QStringList ownLocalizations() const override { return {QStringLiteral("en"), QStringLiteral("de")}; }
    FWASpeechVoice defaultVoice() const override { return {QString(), QStringLiteral("en_US"), 1}; }
    std::vector<FWASpeechVoice> visibleVoices() const override
    {
        std::vector<FWASpeechVoice> out;
        if (!ensureEspeak())
            return out;
        const espeak_VOICE** voices = espeak_ListVoices(nullptr);
        for (int i = 0; voices && voices[i]; ++i) {
            const char* langs = voices[i]->languages; // priority byte, then the language name
            const QString locale = langs && *langs ? QString::fromUtf8(langs + 1).replace(u'-', u'_') : QString();
            out.push_back({QString::fromUtf8(voices[i]->name), locale, 1});
        }
        return out;
    }
    std::shared_ptr<FWASpeechSynthesizer> makeSynthesizer(const QString& voice) override
    {
        return std::make_shared<EspeakSynthesizer>(voice);
    }
};

} // namespace

std::shared_ptr<FWASpeechSystem> FWAEspeakSpeechSystem()
{
    return std::make_shared<EspeakSystem>();
}
