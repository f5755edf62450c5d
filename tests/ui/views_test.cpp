#include "foundation/clock.h"
#include "ui/bundled_assets.h"
#include "ui/design_tokens.h"
#include "ui/legal_and_updates.h"
#include "ui/listening_overlay.h"
#include "ui/menu_bar_model.h"

#include <QQmlEngine>
#include <QQuickView>
#include <QRegion>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace klarinto;
using namespace std::chrono_literals;

namespace {

MenuBarInputs ready()
{
    MenuBarInputs inputs;
    inputs.holdKeyLabel = QStringLiteral("Rechter Ctrl");
    inputs.readiness.microphoneStatus = MicrophoneAuthorizationStatus::authorized;
    inputs.readiness.accessibilityTrusted = true;
    inputs.readiness.listenEventTrusted = true;
    inputs.readiness.modelState = WhisperModelState::ready();
    inputs.readiness.hotkeyIsRunning = true;
    return inputs;
}

} // namespace

TEST(MenuBarModel, StatusLines)
{
    struct Row {
        DictationStatus status;
        bool handsFree;
        DictationShortcutScheme scheme;
        bool hotkeyRunning;
        const char *line;
    };
    const Row rows[] = {
        {DictationStatus::idle, false, DictationShortcutScheme::function, true, "Klaar om te dicteren"},
        {DictationStatus::idle, false, DictationShortcutScheme::function, false, "Nog niet helemaal klaar"},
        {DictationStatus::listening, false, DictationShortcutScheme::function, true, "Luisteren"},
        {DictationStatus::listening, true, DictationShortcutScheme::function, true,
         "Handsfree luisteren · Rechter Ctrl-spatie stopt"},
        {DictationStatus::listening, true, DictationShortcutScheme::controlOption, true,
         "Handsfree luisteren · Ctrl+Alt+spatie stopt"},
        {DictationStatus::processing, true, DictationShortcutScheme::function, true, "Lokaal verwerken"},
        {DictationStatus::completed, false, DictationShortcutScheme::function, true, "Tekst ingevoegd"},
        {DictationStatus::error, false, DictationShortcutScheme::function, true, "Herstel nodig"},
    };
    for (const Row &row : rows) {
        MenuBarInputs inputs = ready();
        inputs.status = row.status;
        inputs.isHandsFreeListening = row.handsFree;
        inputs.scheme = row.scheme;
        inputs.readiness.hotkeyIsRunning = row.hotkeyRunning;
        EXPECT_EQ(menuBarStatusLine(inputs), QString::fromUtf8(row.line));
    }
}

TEST(MenuBarModel, FirstFailingCheckExplainsAndAnErrorTakesItsPlace)
{
    MenuBarInputs inputs = ready();
    EXPECT_FALSE(menuBarReadinessMessage(inputs.readiness));
    inputs.readiness.hotkeyIsRunning = false;
    EXPECT_EQ(menuBarReadinessMessage(inputs.readiness),
              QStringLiteral("De sneltoets kon niet starten. Klik op ‘Herstel sneltoets’ om hem opnieuw te starten."));
    inputs.readiness.modelState = WhisperModelState::failed(QStringLiteral("Schijf vol."));
    EXPECT_EQ(menuBarReadinessMessage(inputs.readiness),
              QStringLiteral("De installatie van de lokale spraakherkenning is niet gelukt."));
    inputs.readiness.microphoneStatus = MicrophoneAuthorizationStatus::notDetermined;
    inputs.readiness.accessibilityTrusted = false;
    EXPECT_EQ(menuBarReadinessMessage(inputs.readiness),
              QStringLiteral("Sta microfoontoegang toe om je spraak lokaal te verwerken."));

    MenuBarModel model;
    model.setInputs(inputs);
    EXPECT_TRUE(model.showsReadinessWarning());
    EXPECT_FALSE(model.showsProblem());
    inputs.lastError = QString(); // an empty message is still a problem
    model.setInputs(inputs);
    EXPECT_TRUE(model.showsProblem());
    EXPECT_FALSE(model.showsReadinessWarning());
    EXPECT_FALSE(model.showsRetryActions());
    inputs.canRetryLastTranscription = true;
    model.setInputs(inputs);
    EXPECT_TRUE(model.showsRetryActions());
}

TEST(MenuBarModel, LastTextBlockAndActions)
{
    MenuBarModel model;
    MenuBarInputs inputs = ready();
    model.setInputs(inputs);
    EXPECT_FALSE(model.showsLastText());
    inputs.transcript = QStringLiteral("   ");
    inputs.isGeneratingSmartPolish = true;
    inputs.smartPolishCandidate = QStringLiteral("Voorstel");
    model.setInputs(inputs);
    EXPECT_TRUE(model.showsLastText());
    EXPECT_TRUE(model.showsPolishProgress());
    EXPECT_FALSE(model.showsCandidate());
    EXPECT_FALSE(model.showsPolishMessage());
    inputs.isGeneratingSmartPolish = false;
    inputs.smartPolishMessage = QStringLiteral("Opmerking");
    model.setInputs(inputs);
    EXPECT_TRUE(model.showsCandidate());
    EXPECT_TRUE(model.showsPolishMessage());

    for (DictationStatus status : {DictationStatus::idle, DictationStatus::listening, DictationStatus::processing,
                                   DictationStatus::completed, DictationStatus::error}) {
        inputs.status = status;
        model.setInputs(inputs);
        EXPECT_EQ(model.showsStopDictation(),
                  status == DictationStatus::listening || status == DictationStatus::processing);
    }
}

TEST(ListeningOverlay, TextsColoursAndBadges)
{
    ListeningOverlayInputs inputs;
    inputs.holdKeyLabel = QStringLiteral("Rechter Ctrl");
    EXPECT_FALSE(ListeningOverlay::wanted(inputs));
    EXPECT_EQ(ListeningOverlay::stateText(inputs, false), QStringLiteral("Klaar"));

    inputs.status = DictationStatus::listening;
    inputs.isHandsFreeListening = true;
    EXPECT_EQ(ListeningOverlay::stateText(inputs, false), QStringLiteral("Luisteren"));
    EXPECT_EQ(ListeningOverlay::stateText(inputs, true),
              QStringLiteral("Handsfree luisteren. Druk Rechter Ctrl spatie om te stoppen."));
    EXPECT_EQ(ListeningOverlay::handsFreeBadge(inputs), QStringLiteral("Handsfree · Rechter Ctrl-spatie stopt"));
    EXPECT_EQ(ListeningOverlay::primaryColor(inputs), KlarintoPalette::positive());

    // Capture starting while processing: blue primary, the status's teal secondary.
    inputs.status = DictationStatus::processing;
    inputs.isStartingCapture = true;
    EXPECT_EQ(ListeningOverlay::stateText(inputs, false), QStringLiteral("Lokale AI voorbereiden"));
    EXPECT_EQ(ListeningOverlay::processingBadge(inputs), QStringLiteral("Lokale AI voorbereiden"));
    EXPECT_EQ(ListeningOverlay::primaryColor(inputs), KlarintoPalette::link());
    EXPECT_EQ(ListeningOverlay::secondaryColor(inputs), KlarintoPalette::positive());
    EXPECT_TRUE(ListeningOverlay::handsFreeBadge(inputs).isEmpty());

    inputs = {};
    inputs.notice = ListeningOverlayNotice::installingSpeechRecognition;
    EXPECT_TRUE(ListeningOverlay::wanted(inputs));
    EXPECT_EQ(ListeningOverlay::noticeBadge(inputs), QStringLiteral("Eenmalige installatie bezig · even geduld"));
    EXPECT_EQ(ListeningOverlay::primaryColor(inputs), KlarintoPalette::aiAccent());

    // An error says why, in the badge and for the screen reader: nothing was inserted.
    inputs = {};
    inputs.status = DictationStatus::error;
    inputs.problem = QStringLiteral("Er is geen actief tekstveld gevonden.");
    EXPECT_EQ(ListeningOverlay::problemBadge(inputs), inputs.problem);
    EXPECT_EQ(ListeningOverlay::stateText(inputs, false),
              QStringLiteral("Actie vereist. Er is geen actief tekstveld gevonden."));
    inputs.status = DictationStatus::idle;
    EXPECT_TRUE(ListeningOverlay::problemBadge(inputs).isEmpty());

    ListeningGlowModel model;
    inputs = {};
    inputs.status = DictationStatus::listening;
    inputs.audioLevel = 3.0;
    model.setInputs(inputs);
    EXPECT_EQ(model.level(), 1.0);
    inputs.status = DictationStatus::processing;
    model.setInputs(inputs);
    EXPECT_EQ(model.level(), 0.0);
}

TEST(ListeningOverlayController, ShowsAnnouncesAndHidesAfterTheDelay)
{
    QQmlEngine engine;
    prepareEngine(engine);
    VirtualClock clock;
    ListeningOverlayController overlay(engine, clock);
    ASSERT_TRUE(overlay.window());
    EXPECT_TRUE(overlay.window()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(overlay.window()->flags().testFlag(Qt::WindowTransparentForInput));
    QSignalSpy announcements(&overlay, &ListeningOverlayController::announcement);

    ListeningOverlayInputs inputs;
    for (DictationStatus status :
         {DictationStatus::listening, DictationStatus::processing, DictationStatus::completed}) {
        inputs.status = status;
        overlay.updatePresentation(inputs);
        overlay.updatePresentation(inputs); // the same state again says nothing new
    }
    ASSERT_EQ(announcements.count(), 3);
    EXPECT_EQ(announcements.at(2).at(0).toString(), QStringLiteral("Tekst ingevoegd"));
    EXPECT_TRUE(overlay.window()->isVisible());

    inputs.status = DictationStatus::idle;
    overlay.updatePresentation(inputs);
    clock.advance(200ms);
    EXPECT_TRUE(overlay.window()->isVisible());
    // A new dictation within the delay cancels the hide.
    inputs.isStartingCapture = true;
    overlay.updatePresentation(inputs);
    overlay.updatePresentation(inputs); // while capture starts, every emission announces
    EXPECT_EQ(announcements.count(), 5);
    inputs.isStartingCapture = false;
    overlay.updatePresentation(inputs);
    clock.advance(200ms);
    EXPECT_TRUE(overlay.window()->isVisible());
    clock.advance(100ms);
    EXPECT_FALSE(overlay.window()->isVisible());
    EXPECT_EQ(announcements.count(), 5);
}

TEST(ListeningOverlayController, WithoutACompositorTheWindowIsCutToAFlatCapsule)
{
    QQmlEngine engine;
    prepareEngine(engine);
    VirtualClock clock;
    bool composites = false;
    ListeningOverlayController overlay(engine, clock, [&composites] { return composites; });
    ListeningOverlayInputs inputs;
    inputs.status = DictationStatus::listening;
    overlay.updatePresentation(inputs);
    const QRegion capsule = overlay.window()->mask();
    ASSERT_FALSE(capsule.isEmpty());
    const QRect window(QPoint(0, 0), overlay.window()->size());
    EXPECT_TRUE(window.contains(capsule.boundingRect()));
    EXPECT_TRUE(capsule.contains(window.center()));
    EXPECT_FALSE(capsule.contains(QPoint(1, 1))) << "the corners stay see-through";

    // A badge makes the capsule taller.
    inputs.status = DictationStatus::processing;
    overlay.updatePresentation(inputs);
    QCoreApplication::processEvents();
    EXPECT_GT(overlay.window()->mask().boundingRect().height(), capsule.boundingRect().height());

    // Once a compositor runs, the next showing is see-through again.
    composites = true;
    inputs.status = DictationStatus::listening;
    overlay.updatePresentation(inputs);
    EXPECT_TRUE(overlay.window()->mask().isEmpty());
}

TEST(LegalDocuments, ShippedTextsAndTheFallback)
{
    EXPECT_EQ(legalDocumentFromRawValue(QStringLiteral("openSource")), KlarintoLegalDocument::openSource);
    EXPECT_FALSE(legalDocumentFromRawValue(QStringLiteral("Privacy")));
    EXPECT_TRUE(loadLegalDocumentText(KlarintoLegalDocument::privacy).startsWith(QStringLiteral("Privacyverklaring")));
    const QString notices = loadLegalDocumentText(KlarintoLegalDocument::openSource);
    for (const char *shipped : {"Qt 6", "QCoro", "OpenSSL", "Outfit", "Phosphor", "SIL OPEN FONT LICENSE"})
        EXPECT_TRUE(notices.contains(QLatin1String(shipped), Qt::CaseInsensitive)) << shipped;

    QTemporaryDir folder;
    QFile broken(folder.filePath(QStringLiteral("PrivacyPolicy.nl.txt")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("geen \xff\xfe UTF-8");
    broken.close();
    const QString fallback = QStringLiteral("Dit document kon niet worden geladen.");
    EXPECT_EQ(loadLegalDocumentText(KlarintoLegalDocument::privacy, folder.path()), fallback);
    EXPECT_EQ(loadLegalDocumentText(KlarintoLegalDocument::openSource, folder.path()), fallback);
}

TEST(UpdateChannel, FlagRulesAndTheOffChannel)
{
    const QString key = QStringLiteral("KlarintoUpdateChannelEnabled");
    struct Row {
        QVariantMap settings;
        bool on;
    };
    const Row rows[] = {{{}, false},
                        {{{key, QStringLiteral(" yes \n")}}, true},
                        {{{key, QStringLiteral("True")}}, true},
                        {{{key, QStringLiteral("1")}}, true},
                        {{{key, true}}, true},
                        {{{key, QStringLiteral("no")}}, false},
                        {{{key, QStringLiteral("on")}}, false},
                        {{{key, 1}}, false},
                        {{{QStringLiteral("other"), true}}, false}};
    for (const Row &row : rows)
        EXPECT_EQ(parseUpdateChannelFlag(row.settings), row.on) << row.settings.value(key).toString().toStdString();

    KlarintoUpdater off(true, false);
    EXPECT_FALSE(off.canCheckForUpdates());
    off.didFindUpdate(QStringLiteral("2.1"));
    EXPECT_FALSE(off.hasAvailableUpdate());

    KlarintoUpdater on(false, true);
    on.didFindUpdate(QStringLiteral("  2.1 "));
    EXPECT_EQ(on.availableVersion(), QStringLiteral("2.1"));
    on.didFindUpdate(QStringLiteral("   "));
    EXPECT_FALSE(on.hasAvailableUpdate());
    on.didFindUpdate(QStringLiteral("2.2"));
    on.didNotFindUpdate();
    EXPECT_FALSE(on.hasAvailableUpdate());
}
