/*
 * Registers the view models and the value types they pass to QML, in one function that does its
 * work once per process.
 */
#include "ui/models/model_types.h"

#include "ui/models/main_window_model.h"
#include "ui/models/settings_model.h"
#include "ui/models/writing_style_options.h"

#include <QQmlEngine>

namespace klarinto {

void registerModelTypes()
{
    // A second call returns here. The flag has no lock, so calls belong on one thread.
    static bool registered = false;
    if (registered) return;
    registered = true;
    constexpr const char *uri = "Klarinto.Models";
    // QML reports this text when a view tries to create one of these types itself.
    const QString made = QStringLiteral("Made by the program");
    qmlRegisterUncreatableType<MainWindowModel>(uri, 1, 0, "MainWindowModel", made);
    qmlRegisterUncreatableType<OnboardingWizard>(uri, 1, 0, "OnboardingWizard", made);
    qmlRegisterUncreatableType<StatusDashboardModel>(uri, 1, 0, "StatusDashboardModel", made);
    qmlRegisterUncreatableType<UsageDashboardModel>(uri, 1, 0, "UsageDashboardModel", made);
    qmlRegisterUncreatableType<HistoryRowsModel>(uri, 1, 0, "HistoryRowsModel", made);
    qmlRegisterUncreatableType<SettingsModel>(uri, 1, 0, "SettingsModel", made);
    qmlRegisterUncreatableType<PersonalDictionaryListModel>(uri, 1, 0, "PersonalDictionaryListModel", made);
    qmlRegisterUncreatableType<PersonalDictionaryEditorModel>(uri, 1, 0, "PersonalDictionaryEditorModel", made);
    // These are values, not objects: registering them lets Qt carry them in a QVariant and look
    // them up by name.
    qRegisterMetaType<LocalAIFeaturesSetupPresentation>();
    qRegisterMetaType<ManualHelp>();
    qRegisterMetaType<OnboardingSetupState>();
    qRegisterMetaType<HeatmapCell>();
    qRegisterMetaType<TopAppItem>();
    qRegisterMetaType<WritingStyleOption>();
}

} // namespace klarinto
