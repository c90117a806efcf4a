// The spoken feedback's language, voice and sentence.
#include "FWASpeech.h"

#include "testsupport/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

class ScriptedSpeech : public FWASpeechSystem {
public:
    QStringList languages;
    FWASpeechVoice defaultVoiceValue{QStringLiteral("Alex"), QStringLiteral("en_US"), 1};
    std::vector<FWASpeechVoice> voices;
    QStringList preferredLanguages() const override { return languages; }
    QStringList ownLocalizations() const override { return {QStringLiteral("en"), QStringLiteral("de")}; }
    FWASpeechVoice defaultVoice() const override { return defaultVoiceValue; }
    std::vector<FWASpeechVoice> visibleVoices() const override { return voices; }
    std::shared_ptr<FWASpeechSynthesizer> makeSynthesizer(const QString&) override { return nullptr; }
};

TEST(SpeechTest, LanguageAndVoice)
{
    const std::vector<FWASpeechVoice> germanVoices{{"Yannick", "de_DE", 0},
                                                   {"Anna", "de_DE", 5},
                                                   {"Petra", "de_DE", 7},
                                                   {"Markus", "de_CH", 9}};
    struct Case {
        const char* what;
        QStringList languages;
        std::vector<FWASpeechVoice> voices;
        const char* language;
        const char* voice;
    } cases[] = {
        {"German with German voices: the most desirable of the locale", {"de"}, germanVoices, "de", "Petra"},
        {"Swiss German: its own locale first", {"de-CH"}, germanVoices, "de", "Markus"},
        {"German on an English system: the default voice", {"de-DE"}, {{"Fred", "en_US", 3}}, "de", ""},
        {"German voices without desirability: the last one", {"de"}, {{"A", "de_DE", 0}, {"B", "de_AT", 0}}, "de", "B"},
        {"English: the default voice", {"en-GB"}, germanVoices, "en", "Alex"},
        {"French only: English", {"fr-FR"}, germanVoices, "en", "Alex"},
        {"the first localized language wins", {"fr", "de", "en"}, germanVoices, "de", "Petra"},
        {"none at all: en-US", {}, germanVoices, "en", "Alex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSpeech speech;
        speech.languages = c.languages;
        speech.voices = c.voices;
        QString language;
        EXPECT_EQ(FWSpeechLanguageAndVoice(speech, &language), c.voice);
        EXPECT_EQ(language, c.language);
    }
    ScriptedSpeech speech;
    EXPECT_EQ(FWPreferredVoiceForLocale(speech, "d", "DE"), "");
    speech.defaultVoiceValue = {"Anna", "de_DE", 1};
    EXPECT_EQ(FWPreferredVoiceForLocale(speech, "de", "CH"), "Anna") << "the default voice speaks the language";
}

TEST(SpeechTest, Sentences)
{
    EXPECT_EQ(FWSpokenFeedbackSentence("de", "Game", true),
              "Ferrowall hat ausgehende Internetverbindungen von Game automatisch erlaubt. Details können in der "
              "Ferrowall Konfiguration nachgelesen werden.");
    EXPECT_EQ(FWSpokenFeedbackSentence("en", "Game", false),
              "Ferrowall automatically denied outgoing Internet connections from Game - Details can be reviewed in your "
              "Ferrowall Configuration.");
}

} // namespace
