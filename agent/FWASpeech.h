#pragma once
// Spoken feedback of the connection alert: the choice of language and voice, the sentence, and the speech
// engine behind one small interface (espeak-ng in the program; a recording engine in tests).
//
// Voice choice: the first of the user's preferred languages that the agent is localized for ("en-US" when
// none is); "de" keeps its country (or "DE"), "en" with a country keeps it, anything else becomes "en"/"US".
// The voice: the default voice when its locale begins with the language; else, among the visible voices,
// the most desirable one (above 0) of exactly that locale, then the most desirable one of the language,
// then the last visible one of the language; nil when there is none (the default voice speaks then).

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

struct FWASpeechVoice {
    QString identifier;
    QString localeIdentifier;          // "de_DE", "en_US", ...
    double relativeDesirability = 0;   // above 0 only for voices worth preferring
};

// One utterance at a time; the finish handler runs on the main thread.
class FWASpeechSynthesizer {
public:
    virtual ~FWASpeechSynthesizer() = default;
    virtual bool startSpeaking(const QString& text) = 0;
    void setDidFinishSpeakingHandler(std::function<void(bool finishedSpeaking)> handler) { m_didFinish = std::move(handler); }

protected:
    void didFinishSpeaking(bool finished)
    {
        if (m_didFinish)
            m_didFinish(finished);
    }

private:
    std::function<void(bool)> m_didFinish;
};

// What the system knows about languages and voices, and how it makes a synthesizer.
class FWASpeechSystem {
public:
    virtual ~FWASpeechSystem() = default;
    virtual QStringList preferredLanguages() const = 0;   // "de-CH", "en", ...
    virtual QStringList ownLocalizations() const = 0;     // language codes the agent is localized for
    virtual FWASpeechVoice defaultVoice() const = 0;
    virtual std::vector<FWASpeechVoice> visibleVoices() const = 0; // in the system's order
    // A synthesizer speaking with `voice` (empty: the default voice); nil when speech is unavailable.
    virtual std::shared_ptr<FWASpeechSynthesizer> makeSynthesizer(const QString& voice) = 0;
};

QString FWPreferredVoiceForLocale(const FWASpeechSystem& system, const QString& language, const QString& country);
// The voice (possibly empty) and, in `language`, the language it was chosen for.
QString FWSpeechLanguageAndVoice(const FWASpeechSystem& system, QString* language);
// The sentence spoken after a full-screen application's connection was answered automatically.
QString FWSpokenFeedbackSentence(const QString& language, const QString& processAndViaName, bool allowed);

// The espeak-ng engine: voices from its voice list (all visible, equally desirable), languages from the
// environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), English and German as the agent's localizations.
std::shared_ptr<FWASpeechSystem> FWAEspeakSpeechSystem();
