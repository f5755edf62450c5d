// The usage dashboard over a made-up history: a year of dictations into a handful of programs,
// denser in the last weeks, so the cards, the heat map and the history sheet all have something
// to show.
#include "scenes.h"

#include "foundation/clock.h"
#include "history/dictation_history_store.h"
#include "platform/history_key_store.h"
#include "platform/settings_store.h"
#include "ui/models/usage_dashboard_model.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QQuickItem>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <optional>

using namespace klarinto;

namespace {

class SceneKeyStore final : public HistoryEncryptionKeyStore
{
public:
    SecureBytes loadOrCreateKey() override
    {
        const QByteArray key(32, '\x5a');
        return SecureBytes(key.constData(), size_t(key.size()));
    }
    // The scenes show one history under one key.
    SecureBytes replaceKey() override { return loadOrCreateKey(); }
};

// A history on disk in a folder of its own, with its settings, its clock and the dashboard's model.
struct UsageWorld final : QObject {
    QTemporaryDir folder;
    QSettingsStore settings{folder.filePath(QStringLiteral("Klarinto.conf"))};
    VirtualClock clock;
    DictationHistoryStore store{std::make_shared<SceneKeyStore>(),
                                folder.filePath(QString::fromLatin1(DictationHistoryStore::historyFileName))};
    std::optional<UsageDashboardModel> model;

    UsageWorld(const QDateTime &now, const QList<DictationHistoryRecord> &records, const QString &latestTranscript,
               bool extended)
        : clock(now)
    {
        wait(store.settled());
        if (!records.isEmpty()) wait(store.saveHistory(records, false));
        model.emplace(
            store, settings, clock,
            HistoryCalendar{QTimeZone("Europe/Amsterdam"), Qt::Monday, QLocale(QLocale::Dutch, QLocale::Netherlands)});
        model->setShowsExtendedDashboard(extended);
        model->setLatestTranscript(latestTranscript);
        model->setLatestResultFlags(true, true);
    }

    template <typename T>
    static void wait(QCoro::Task<T> task)
    {
        QEventLoop loop;
        bool done = false;
        [](QCoro::Task<T> task, bool *done, QEventLoop *loop) -> QCoro::Task<void> {
            co_await std::move(task);
            *done = true;
            loop->quit();
        }(std::move(task), &done, &loop);
        if (!done) loop.exec();
    }
};

const QStringList &sentences()
{
    static const QStringList list{
        QStringLiteral("Ik stuur je de offerte morgen voor twaalf uur toe, met de aangepaste bedragen voor de "
                       "tweede fase van het project."),
        QStringLiteral("Kun je even kijken of de planning voor volgende week nog klopt?"),
        QStringLiteral("Dank voor je snelle reactie, ik pak het vandaag nog op."),
        QStringLiteral("De vergadering van donderdag schuift naar half drie."),
        QStringLiteral("Graag ontvang ik de getekende overeenkomst uiterlijk vrijdag retour."),
        QStringLiteral("Top, dan zie ik je morgen bij de koffie."),
        QStringLiteral("We hebben de fout in de export gevonden: de datums stonden in de verkeerde tijdzone."),
        QStringLiteral("Herinnering: de kilometerstanden van maart graag voor het weekend invullen."),
    };
    return list;
}

QList<DictationHistoryRecord> generatedHistory(const QDateTime &now)
{
    const DictationTargetApp apps[] = {
        {QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox")},
        {QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Teksteditor")},
        {QStringLiteral("thunderbird"), QStringLiteral("Thunderbird")},
        {QStringLiteral("org.telegram.desktop"), QStringLiteral("Telegram")},
        {QStringLiteral("libreoffice-writer"), QStringLiteral("LibreOffice Writer")},
    };
    const int appWeights[] = {9, 6, 5, 3, 2}; // and 1 in 27 without a known program
    QRandomGenerator random(20260410);
    QList<DictationHistoryRecord> records;
    for (int daysAgo = 0; daysAgo < 365; ++daysAgo) {
        // Busier lately, quiet on Sundays, some days without any dictation.
        const QDateTime day = now.addDays(-daysAgo);
        const bool recent = daysAgo < 30;
        if (day.date().dayOfWeek() == Qt::Sunday || random.bounded(recent ? 5 : 3) == 0) continue;
        const int count = int(random.bounded(recent ? 1 : 0, recent ? 9 : 4));
        for (int i = 0; i < count; ++i) {
            const QDateTime at = day.addSecs(-qint64(random.bounded(0, 9 * 3600)));
            if (at > now) continue;
            int pick = int(random.bounded(27));
            std::optional<DictationTargetApp> app;
            for (int a = 0; a < 5; ++a) {
                if (pick < appWeights[a]) {
                    app = apps[a];
                    break;
                }
                pick -= appWeights[a];
            }
            const QString text = sentences()[int(random.bounded(sentences().size()))];
            records.append(DictationHistoryRecord::make(QUuid::createUuid(), at, text, 3.0 + random.bounded(9), app));
        }
    }
    std::sort(records.begin(), records.end(), [](const DictationHistoryRecord &a, const DictationHistoryRecord &b) {
        return a.createdAt > b.createdAt;
    });
    return records;
}

QUrl view(const char *name)
{
    return QUrl(QStringLiteral("qrc:/Klarinto/%1.qml").arg(QLatin1String(name)));
}

UsageWorld *world(SceneState &state, const QDateTime &now, const QList<DictationHistoryRecord> &records,
                  const QString &latest, bool extended)
{
    state.objects.push_back(std::make_unique<UsageWorld>(now, records, latest, extended));
    return static_cast<UsageWorld *>(state.objects.back().get());
}

Scene dashboard(const QString &name, UsageWorld *world, int width, std::function<void()> before = {})
{
    // The dashboard lies on the main window's canvas, with room around it for the cards' shadows.
    return {QStringLiteral("usage-dashboard-") + name,
            view("UsageDashboardView"),
            {{QStringLiteral("model"), QVariant::fromValue(&*world->model)}, {QStringLiteral("width"), width}},
            QColor(0xF2, 0xF1, 0xEF),
            [before](QQuickItem *root) {
                if (before) before();
                root->setProperty("padding", 16);
            }};
}

} // namespace

void addUsageScenes(SceneState &state, std::vector<Scene> &scenes)
{
    // Friday 10 April 2026, mid-morning in Amsterdam: the 30 days reach back over the start of
    // summer time on 29 March and fill five weeks of the grid.
    const QDateTime now = QDateTime(QDate(2026, 4, 10), QTime(8, 40), Qt::UTC);
    const QList<DictationHistoryRecord> history = generatedHistory(now);

    // The latest text is the newest record: the featured row carries the actions.
    UsageWorld *compact = world(state, now, history, history.first().transcript, false);
    scenes.push_back(dashboard(QStringLiteral("compact"), compact, 960));

    // A latest text not (yet) in the history: the temporary row stands above two records.
    UsageWorld *extended = world(
        state, now, history, QStringLiteral("Dit stond nog niet in de geschiedenis, maar je kunt het kopiëren."), true);
    scenes.push_back(dashboard(QStringLiteral("extended"), extended, 960));
    scenes.push_back(dashboard(QStringLiteral("extended-year"), extended, 960,
                               [extended] { extended->model->setPeriodTitle(QStringLiteral("Jaar")); }));
    scenes.push_back(dashboard(QStringLiteral("extended-narrow"), extended, 560,
                               [extended] { extended->model->setPeriodTitle(QStringLiteral("Week")); }));
    // The history sheet opened over the dashboard, as the main window shows it.
    scenes.push_back(dashboard(QStringLiteral("with-history-sheet"), compact, 960));
    scenes.back().prepare = [](QQuickItem *root) {
        root->setProperty("padding", 16);
        root->setHeight(780);
        root->setProperty("showsAllTranscripts", true);
    };

    UsageWorld *empty = world(state, now, {}, {}, true);
    scenes.push_back(dashboard(QStringLiteral("empty-extended"), empty, 960));

    // Monday 30 March: the 30 days begin on a Sunday and take six weeks of the grid.
    const QDateTime monday = QDateTime(QDate(2026, 3, 30), QTime(16, 0), Qt::UTC);
    const QList<DictationHistoryRecord> march = generatedHistory(monday);
    UsageWorld *sixWeeks = world(state, monday, march, march.first().transcript, true);
    scenes.push_back(dashboard(QStringLiteral("extended-six-weeks"), sixWeeks, 960));

    scenes.push_back({QStringLiteral("usage-transcript-history-sheet"),
                      view("TranscriptHistorySheet"),
                      {{QStringLiteral("model"), QVariant::fromValue(&*compact->model)}},
                      Qt::transparent,
                      {}});
    scenes.push_back({QStringLiteral("usage-header-controls"),
                      view("UsageDashboardHeaderControls"),
                      {{QStringLiteral("model"), QVariant::fromValue(&*extended->model)}},
                      QColor(0xF2, 0xF1, 0xEF),
                      {}});
}
