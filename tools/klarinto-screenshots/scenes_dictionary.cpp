// The personal-dictionary panel over a window, and its entry editor in both modes.
#include "scenes.h"

#include "foundation/clock.h"
#include "ui/models/personal_dictionary_models.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTimer>

using namespace klarinto;

namespace {

// Each call makes a new random id, so two entries with the same spelling are still different
// entries. Anything that has to find an entry again needs the id of the very object it put in.
PersonalDictionaryEntry entry(const QString &spelling, QStringList forms = {},
                              PersonalDictionaryCategory category = PersonalDictionaryCategory::term,
                              bool enabled = true)
{
    return PersonalDictionaryEntry{
        QUuid::createUuid(), spelling, std::move(forms), category, enabled, PersonalDictionaryOrigin::manual};
}

// A store on a file of its own; the changes wait for the panel's first load and apply in order.
PersonalDictionaryStore *makeStore(SceneState &state, const PersonalDictionaryEntries &entries)
{
    // Shared by all stores and removed at program exit. The counter gives each store its own file,
    // dictionary-1.json, then dictionary-2.json, so no scene sees another's entries.
    static QTemporaryDir folder;
    static int stores = 0;
    auto store = std::make_unique<PersonalDictionaryStore>(std::make_shared<PersonalDictionaryRepository>(
        folder.filePath(QStringLiteral("dictionary-%1.json").arg(++stores)), std::make_shared<SystemClock>()));
    for (const PersonalDictionaryEntry &e : entries) store->upsert(e);
    // Taken before the move, which leaves the unique_ptr empty. The object itself stays where it
    // is and lives as long as `state`.
    auto *raw = store.get();
    state.objects.push_back(std::move(store));
    return raw;
}

// One entry is disabled and two have no spoken forms beside a name category, so the filled list
// shows several kinds of row. The ids differ from call to call.
PersonalDictionaryEntries someTerms()
{
    return {entry(QStringLiteral("Amac"), {QStringLiteral("emec")}, PersonalDictionaryCategory::brand),
            entry(QStringLiteral("Amsterdam"), {}, PersonalDictionaryCategory::name),
            entry(QStringLiteral("AVG"), {QStringLiteral("a v g"), QStringLiteral("ahvee gee")},
                  PersonalDictionaryCategory::acronym),
            entry(QStringLiteral("Bierbrouwerij De Amstel"), {QStringLiteral("amstel")},
                  PersonalDictionaryCategory::brand, false),
            entry(QStringLiteral("Jansen"), {}, PersonalDictionaryCategory::name),
            entry(QStringLiteral("offerteaanvraag"), {}, PersonalDictionaryCategory::term)};
}

// The object named `name` below `item`, also one inside a list's delegate.
QObject *findBelow(QQuickItem *item, const QString &name)
{
    // findChild follows QObject parents, and a list's delegates hang in the tree of visual parents
    // instead. So the search goes on through childItems, depth first, and the first match wins.
    if (QObject *found = item->findChild<QObject *>(name)) return found;
    for (QQuickItem *child : item->childItems())
        if (QObject *found = findBelow(child, name)) return found;
    // Null also means "not yet": the entry-menu scene asks again until the rows exist.
    return nullptr;
}

// The panel sits inside a Loader, so it is reached through the loader's `item`. Null when there is
// no such loader or it has not loaded an item.
QQuickItem *panelOf(QQuickItem *overlay)
{
    auto *loader = overlay->findChild<QQuickItem *>(QStringLiteral("personalDictionaryPanelLoader"));
    return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
}

// `prepare` gets the panel, not the overlay that is the scene's root, and is skipped when the
// panel is not there.
Scene panel(const QString &name, PersonalDictionaryStore *store, QSize host,
            std::function<void(QQuickItem *panel)> prepare = {})
{
    // The overlay dims the host window's canvas around the panel.
    Scene scene{QStringLiteral("dictionary-panel-") + name,
                QUrl(QStringLiteral("qrc:/Klarinto/PersonalDictionaryOverlay.qml")),
                {{QStringLiteral("store"), QVariant::fromValue(store)}, {QStringLiteral("isPresented"), true}},
                QColor(0xF2, 0xF1, 0xEF)};
    // Captured by value, because this runs long after panel() has returned. The size is set first,
    // so `prepare` works on a panel in its final window.
    scene.prepare = [host, prepare](QQuickItem *root) {
        root->setSize(host);
        if (QQuickItem *shown = panelOf(root); shown && prepare) prepare(shown);
    };
    scene.settleMs = 700;
    return scene;
}

// `edit` runs at once, while the scene list is being built, so the view loads with a model already
// filled in. The panel's `prepare`, in contrast, waits for the view.
Scene editor(SceneState &state, const QString &name, const PersonalDictionaryEntry &start,
             std::function<void(PersonalDictionaryEditorModel &)> edit = {})
{
    auto *model = new PersonalDictionaryEditorModel(start);
    state.objects.emplace_back(model);
    if (edit) edit(*model);
    // No `prepare` is given, and the settle time stays at the default of 400 ms.
    return {QStringLiteral("dictionary-editor-") + name,
            QUrl(QStringLiteral("qrc:/Klarinto/PersonalDictionaryEditorView.qml")),
            {{QStringLiteral("editor"), QVariant::fromValue(model)}},
            QColor(0xd9, 0xdb, 0xdf)};
}

} // namespace

void addDictionaryScenes(SceneState &state, std::vector<Scene> &scenes)
{
    scenes.push_back(panel(QStringLiteral("empty"), makeStore(state, {}), {900, 650}));
    scenes.push_back(panel(QStringLiteral("filled"), makeStore(state, someTerms()), {900, 650}));
    scenes.push_back(panel(QStringLiteral("searching"), makeStore(state, someTerms()), {900, 650}, [](QQuickItem *p) {
        p->property("list").value<PersonalDictionaryListModel *>()->setSearchText(QStringLiteral("ams"));
    }));
    scenes.push_back(
        panel(QStringLiteral("search-nothing-found"), makeStore(state, someTerms()), {900, 650}, [](QQuickItem *p) {
            // "xyz" occurs in none of the spellings or spoken forms of someTerms(), where "ams"
            // occurs in Amsterdam and Amstel.
            p->property("list").value<PersonalDictionaryListModel *>()->setSearchText(QStringLiteral("xyz"));
        }));
    // A term just removed, with the import and export opened.
    const PersonalDictionaryEntries terms = someTerms().mid(0, 3);
    // The first three are Amac, Amsterdam and AVG, so terms[1] is Amsterdam. The list is kept in a
    // constant because a second someTerms() would carry other ids and the removal would match
    // nothing.
    PersonalDictionaryStore *removed = makeStore(state, terms);
    removed->deleteEntry(terms[1].id);
    scenes.push_back(panel(QStringLiteral("undo-available"), removed, {900, 650}, [](QQuickItem *p) {
        if (auto *section = p->findChild<QQuickItem *>(QStringLiteral("personalDictionarySection")))
            section->setProperty("transferShown", true);
    }));

    // The entry editor over the panel, adding a fixed correction.
    scenes.push_back(
        panel(QStringLiteral("editor-correction"), makeStore(state, someTerms()), {900, 650}, [](QQuickItem *p) {
            auto *list = p->property("list").value<PersonalDictionaryListModel *>();
            list->addEntry();
            // The editor is there only after addEntry(), so it is asked for afterwards and
            // checked.
            if (PersonalDictionaryEditorModel *editor = list->editor()) {
                editor->setModeIndex(1);
                editor->setSpokenFormsText(QStringLiteral("emec, emek"));
                editor->setPreferredSpelling(QStringLiteral("Amac"));
            }
        }));

    // An entry's menu opened, once the list has its rows.
    scenes.push_back(panel(QStringLiteral("entry-menu"), makeStore(state, someTerms()), {900, 650}, [](QQuickItem *p) {
        // The timer is a child of the panel and the panel is also the connection's context, so the
        // polling ends with the panel and cannot touch a deleted one.
        auto *poll = new QTimer(p);
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, p, [p, poll] {
            if (QObject *menu = findBelow(p, QStringLiteral("entryMenu"))) {
                QMetaObject::invokeMethod(menu, "open");
                // Without this the menu would be told to open again every 20 ms.
                poll->stop();
            }
        });
        poll->start();
    }));

    // The smallest main window.
    scenes.push_back(panel(QStringLiteral("small-window"), makeStore(state, someTerms()), {640, 560}));

    // An empty spelling, no forms, the term category, enabled: the starting point of both a new
    // entry and the recognition scene.
    PersonalDictionaryEntry blank = entry(QString());
    scenes.push_back(editor(state, QStringLiteral("new"), blank));
    scenes.push_back(editor(state, QStringLiteral("recognition"), blank, [](PersonalDictionaryEditorModel &e) {
        e.setPreferredSpelling(QStringLiteral("Jansen"));
        e.setCategoryIndex(0);
    }));
    scenes.push_back(editor(state, QStringLiteral("correction"),
                            entry(QStringLiteral("Amac"), {QStringLiteral("emec"), QStringLiteral("emek")},
                                  PersonalDictionaryCategory::brand)));
}
