/*
 * Tests the personal dictionary's models from the bottom up. The pure functions come first: the
 * import summary text, an entry's one-line summary and the search filter. A table of edits then
 * drives the editor model on its own, with no store behind it. The last tests run the list model
 * over a real store and a repository in a temporary folder, so an edit, import or export passes
 * through the same layers as in use. Imports and exports finish later, so those tests wait for
 * transferFinished before they read the message.
 */
#include "ui/models/personal_dictionary_models.h"

#include "foundation/clock.h"
#include "support/row_test_name.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

#include "signal_counter.h"

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

struct SummaryRow {
    std::string name;
    PersonalDictionaryImportCounts counts;
    QString text;
};

class ImportSummary : public ::testing::TestWithParam<SummaryRow>
{};

TEST_P(ImportSummary, CountsInOrderWithPlurals)
{
    EXPECT_EQ(importSummary(GetParam().counts), GetParam().text);
}

// The counts are new terms, forms, then invalid terms. A zero count drops out of the sentence: {1,
// 0, 2} gives "1 nieuwe term, 2 ongeldige termen overgeslagen" with no word about forms. Only
// three zeros give the "stond al lokaal" text; a single invalid term is already enough for the
// "Geïmporteerd" one.
INSTANTIATE_TEST_SUITE_P(
    Values, ImportSummary,
    ::testing::Values(
        SummaryRow{"nothing new", {0, 0, 0}, "Alles uit dit woordenboek stond al lokaal."},
        SummaryRow{"only invalid counts as news",
                   {0, 0, 1},
                   "Geïmporteerd: 1 ongeldige term overgeslagen. Bestaande termen zijn behouden."},
        SummaryRow{"new and forms",
                   {3, 1, 0},
                   "Geïmporteerd: 3 nieuwe termen, 1 verstaan-alsvorm. Bestaande termen zijn behouden."},
        SummaryRow{"new and invalid",
                   {1, 0, 2},
                   "Geïmporteerd: 1 nieuwe term, 2 ongeldige termen overgeslagen. Bestaande termen zijn behouden."},
        SummaryRow{"all three plural",
                   {2, 5, 3},
                   "Geïmporteerd: 2 nieuwe termen, 5 verstaan-alsvormen, 3 ongeldige termen overgeslagen. Bestaande "
                   "termen zijn behouden."}),
    RowTestName());

// Each call makes a new random id, so two entries with the same spelling are still different
// entries. A test that needs the id later must take it from the entry it stored.
PersonalDictionaryEntry entry(const QString &spelling, QStringList forms = {},
                              PersonalDictionaryCategory category = PersonalDictionaryCategory::term,
                              bool enabled = true)
{
    return PersonalDictionaryEntry{
        QUuid::createUuid(), spelling, std::move(forms), category, enabled, PersonalDictionaryOrigin::manual};
}

TEST(PersonalDictionaryList, SummariesAndSearch)
{
    // With one form the summary quotes it, from two on it gives the number, and without forms it
    // names the category instead.
    EXPECT_EQ(entrySummary(entry("Amac", {"emec"})),
              QStringLiteral("Vaste correctie · Als ‘emec’ verschijnt, schrijf ‘Amac’"));
    EXPECT_EQ(entrySummary(entry("Amac", {"emec", "emek"})),
              QStringLiteral("Vaste correctie · 2 vormen schrijven als ‘Amac’"));
    EXPECT_EQ(entrySummary(entry("Jansen", {}, PersonalDictionaryCategory::name)),
              QStringLiteral("Woord herkennen · Naam"));

    // "Bier" has "amstel" as a form so that a search can find it by something other than its
    // spelling, and "Café" is a brand so that a search for the category's Dutch word has something
    // it could wrongly match.
    const PersonalDictionaryEntries all{entry("Amsterdam"), entry("Bier", {"amstel"}),
                                        entry("Café", {}, PersonalDictionaryCategory::brand)};
    const auto spellings = [](const PersonalDictionaryEntries &entries) {
        QStringList result;
        for (const auto &e : entries) result.append(e.preferredSpelling);
        return result;
    };
    // A query of blanks counts as no query and keeps all entries in their order.
    EXPECT_EQ(spellings(filteredEntries(all, QStringLiteral("  "))), QStringList({"Amsterdam", "Bier", "Café"}));
    // The query is trimmed and its case ignored: " AMS " finds "Amsterdam" by its spelling and
    // "Bier" by its form "amstel".
    EXPECT_EQ(spellings(filteredEntries(all, QStringLiteral(" AMS "))), QStringList({"Amsterdam", "Bier"}));
    EXPECT_EQ(spellings(filteredEntries(all, QStringLiteral("merk"))), QStringList()) << "categories are not searched";
    EXPECT_EQ(spellings(filteredEntries(all, QStringLiteral("cafe"))), QStringList()) << "accents count";
}

// The editor's save button and what it hands over, in both modes.
struct EditorRow {
    std::string name;
    PersonalDictionaryEntry start;
    // Runs on the freshly opened editor before the checks. An empty function therefore tests the
    // state in which the entry opens.
    std::function<void(PersonalDictionaryEditorModel &)> edit;
    bool canSave;
    QStringList handedForms;
    QString title;
    QString saveTitle;
};

class Editor : public ::testing::TestWithParam<EditorRow>
{};

TEST_P(Editor, EnabledRuleAndHandOver)
{
    const EditorRow &row = GetParam();
    PersonalDictionaryEditorModel editor(row.start);
    row.edit(editor);
    EXPECT_EQ(editor.canSave(), row.canSave);
    EXPECT_EQ(editor.title(), row.title);
    EXPECT_EQ(editor.saveTitle(), row.saveTitle);
    // The entry is read even in rows that cannot be saved. Its id and origin must always be those
    // of the starting entry, since the id ties an edit to the entry it changes.
    const PersonalDictionaryEntry handed = editor.editedEntry();
    EXPECT_EQ(handed.spokenForms, row.handedForms);
    EXPECT_EQ(handed.id, row.start.id);
    EXPECT_EQ(handed.origin, row.start.origin);
}

// Differs from entry() in its origin, so the hand-over check would notice an editor that reset it
// to manual. Its forms pass through the editor's text field even when nothing is edited, which is
// why the second comes back as " emek", with the space after the comma.
PersonalDictionaryEntry learned()
{
    PersonalDictionaryEntry e = entry("Amac", {"emec", "emek"});
    e.origin = PersonalDictionaryOrigin::confirmedSuggestion;
    return e;
}

// The title and the save button follow different rules. Blanks alone already change the title from
// "Nieuw woord of correctie" to "Bewerk woordenboek", but saving needs a character that is not
// blank. The button's text depends on the mode.
INSTANTIATE_TEST_SUITE_P(
    Modes, Editor,
    ::testing::Values(
        EditorRow{"new entry", entry(""), [](auto &) {}, false, {}, "Nieuw woord of correctie", "Bewaar woord"},
        EditorRow{"spaces only",
                  entry(""),
                  [](auto &e) { e.setPreferredSpelling(QStringLiteral("  \n")); },
                  false,
                  {},
                  "Bewerk woordenboek",
                  "Bewaar woord"},
        EditorRow{"first character",
                  entry(""),
                  [](auto &e) { e.setPreferredSpelling(QStringLiteral("K")); },
                  true,
                  {},
                  "Bewerk woordenboek",
                  "Bewaar woord"},
        EditorRow{"correction pieces untrimmed",
                  entry(""),
                  [](auto &e) {
                      e.setMode(PersonalDictionaryEditorModel::Mode::correction);
                      // Commas and line breaks both split, and nothing is trimmed or dropped here:
                      // the space stays in " emek" and the closing comma leaves an empty fourth
                      // piece.
                      e.setSpokenFormsText(QStringLiteral("emec, emek\nemac,"));
                      e.setPreferredSpelling(QStringLiteral("Amac"));
                  },
                  true,
                  {"emec", " emek", "emac", ""},
                  "Bewerk woordenboek",
                  "Bewaar correctieregel"},
        EditorRow{"correction with empty forms",
                  entry(""),
                  [](auto &e) {
                      e.setMode(PersonalDictionaryEditorModel::Mode::correction);
                      // The forms text is never set, and splitting an empty text gives one empty
                      // piece, not none. Saving is allowed all the same, because the button looks
                      // at the spelling.
                      e.setPreferredSpelling(QStringLiteral("Amac"));
                  },
                  true,
                  {""},
                  "Bewerk woordenboek",
                  "Bewaar correctieregel"},
        EditorRow{"existing correction opens as one",
                  learned(),
                  [](auto &) {},
                  true,
                  {"emec", " emek"},
                  "Bewerk woordenboek",
                  "Bewaar correctieregel"},
        EditorRow{"switched to recognition drops forms",
                  learned(),
                  [](auto &e) { e.setMode(PersonalDictionaryEditorModel::Mode::recognition); },
                  true,
                  {},
                  "Bewerk woordenboek",
                  "Bewaar woord"}),
    RowTestName());

class ListFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here makes GoogleTest skip the test body but still run TearDown,
        // which therefore must not rely on the pointers set below.
        ASSERT_TRUE(dir.isValid());
        repository = std::make_shared<PersonalDictionaryRepository>(
            dir.filePath(QStringLiteral("personal-dictionary.json")), clock);
        store = std::make_unique<PersonalDictionaryStore>(repository);
        model = std::make_unique<PersonalDictionaryListModel>(*store);
        model->load();
        VirtualClock::settle();
    }
    void TearDown() override { VirtualClock::settle(); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The local
    // QFile closes on return, so the bytes are written out before the caller imports the path.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // The counter is connected before the import starts, so a signal sent during the call is
    // counted too. A failed wait ends this helper only; the calling test goes on to its own
    // checks.
    void import(const QString &path)
    {
        test::SignalCounter finished(model.get(), &PersonalDictionaryListModel::transferFinished);
        model->importFile(path);
        ASSERT_TRUE(test::processEventsUntil([&] { return finished.count == 1; }));
    }

    // Members are destroyed in reverse order, so the model goes before the store it was built on,
    // and the folder goes last, after everything that uses a path in it.
    QTemporaryDir dir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<PersonalDictionaryRepository> repository;
    std::unique_ptr<PersonalDictionaryStore> store;
    std::unique_ptr<PersonalDictionaryListModel> model;
};

TEST_F(ListFixture, PauseRemoveAndUndo)
{
    EXPECT_FALSE(model->showsSearchField());
    EXPECT_EQ(model->emptyText(), QStringLiteral("Nog geen persoonlijke termen."));
    EXPECT_FALSE(model->canExport());
    store->upsert(entry("Jansen"));
    store->upsert(entry("Amac", {"emec"}));
    ASSERT_EQ(model->rowCount(), 2);
    const QModelIndex first = model->index(0);
    // "Amac" is in row 0 although "Jansen" was stored first, so rows do not follow the order of
    // arrival.
    EXPECT_EQ(first.data(PersonalDictionaryListModel::PreferredSpellingRole).toString(), QStringLiteral("Amac"));
    EXPECT_EQ(first.data(PersonalDictionaryListModel::ToggleTitleRole).toString(), QStringLiteral("Pauzeer"));

    // The id is kept as text because a QModelIndex is not meant to outlive changes to the model;
    // the check after the toggle asks for a new index for the same reason.
    const QString id = first.data(PersonalDictionaryListModel::EntryIdRole).toString();
    model->toggleEnabled(id);
    EXPECT_EQ(model->index(0).data(PersonalDictionaryListModel::ToggleTitleRole).toString(),
              QStringLiteral("Maak actief"));
    model->remove(id);
    EXPECT_EQ(model->rowCount(), 1);
    EXPECT_TRUE(model->canUndo());
    model->undo();
    EXPECT_EQ(model->rowCount(), 2);
    // A single undo leaves nothing more to undo, although a toggle came before the removal.
    EXPECT_FALSE(model->canUndo());

    model->setSearchText(QStringLiteral("xyz"));
    EXPECT_EQ(model->emptyText(), QStringLiteral("Geen termen gevonden."));
    // The search field stays although no row matches, otherwise the user could not clear the
    // search.
    EXPECT_TRUE(model->showsSearchField());
}

TEST_F(ListFixture, TheEditorHandsItsEntryToTheStore)
{
    model->addEntry();
    ASSERT_TRUE(model->editor());
    model->editor()->setMode(PersonalDictionaryEditorModel::Mode::correction);
    model->editor()->setSpokenFormsText(QStringLiteral("emec, emek"));
    // The blanks around the spelling and before "emek" are gone once stored, though the editor
    // itself hands forms over untrimmed.
    model->editor()->setPreferredSpelling(QStringLiteral(" Amac "));
    model->saveEditor();
    EXPECT_FALSE(model->editor());
    ASSERT_EQ(store->entries().size(), 1);
    EXPECT_EQ(store->entries()[0].preferredSpelling, QStringLiteral("Amac"));
    EXPECT_EQ(store->entries()[0].spokenForms, QStringList({"emec", "emek"}));

    model->editEntry(store->entries()[0].id.toString(QUuid::WithoutBraces));
    // At 81 characters the spelling is too long to be accepted, so the stored entry must keep
    // "Amac".
    model->editor()->setPreferredSpelling(QStringLiteral("x").repeated(81));
    model->saveEditor();
    EXPECT_FALSE(model->editor()) << "closes without a message";
    EXPECT_EQ(store->entries()[0].preferredSpelling, QStringLiteral("Amac"));
    EXPECT_EQ(model->errorMessage(), QString());
}

TEST_F(ListFixture, ImportReportsTheMergeAndRefusesWhatIsNoDictionaryFile)
{
    store->upsert(entry("Amac", {"emec"}));
    // "amac" meets the stored "Amac" despite its case and adds only the form "emek"; "Jansen" is
    // new; the two blank spellings are invalid. That gives the counts 1, 1 and 2, and two entries
    // in the store.
    const PersonalDictionaryEntries imported{entry("amac", {"emek"}), entry("Jansen"), entry("  "), entry("")};
    import(writeFile(QStringLiteral("import.json"), PersonalDictionaryTransferCodec::encode(imported)));
    EXPECT_EQ(model->transferMessage(), QStringLiteral("Geïmporteerd: 1 nieuwe term, 1 verstaan-alsvorm, 2 ongeldige "
                                                       "termen overgeslagen. Bestaande termen zijn behouden."));
    EXPECT_EQ(store->entries().size(), 2);

    const QString invalid = QStringLiteral("Dit is geen geldig Klarinto-woordenboekbestand.");
    const struct {
        const char *name;
        QString path;
    } refused[] = {
        {"a folder", dir.path()},
        {"a pipe",
         [&] {
             const QString path = dir.filePath(QStringLiteral("pipe"));
             // Opening a pipe for reading normally waits for a writer, and none comes here, so an
             // import that simply opened the path would hang.
             EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
             return path;
         }()},
        {"over the size cap", writeFile(QStringLiteral("big.json"), QByteArray(kMaximumImportFileBytes + 1, ' '))},
        {"missing", dir.filePath(QStringLiteral("absent.json"))},
    };
    for (const auto &file : refused) {
        model->beginTransfer();
        import(file.path);
        EXPECT_EQ(model->transferMessage(), invalid) << file.name;
    }
    QByteArray version2 = PersonalDictionaryTransferCodec::encode(imported);
    // Relies on the exact spacing the codec writes. If that changed, replace() would find nothing
    // and the file would be imported as version 1.
    version2.replace("\"version\" : 1", "\"version\" : 2");
    import(writeFile(QStringLiteral("v2.json"), version2));
    EXPECT_EQ(model->transferMessage(), QStringLiteral("Dit woordenboekbestand heeft een onbekende versie."));
    EXPECT_EQ(store->entries().size(), 2) << "a refused file changes nothing";
}

TEST_F(ListFixture, ExportWritesEveryEntryForTheOwnerOnly)
{
    // Brand and paused differ from the helper's defaults, so losing either on the way to the file
    // would show.
    store->upsert(entry("Amac", {"emec"}, PersonalDictionaryCategory::brand, false));
    const QString path = dir.filePath(QStringLiteral("Klarinto-woordenboek.json"));
    // One counter serves both exports, hence the wait for 1 and later for 2.
    test::SignalCounter finished(model.get(), &PersonalDictionaryListModel::transferFinished);
    model->exportFile(QUrl::fromLocalFile(path).toString());
    ASSERT_TRUE(test::processEventsUntil([&] { return finished.count == 1; }));
    EXPECT_EQ(model->transferMessage(), QStringLiteral("Woordenboek geëxporteerd. Bewaar dit bestand zorgvuldig."));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto decoded = PersonalDictionaryTransferCodec::decode(file.readAll());
    ASSERT_TRUE(std::holds_alternative<PersonalDictionaryEntries>(decoded));
    EXPECT_EQ(std::get<PersonalDictionaryEntries>(decoded), store->entries());
    // The mask keeps just the read bits of group and others, and neither may be set.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    // The parent folder does not exist, so the export fails; transferFinished must come all the
    // same, or the wait would not end.
    model->exportFile(dir.filePath(QStringLiteral("no/such/folder/x.json")));
    ASSERT_TRUE(test::processEventsUntil([&] { return finished.count == 2; }));
    EXPECT_EQ(model->transferMessage(), QStringLiteral("Exporteren is niet gelukt. Probeer het opnieuw."));
}

} // namespace
