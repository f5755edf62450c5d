/*
 * Builds the list of scenes the tool renders: a scene names a QML view, the properties it starts
 * with (often a model filled with made-up state) and what to do to its root item before it shows.
 * Small makers cover one view each and put that view's prefix before the scene's name. makeScenes
 * calls them, lets other functions append their scenes to the same list, and last copies scenes
 * already in it at narrow sizes. Names work as keys here: they become the PNG's file name and the
 * copies are looked up by them, so two scenes may not share one.
 */
#include "scenes.h"

#include "scenes_status.h"

#include "ui/listening_overlay.h"
#include "ui/menu_bar_model.h"
#include "ui/term_correction_sheet.h"
#include "ui/word_correction_panel.h"

#include <QQuickItem>

#include <algorithm>
#include <tuple>
#include <utility>

using namespace klarinto;

namespace {

// Turns a bare view name into its resource URL: "MenuBarPanel" gives
// qrc:/Klarinto/MenuBarPanel.qml. A name without such a file shows up only at rendering, where the
// view's errors are printed and the scene counts as failed.
QUrl view(const char *name)
{
    return QUrl(QStringLiteral("qrc:/Klarinto/%1.qml").arg(QLatin1String(name)));
}

// The starting point of the menu bar scenes: microphone, permissions, speech model and hotkey all
// in order. A scene changes only the fields it is about, so a new readiness condition belongs here
// as met, or it would show up in scenes that are about something else.
MenuBarInputs readyMenuBar()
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

// The panel in a Wayland session of `family` as its user meets it: the chord is the scheme there by
// default, and where the desktop's own key bindings run the commands (GNOME 43, another desktop)
// the program has no shortcut of its own running.
MenuBarInputs waylandMenuBar(DesktopFamily family)
{
    MenuBarInputs inputs = readyMenuBar();
    inputs.readiness.session = {true, true, family};
    // Only KDE counts as having its shortcut running: for it both flags below stay true, while
    // gnome, wlroots and other set them to false although readyMenuBar had them true.
    const bool portal = family == DesktopFamily::kde;
    inputs.readiness.listenEventTrusted = portal;
    inputs.readiness.hotkeyIsRunning = portal;
    // The scheme is kept twice, in the inputs and in their readiness; both get the same value so
    // that the panel is not given two different shortcuts.
    inputs.scheme = DictationShortcutScheme::controlOption;
    inputs.readiness.scheme = inputs.scheme;
    // The user made the bindings and the desktop has run one of them.
    inputs.readiness.desktopCommandArrived = true;
    return inputs;
}

// Wraps the inputs in a model and names the scene with the view's prefix: "idle" becomes
// menu-bar-idle. The scene carries only a pointer to the model, so `state` has to live until the
// scene has been rendered; main keeps it for the whole run.
Scene menuBar(SceneState &state, const QString &name, const MenuBarInputs &inputs)
{
    auto *model = state.make<MenuBarModel>();
    model->setInputs(inputs);
    return {QStringLiteral("menu-bar-") + name,
            view("MenuBarPanel"),
            {{QStringLiteral("model"), QVariant::fromValue(model)}}};
}

// Makes an overlay scene, "error" becoming listening-overlay-error. The closing 900 is the settle
// time in milliseconds: the renderer waits at least that long before it starts on the picture, and
// gives up waiting for a steady size 5000 ms later, at 5900.
Scene overlay(SceneState &state, const QString &name, const ListeningOverlayInputs &inputs)
{
    auto *model = state.make<ListeningGlowModel>();
    model->setInputs(inputs);
    // The overlay is transparent; a mid-grey desk shows what lies around it.
    return {QStringLiteral("listening-overlay-") + name,
            view("ListeningGlowView"),
            {{QStringLiteral("model"), QVariant::fromValue(model)}},
            QColor(0x6b, 0x6f, 0x76),
            {},
            900};
}

// Fills the correction sheet over a fixed transcript that holds "klarinto" but not "clarinto".
// `failed` also applies the correction once, after both fields are filled in, so that the attempt
// runs on the values the scene shows.
Scene termCorrection(SceneState &state, const QString &name, const QString &heard, const QString &preferred,
                     bool failed)
{
    auto *sheet = state.make<TermCorrectionSheetModel>();
    sheet->setTranscript(QStringLiteral("ik stuur je de offerte van klarinto morgen toe"));
    sheet->setHeardAs(heard);
    sheet->setPreferredSpelling(preferred);
    // Without a controller behind it the correction does not apply: the warning shows.
    if (failed) sheet->applyOnce();
    return {QStringLiteral("term-correction-sheet-") + name,
            view("TermCorrectionSheet"),
            {{QStringLiteral("model"), QVariant::fromValue(sheet)}}};
}

// Shows the panel either as a form, when `request` holds a word, or with only `message`, when it
// is empty. `confirm` presses on with the spelling just set, which is why it comes last: the panel
// is then pictured in the state that attempt leaves it in.
Scene wordCorrection(SceneState &state, const QString &name, const std::optional<WordCorrectionRequest> &request,
                     const QString &message, const QString &spelling = {}, bool confirm = false)
{
    auto *panel = state.make<WordCorrectionPanelModel>();
    panel->setPresentation(request, message);
    panel->setPreferredSpelling(spelling);
    if (confirm) panel->confirm();
    // The panel floats over another program: a mid-grey desk shows its edges and shadow.
    return {QStringLiteral("word-correction-panel-") + name,
            view("SelectedTextCorrectionOverlayView"),
            {{QStringLiteral("model"), QVariant::fromValue(panel)}},
            QColor(0xd9, 0xdb, 0xdf)};
}

} // namespace

// Copies a scene and forces its root item to `size`; the window follows, since the renderer sizes
// the view to its root. The size goes into the name, so "onboarding-welcome" at 480 by 400 becomes
// onboarding-welcome-480x400 and does not overwrite the original's picture. The new step holds its
// own copy of the scene's preparing step, so it does not depend on the original staying where it
// is in the list.
Scene inWindowOf(const Scene &scene, QSize size)
{
    Scene resized = scene;
    resized.name += QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
    // Sized before the scene's own preparing (which may scroll or place by the window's size) and
    // after it (which may size the window itself).
    resized.prepare = [size, prepare = scene.prepare](QQuickItem *root) {
        root->setSize(size);
        // Many scenes have no preparing step, and calling an empty std::function throws.
        if (prepare) prepare(root);
        root->setSize(size);
    };
    return resized;
}

// Builds the whole list before main renders the first scene, and main applies --only afterwards.
// Every model is therefore made on each run, even when a single picture is asked for.
std::vector<Scene> makeScenes(SceneState &state)
{
    std::vector<Scene> scenes;
    // The gallery takes no model: it gets no initial properties, only a white background.
    scenes.push_back({QStringLiteral("design-system"), view("DesignSystemGallery"), {}, Qt::white});

    MenuBarInputs idle = readyMenuBar();
    scenes.push_back(menuBar(state, QStringLiteral("idle"), idle));

    // One permission is taken away from an otherwise ready setup, so whatever the panel reports as
    // missing comes from that one.
    MenuBarInputs missing = readyMenuBar();
    missing.readiness.listenEventTrusted = false;
    missing.scheme = DictationShortcutScheme::controlOption;
    scenes.push_back(menuBar(state, QStringLiteral("not-ready"), missing));

    MenuBarInputs listening = readyMenuBar();
    listening.status = DictationStatus::listening;
    listening.isHandsFreeListening = true;
    scenes.push_back(menuBar(state, QStringLiteral("listening-hands-free"), listening));

    MenuBarInputs processing = readyMenuBar();
    processing.status = DictationStatus::processing;
    processing.transcript = QStringLiteral("Goedemorgen allemaal, de vergadering begint om");
    processing.isGeneratingSmartPolish = true;
    scenes.push_back(menuBar(state, QStringLiteral("processing"), processing));

    MenuBarInputs error = readyMenuBar();
    error.status = DictationStatus::error;
    error.lastError =
        QStringLiteral("Verwerken duurde te lang. Je opname blijft veilig in het geheugen; probeer het opnieuw.");
    error.canRetryLastTranscription = true;
    scenes.push_back(menuBar(state, QStringLiteral("error"), error));

    // A Wayland session: the program in front could not be named (GNOME tells no one), or the text
    // waits on the clipboard (a desktop without a paste route).
    MenuBarInputs frontUnknown = waylandMenuBar(DesktopFamily::gnome);
    frontUnknown.status = DictationStatus::error;
    frontUnknown.lastError = QStringLiteral("Welke app vooraan staat, kan Klarinto hier niet zien; regels per app "
                                            "gelden nu niet. Je tekst blijft tijdelijk beschikbaar om te kopiëren.");
    frontUnknown.transcript = QStringLiteral("Kun je de offerte vóór vrijdag naar Jansen sturen?");
    scenes.push_back(menuBar(state, QStringLiteral("error-wayland-front-unknown"), frontUnknown));
    MenuBarInputs onClipboard = waylandMenuBar(DesktopFamily::other);
    // Status and transcript are taken over from the scene before, so the two pictures differ in
    // the desktop, the message and the offer to paste, not in the dictated text.
    onClipboard.status = frontUnknown.status;
    onClipboard.transcript = frontUnknown.transcript;
    onClipboard.lastError =
        QStringLiteral("Dit tekstveld ondersteunt geen directe invoer. Plakken in andere apps is in een Wayland-sessie "
                       "niet beschikbaar; je tekst staat op het klembord, plak hem zelf met Ctrl+V.");
    onClipboard.canPasteLatestTranscript = true;
    scenes.push_back(menuBar(state, QStringLiteral("error-wayland-on-clipboard"), onClipboard));
    scenes.push_back(menuBar(state, QStringLiteral("wayland-kde-idle"), waylandMenuBar(DesktopFamily::kde)));
    scenes.push_back(menuBar(state, QStringLiteral("wayland-gnome-idle"), waylandMenuBar(DesktopFamily::gnome)));
    // Before the desktop has run any of the program's commands: how to bind them, not that they work.
    for (const auto &[family, name] :
         {std::pair{DesktopFamily::gnome, "gnome"}, std::pair{DesktopFamily::wlroots, "sway"}}) {
        // A fresh set of inputs for each desktop, with only the sign of a working binding taken
        // back. The scenes are named after the second of each pair, so DesktopFamily::wlroots
        // gives menu-bar-wayland-sway-unbound.
        MenuBarInputs unbound = waylandMenuBar(family);
        unbound.readiness.desktopCommandArrived = false;
        scenes.push_back(menuBar(state, QStringLiteral("wayland-%1-unbound").arg(QLatin1String(name)), unbound));
    }
    // GNOME's remote control refused: the text waits where the terminal pastes from, and the panel
    // offers to ask again.
    MenuBarInputs refused = waylandMenuBar(DesktopFamily::gnome);
    refused.status = DictationStatus::error;
    refused.transcript = frontUnknown.transcript;
    refused.lastError = QStringLiteral("Je desktop gaf geen toestemming voor bediening op afstand, dus Klarinto kan "
                                       "niet in andere apps plakken; je tekst staat op het klembord, plak hem zelf "
                                       "met Ctrl+Shift+V.");
    refused.canPasteLatestTranscript = true;
    refused.pasteConsent = SyntheticKeysConsent::refused;
    scenes.push_back(menuBar(state, QStringLiteral("error-wayland-consent-refused"), refused));

    MenuBarInputs proposal = readyMenuBar();
    proposal.status = DictationStatus::completed;
    proposal.transcript = QStringLiteral("ik stuur je de offerte morgen voor 12 uur toe, met de aangepaste bedragen "
                                         "voor de tweede fase van het project.");
    proposal.smartPolishCandidate =
        QStringLiteral("Ik stuur je de offerte morgen vóór 12.00 uur toe, met de aangepaste bedragen voor fase twee.");
    proposal.smartPolishMessage = QStringLiteral("Lokale AI deed een voorstel; de veilige tekst is ingevoegd.");
    proposal.canPasteLatestTranscript = true;
    proposal.canUndoLastInsertion = true;
    scenes.push_back(menuBar(state, QStringLiteral("with-proposal"), proposal));
    // An undo that could not be done: the panel says why and still offers it.
    MenuBarInputs undoRefused = readyMenuBar();
    // The reason travels in `insertionMessage` here, not in `lastError` with an error status as in
    // the error scenes above.
    undoRefused.transcript = QStringLiteral("Kun je de offerte vóór vrijdag naar Jansen sturen?");
    undoRefused.insertionMessage = QStringLiteral("Ongedaan maken kon niet worden voorbereid.");
    undoRefused.canUndoLastInsertion = true;
    scenes.push_back(menuBar(state, QStringLiteral("undo-refused"), undoRefused));

    // One set of inputs serves all overlay scenes below and is changed from scene to scene. What a
    // step sets stays set for the following ones, so a field that belongs to one scene has to be
    // put back before the next; a scene inserted in between inherits whatever is set at that
    // point.
    ListeningOverlayInputs glow;
    glow.holdKeyLabel = QStringLiteral("Rechter Ctrl");
    glow.status = DictationStatus::listening;
    glow.audioLevel = 0.6;
    scenes.push_back(overlay(state, QStringLiteral("listening"), glow));
    glow.isHandsFreeListening = true;
    scenes.push_back(overlay(state, QStringLiteral("listening-hands-free"), glow));
    // Hands-free is switched off again, or the processing and error scenes would carry it along.
    glow.isHandsFreeListening = false;
    glow.status = DictationStatus::processing;
    scenes.push_back(overlay(state, QStringLiteral("processing"), glow));
    // The error is pictured twice: first with the status alone, then with a long `problem` text,
    // which tests how the badge copes with several sentences.
    glow.status = DictationStatus::error;
    scenes.push_back(overlay(state, QStringLiteral("error"), glow));
    glow.problem =
        QStringLiteral("Dit tekstveld ondersteunt geen directe invoer. Het actieve tekstveld kon niet veilig "
                       "worden gecontroleerd; je tekst is behouden. Je tekst kan opnieuw worden geplakt.");
    scenes.push_back(overlay(state, QStringLiteral("error-not-inserted"), glow));
    // The problem text is cleared before the notice, so that the idle overlay has only the notice
    // to show.
    glow.problem.clear();
    glow.status = DictationStatus::idle;
    glow.notice = ListeningOverlayNotice::startingSpeechRecognition;
    scenes.push_back(overlay(state, QStringLiteral("notice"), glow));
    // A desktop without a compositor: the glow on its flat plate, which fits the window with the
    // longest badge too. The desk shows what the window's cut leaves of it.
    const auto flatOverlay = [&](const QString &name, const ListeningOverlayInputs &inputs) {
        // The suffix keeps the flat picture beside the normal one: listening-overlay-error and
        // listening-overlay-error-flat. The preparing step runs once the view is loaded and before
        // it is shown. QObject::setProperty does not complain about a name the view lacks, so when
        // `opaqueBackdrop` is renamed in the QML these scenes still render, but without the flat
        // plate.
        Scene flat = overlay(state, name + QStringLiteral("-flat"), inputs);
        flat.prepare = [](QQuickItem *root) { root->setProperty("opaqueBackdrop", true); };
        scenes.push_back(flat);
    };
    // The notice is left over from the last normal scene and has to go before the same round of
    // states starts again.
    glow.notice.reset();
    glow.status = DictationStatus::listening;
    flatOverlay(QStringLiteral("listening"), glow);
    glow.status = DictationStatus::processing;
    flatOverlay(QStringLiteral("processing"), glow);
    glow.status = DictationStatus::error;
    flatOverlay(QStringLiteral("error"), glow);
    glow.problem =
        QStringLiteral("Dit tekstveld ondersteunt geen directe invoer. Het actieve tekstveld kon niet veilig "
                       "worden gecontroleerd; je tekst is behouden. Je tekst kan opnieuw worden geplakt.");
    flatOverlay(QStringLiteral("error-not-inserted"), glow);
    glow.problem.clear();
    glow.status = DictationStatus::idle;
    glow.notice = ListeningOverlayNotice::startingSpeechRecognition;
    flatOverlay(QStringLiteral("notice"), glow);

    scenes.push_back(termCorrection(state, QStringLiteral("empty"), {}, {}, false));
    scenes.push_back(
        termCorrection(state, QStringLiteral("filled"), QStringLiteral("klarinto"), QStringLiteral("Klarinto"), false));
    scenes.push_back(termCorrection(state, QStringLiteral("not-found"), QStringLiteral("clarinto"),
                                    QStringLiteral("Klarinto"), true));
    for (const char *document : {"privacy", "openSource"})
        scenes.push_back({QStringLiteral("legal-document-") + QLatin1String(document),
                          view("KlarintoLegalDocumentView"),
                          {{QStringLiteral("document"), QLatin1String(document)}}});

    // The same request serves the plain, the empty-spelling and the flat form; each of them still
    // gets a panel model of its own.
    const WordCorrectionRequest request{QUuid::createUuid(), QStringLiteral("klarinto")};
    scenes.push_back(wordCorrection(state, QStringLiteral("form"), request, {}));
    scenes.push_back(
        wordCorrection(state, QStringLiteral("form-empty-spelling"), request, {}, QStringLiteral("  "), true));
    scenes.push_back(wordCorrection(
        state, QStringLiteral("message"), std::nullopt,
        QStringLiteral("Klarinto kon geen geselecteerde tekst lezen in dit programma. Selecteer het woord opnieuw of "
                       "gebruik een gewoon tekstveld.")));
    // Without a compositor the panel's window is cut to its card.
    for (const auto &[name, flatRequest, message] :
         {std::tuple{QStringLiteral("form-flat"), std::optional(request), QString()},
          std::tuple{QStringLiteral("message-flat"), std::optional<WordCorrectionRequest>(),
                     QStringLiteral("Klarinto kon geen geselecteerde tekst lezen in dit programma. Selecteer het "
                                    "woord opnieuw of gebruik een gewoon tekstveld.")}}) {
        Scene flat = wordCorrection(state, name, flatRequest, message);
        flat.prepare = [](QQuickItem *root) { root->setProperty("opaqueBackdrop", true); };
        scenes.push_back(flat);
    }
    // These append the scenes of the larger views. They have to run before the narrow copies are
    // made below, which look up names such as settings-onboarding-about. addOnboardingScenes takes
    // its two arguments the other way round.
    addStatusScenes(state, scenes);
    addDictionaryScenes(state, scenes);
    addOnboardingScenes(scenes, state);
    addSettingsScenes(state, scenes);
    addUsageScenes(state, scenes);

    // Every window at the smallest size it lays out in (sway tiles it that narrow beside another
    // window), one scene for each step, section, card and sheet; and as narrow but tall, where the
    // check sees what lies below the fold.
    const QSize smallest{480, 400};
    // The same width as `smallest` but 700 taller. A scene may be listed at both sizes, since the
    // size in the name keeps the pictures apart.
    const QSize narrowTall{480, 1100};
    const std::pair<const char *, QSize> narrowed[] = {
        {"status-dashboard-ready", smallest},
        {"status-dashboard-ready", narrowTall},
        {"status-dashboard-missing-permission", narrowTall},
        {"status-dashboard-model-downloading", smallest},
        {"status-dashboard-error-retry", narrowTall},
        {"status-dashboard-update-available", smallest},
        {"status-dashboard-update-confirmation", smallest},
        {"status-dashboard-latest-result-menu", narrowTall},
        {"status-dashboard-wayland-sway-unbound", narrowTall},
        {"status-dashboard-wayland-gnome-unbound", narrowTall},
        {"status-dashboard-completion-notice", smallest},
        {"onboarding-welcome", smallest},
        {"onboarding-setup-nothing-granted", smallest},
        {"onboarding-setup-nothing-granted", narrowTall},
        {"onboarding-setup-wayland-sway-bindings", narrowTall},
        {"onboarding-setup-wayland-gnome-custom-shortcut", narrowTall},
        {"onboarding-writing-style-unchosen", narrowTall},
        {"onboarding-push-to-talk-listening", narrowTall},
        {"onboarding-dictionary-refused", narrowTall},
        {"settings-dictation-text", smallest},
        {"settings-text-updates-history", smallest},
        {"settings-local-ai-downloading", smallest},
        {"settings-privacy-nothing-granted", smallest},
        {"settings-wayland-sway-bindings-help-open", smallest},
        {"settings-onboarding-about", smallest},
        {"settings-writing-style-picker-open", smallest},
        {"settings-legal-document-sheet", smallest},
        {"settings-dialog-reinstall", smallest},
        {"dictionary-panel-filled", smallest},
        {"dictionary-panel-undo-available", smallest},
        {"dictionary-panel-editor-correction", smallest},
        {"usage-dashboard-with-history-sheet", QSize(480, 1400)},
    };
    // The list grows while it is being searched, which may move its elements, so each entry
    // searches anew and no iterator is used after the push_back. Copies made earlier do not get in
    // the way: their names end in the size and never equal a name looked for.
    for (const auto &[name, size] : narrowed) {
        const auto found = std::find_if(scenes.begin(), scenes.end(), [name = QLatin1String(name)](const Scene &scene) {
            return scene.name == name;
        });
        // A name that matches nothing ends the program before any picture is made, whatever --only
        // asks for. Whoever renames or removes a scene has to change the list above as well.
        if (found == scenes.end()) qFatal("No scene %s to render narrow", name);
        scenes.push_back(inWindowOf(*found, size));
    }
    // The usage dashboard in the dashboard's column of the smallest window.
    const auto usage = std::find_if(scenes.begin(), scenes.end(), [](const Scene &scene) {
        return scene.name == QLatin1String("usage-dashboard-extended");
    });
    if (usage != scenes.end()) {
        // inWindowOf would fix the height too. Here only the width is given, as a property the
        // view starts with, so the height stays the view's own. Inserting replaces a width the
        // scene may already have had, and the new name keeps the original's picture from being
        // overwritten.
        Scene column = *usage;
        column.name = QStringLiteral("usage-dashboard-extended-smallest-window");
        column.properties.insert(QStringLiteral("width"), 408);
        scenes.push_back(column);
    }
    return scenes;
}
