// Nib loading: the example file makes a window with two controls, connects an outlet, an action and a
// binding to the owner, and wakes the objects; malformed files fail cleanly.

#include "AppKitTestSupport.h"
#include "appkit/Button.h"
#include "appkit/Nib.h"
#include "appkit/TextField.h"
#include "foundation/KeyValueCoding.h"

#include <QFile>

using namespace NS;

namespace {

class PreferencesOwner : public Responder, public NibAwaking {
    NS_OBJECT(PreferencesOwner, Responder)
public:
    Ref<TextField> nameField() const { return m_nameField; }
    void setNameField(const Ref<TextField>& f) { m_nameField = f; }
    Ref<Window> window() const { return m_window; }
    void setWindow(const Ref<Window>& w) { m_window = w; }
    QString profileName() const { return m_profileName; }
    void setProfileName(const QString& n) { setAndNotify(QStringLiteral("profileName"), m_profileName, n); }
    bool canSave() const { return m_canSave; }
    void setCanSave(bool on) { setAndNotify(QStringLiteral("canSave"), m_canSave, on); }
    ActionHandler actionHandler(const QString& action) override
    {
        if (action == u"save:")
            return [this](const ObjectRef& sender) { saves.push_back(sender); };
        return Responder::actionHandler(action);
    }
    void awakeFromNib() override { awakeOutletSeen = bool(m_nameField); }
    std::vector<ObjectRef> saves;
    bool awakeOutletSeen = false;

private:
    Ref<TextField> m_nameField;
    Ref<Window> m_window;
    bool m_canSave = false;
    QString m_profileName = QStringLiteral("Default");
};
NS_DEFINE_CLASS(PreferencesOwner, 0)
NS_PROPERTIES(PreferencesOwner,
    NS::toOne("nameField", &PreferencesOwner::nameField, &PreferencesOwner::setNameField),
    NS::toOne("window", &PreferencesOwner::window, &PreferencesOwner::setWindow),
    NS::attribute("canSave", &PreferencesOwner::canSave, &PreferencesOwner::setCanSave),
    NS::attribute("profileName", &PreferencesOwner::profileName, &PreferencesOwner::setProfileName))

class FWTestAwakeView : public View, public NibAwaking {
    NS_OBJECT(FWTestAwakeView, View)
public:
    void awakeFromNib() override { ++awakened; }
    int awakened = 0;
};
NS_DEFINE_CLASS(FWTestAwakeView, 0)

QByteArray fixture(const QString& name)
{
    QFile f(QStringLiteral(FW_TEST_DATA_DIR "/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class NibTest : public fwtest::AppKitTest {};

TEST_F(NibTest, ExampleNibLoadsAndIsWired)
{
    auto nib = make<Nib>(fixture(QStringLiteral("Preferences.nib")), QStringLiteral("Preferences"));
    ASSERT_TRUE(nib->isValid()) << nib->lastError().toStdString();
    QStringList hookTables;
    Nib::setLoadHook([&](const QList<ObjectRef>& top, const QString& table, const Ref<Bundle>&) {
        hookTables.append(table + QStringLiteral(":") + QString::number(top.size()));
    });
    auto owner = make<PreferencesOwner>();
    QList<ObjectRef> top;
    ASSERT_TRUE(nib->instantiateWithOwner(owner, &top)) << nib->lastError().toStdString();
    Nib::setLoadHook({});
    EXPECT_EQ(hookTables, QStringList{"Preferences:1"});

    ASSERT_EQ(top.size(), 1);
    auto window = std::dynamic_pointer_cast<Window>(top[0]);
    ASSERT_TRUE(window);
    EXPECT_EQ(owner->window(), window);
    EXPECT_EQ(window->title(), "Preferences");
    EXPECT_EQ(window->contentRectForFrameRect(window->frame()), makeRect(200, 300, 300, 120));
    auto content = std::dynamic_pointer_cast<FWTestAwakeView>(window->contentView());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->awakened, 1);
    EXPECT_TRUE(owner->awakeOutletSeen); // the owner wakes after its outlets are connected
    ASSERT_EQ(content->subviews().size(), 3u);

    auto name = owner->nameField();
    ASSERT_TRUE(name);
    EXPECT_EQ(name->superview(), content.get());
    EXPECT_EQ(name->placeholderString(), "Profile name");
    EXPECT_EQ(name->toolTip(), "The name shown in the menu");
    EXPECT_EQ(window->initialFirstResponder(), name.get());
    auto label = std::dynamic_pointer_cast<TextField>(content->subviews()[0]);
    ASSERT_TRUE(label);
    EXPECT_FALSE(label->isEditable());
    EXPECT_EQ(label->alignment(), TextAlignment::Right);
    auto save = std::dynamic_pointer_cast<Button>(content->subviews()[2]);
    ASSERT_TRUE(save);
    EXPECT_EQ(save->title(), "Save");
    EXPECT_EQ(save->target(), owner);
    EXPECT_EQ(save->action(), "save:");

    // The binding: the owner's canSave drives the button's enabled state.
    EXPECT_FALSE(save->isEnabled());
    owner->setCanSave(true);
    EXPECT_TRUE(save->isEnabled());

    // The value binding goes both ways: the model shows in the field, and what the user types goes back.
    EXPECT_EQ(name->stringValue(), "Default");
    owner->setProfileName(QStringLiteral("Home"));
    EXPECT_EQ(name->stringValue(), "Home");

    window->makeKeyAndOrderFront(nullptr);
    window->makeFirstResponder(name);
    app->sendEvent(key(window, QStringLiteral("W"), 13));
    app->sendEvent(key(window, QStringLiteral("\t"), 48));
    EXPECT_EQ(owner->profileName(), "W"); // the text was all selected, so typing replaced it
    const Rect r = save->convertRectToView(save->bounds(), nullptr);
    click(window, NSMidX(r), NSMidY(r));
    ASSERT_EQ(owner->saves.size(), 1u);
    EXPECT_EQ(owner->saves[0], save);
    ASSERT_TRUE(window->writePNG(outputDir() + QStringLiteral("/nib-preferences.png")));
}

TEST_F(NibTest, MalformedNibsFailWithAnError)
{
    const QByteArray good = fixture(QStringLiteral("Preferences.nib"));
    ASSERT_FALSE(good.isEmpty());
    struct Case {
        const char* what;
        QByteArray data;
        const char* errorPart;
    } cases[] = {
        {"not a property list", "garbage", ""},
        {"an array", "<plist version=\"1.0\"><array/></plist>", "not a dictionary"},
        {"no version", "<plist version=\"1.0\"><dict><key>objects</key><dict/></dict></plist>", "version"},
        {"unknown class", QByteArray(good).replace("FWTestAwakeView", "NoSuchClass"), "unknown class"},
        {"dangling reference", QByteArray(good).replace("<string>@save</string>", "<string>@nothing</string>"),
         "no object \"nothing\""},
        {"unknown outlet", QByteArray(good).replace("<string>nameField</string>", "<string>noSuchOutlet</string>"),
         "noSuchOutlet"},
        {"reserved id", QByteArray(good).replace("<key>label</key>", "<key>$label</key>"), "reserved"},
        {"subview not a view", QByteArray(good).replace("<string>@label</string>", "<string>@window</string>"),
         "subviews must be views"},
        {"bad typed value", QByteArray(good).replace("<string>font</string>", "<string>sound</string>"),
         "unknown value type"},
    };
    for (const auto& c : cases) {
        auto nib = make<Nib>(c.data, QStringLiteral("Broken"));
        auto owner = make<PreferencesOwner>();
        QList<ObjectRef> top;
        EXPECT_FALSE(nib->instantiateWithOwner(owner, &top)) << c.what;
        EXPECT_TRUE(nib->lastError().contains(QString::fromUtf8(c.errorPart))) << c.what << ": " << nib->lastError().toStdString();
        EXPECT_TRUE(top.isEmpty()) << c.what;
    }
}

} // namespace
