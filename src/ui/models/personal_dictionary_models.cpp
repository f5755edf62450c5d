/*
 * Drives a panel that lists, searches, edits, imports and exports a personal dictionary, all on
 * top of a store it observes but does not own. Store signals lead to a refresh, which filters the
 * store's entries into a private row copy and then announces derived values only if they differ
 * from the last snapshot. User actions go the other way: they call the store, and the rows follow
 * when it signals. The editor works on its own copy of an entry, so nothing reaches the store
 * until the list saves it. File reading and writing run on worker threads, while results are
 * applied back on the model.
 */
#include "ui/models/personal_dictionary_models.h"

#include "writing/text_kit.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileDevice>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace klarinto {

QString importSummary(const PersonalDictionaryImportCounts &counts)
{
    // Zero counts add no part, so two invalid entries and nothing else still give "2 ongeldige
    // termen overgeslagen" rather than the text for a dictionary that was already present.
    QStringList parts;
    // Zero would also take the plural ending, but each caller tests for at least one first.
    const auto plural = [](int count) { return count == 1 ? QString() : QStringLiteral("en"); };
    if (counts.newEntries >= 1)
        parts.append(QString::number(counts.newEntries) + QStringLiteral(" nieuwe term") + plural(counts.newEntries));
    if (counts.addedSpokenForms >= 1)
        parts.append(QString::number(counts.addedSpokenForms) + QStringLiteral(" verstaan-alsvorm") +
                     plural(counts.addedSpokenForms));
    if (counts.invalidEntries >= 1)
        parts.append(QString::number(counts.invalidEntries) + QStringLiteral(" ongeldige term") +
                     plural(counts.invalidEntries) + QStringLiteral(" overgeslagen"));
    if (parts.isEmpty()) return QStringLiteral("Alles uit dit woordenboek stond al lokaal.");
    return QStringLiteral("Geïmporteerd: ") + parts.join(QStringLiteral(", ")) +
           QStringLiteral(". Bestaande termen zijn behouden.");
}

QString entrySummary(const PersonalDictionaryEntry &entry)
{
    // The number of forms alone decides the wording: none means recognition, one is quoted in
    // full, and more are only counted to keep the line short.
    const qsizetype forms = entry.spokenForms.size();
    if (forms == 0) return QStringLiteral("Woord herkennen · ") + title(entry.category);
    if (forms == 1)
        return QStringLiteral("Vaste correctie · Als ‘") + entry.spokenForms.first() +
               QStringLiteral("’ verschijnt, schrijf ‘") + entry.preferredSpelling + QStringLiteral("’");
    return QStringLiteral("Vaste correctie · ") + QString::number(forms) + QStringLiteral(" vormen schrijven als ‘") +
           entry.preferredSpelling + QStringLiteral("’");
}

PersonalDictionaryEntries filteredEntries(const PersonalDictionaryEntries &entries, const QString &searchText)
{
    // Both sides go through lowerRoot, so the search text and the stored text are compared in the
    // same shape; leaving it out on either side would lose matches.
    const QString needle = text::lowerRoot(text::trimmed(searchText));
    // Needed for a search of only spaces, which trims to nothing.
    if (needle.isEmpty()) return entries;
    PersonalDictionaryEntries found;
    for (const PersonalDictionaryEntry &entry : entries) {
        bool matches = text::lowerRoot(entry.preferredSpelling).contains(needle);
        // Stops at the first hit, and skips the forms when the spelling has already matched, so an
        // entry is added at most once.
        for (qsizetype i = 0; !matches && i < entry.spokenForms.size(); ++i)
            matches = text::lowerRoot(entry.spokenForms[i]).contains(needle);
        if (matches) found.append(entry);
    }
    return found;
}

QSizeF personalDictionaryPanelSize(QSizeF area)
{
    // A tiling desktop may make the window smaller than the panel's least size: the panel then
    // keeps 8 points free on each side rather than run past the window's edges, and scrolls.
    const auto side = [](qreal available, qreal least, qreal most) {
        // The last bound wins over the least size. For a width of 800 this is min(752, 520, 784) =
        // 520; for 370 it is min(360, 520, 354) = 354, below the least of 360. An area under 16
        // points gives 0, never a negative size.
        return std::min({std::max(available - 48, least), most, std::max(available - 16, 0.0)});
    };
    return {side(area.width(), 360, 520), side(area.height(), 420, 620)};
}

// ---- PersonalDictionaryEditorModel ------------------------------------------------------------

PersonalDictionaryEditorModel::PersonalDictionaryEditorModel(const PersonalDictionaryEntry &entry, QObject *parent)
    : QObject(parent), m_entry(entry), m_spokenFormsText(entry.spokenForms.join(QStringLiteral(", "))),
      m_mode(entry.spokenForms.isEmpty() ? Mode::recognition : Mode::correction)
{}

void PersonalDictionaryEditorModel::setMode(Mode mode)
{
    // The setters return early on an equal value, so a two-way binding that writes back what it
    // has just read does not set off another round of signals.
    if (mode == m_mode) return;
    // Only what is shown changes: the forms text survives a visit to the other mode.
    m_mode = mode;
    Q_EMIT changed();
}

void PersonalDictionaryEditorModel::setModeIndex(int index)
{
    // Other numbers, such as the -1 a picker may report for no selection, are ignored; casting
    // them would leave a mode that matches neither enumerator.
    if (index == int(Mode::recognition) || index == int(Mode::correction)) setMode(Mode(index));
}

void PersonalDictionaryEditorModel::setPreferredSpelling(const QString &spelling)
{
    if (spelling == m_entry.preferredSpelling) return;
    // Kept exactly as typed, surrounding spaces included, so the text does not change under the
    // user's cursor. Trimming happens only in the test in canSave.
    m_entry.preferredSpelling = spelling;
    Q_EMIT changed();
}

void PersonalDictionaryEditorModel::setSpokenFormsText(const QString &text)
{
    if (text == m_spokenFormsText) return;
    m_spokenFormsText = text;
    Q_EMIT changed();
}

int PersonalDictionaryEditorModel::categoryIndex() const
{
    // The index is the position in kAllPersonalDictionaryCategories, the same array that
    // categoryTitles walks, so picker rows and categories stay in step. A category absent from the
    // array would give its size, one past the last row.
    const auto at =
        std::find(kAllPersonalDictionaryCategories.begin(), kAllPersonalDictionaryCategories.end(), m_entry.category);
    return int(at - kAllPersonalDictionaryCategories.begin());
}

void PersonalDictionaryEditorModel::setCategoryIndex(int index)
{
    // The range test comes first because the array access below is unchecked.
    if (index < 0 || index >= int(kAllPersonalDictionaryCategories.size()) || index == categoryIndex()) return;
    m_entry.category = kAllPersonalDictionaryCategories[size_t(index)];
    Q_EMIT changed();
}

void PersonalDictionaryEditorModel::setEnabled(bool enabled)
{
    if (enabled == m_entry.isEnabled) return;
    m_entry.isEnabled = enabled;
    Q_EMIT changed();
}

QString PersonalDictionaryEditorModel::title() const
{
    return m_entry.preferredSpelling.isEmpty() ? QStringLiteral("Nieuw woord of correctie")
                                               : QStringLiteral("Bewerk woordenboek");
}

QString PersonalDictionaryEditorModel::saveTitle() const
{
    return m_mode == Mode::correction ? QStringLiteral("Bewaar correctieregel") : QStringLiteral("Bewaar woord");
}

QString PersonalDictionaryEditorModel::enabledToggleTitle() const
{
    return m_mode == Mode::correction ? QStringLiteral("Correctieregel actief") : QStringLiteral("Woord actief");
}

bool PersonalDictionaryEditorModel::canSave() const
{
    return !text::trimmed(m_entry.preferredSpelling).isEmpty();
}

QStringList PersonalDictionaryEditorModel::modeTitles() const
{
    // The order must follow the Mode enumerators, since setModeIndex turns a row number straight
    // into a mode.
    return {QStringLiteral("Woord herkennen"), QStringLiteral("Vaste correctie")};
}

QStringList PersonalDictionaryEditorModel::categoryTitles() const
{
    QStringList titles;
    // The call below is qualified because the member title() would otherwise hide the free
    // function that takes a category.
    for (const PersonalDictionaryCategory category : kAllPersonalDictionaryCategories)
        titles.append(klarinto::title(category));
    return titles;
}

PersonalDictionaryEntry PersonalDictionaryEditorModel::editedEntry() const
{
    // Starts from the whole entry so that the id, category and enabled flag go along; the id ties
    // the result to the entry that was opened.
    PersonalDictionaryEntry entry = m_entry;
    // Cleared in both modes: saving in recognition mode drops forms the entry had before, even
    // though the editor still holds their text.
    entry.spokenForms.clear();
    if (m_mode == Mode::correction) {
        QString text = m_spokenFormsText;
        // Line feeds become commas so that one split handles both. "a, b\nc" gives "a", " b" and
        // "c", and an empty text gives a single empty form.
        text.replace(QLatin1Char('\n'), QLatin1Char(','));
        entry.spokenForms = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    }
    return entry;
}

// ---- PersonalDictionaryListModel --------------------------------------------------------------

const QString PersonalDictionaryListModel::importFailedMessage =
    QStringLiteral("Importeren is niet gelukt. Probeer het opnieuw.");
const QString PersonalDictionaryListModel::invalidImportMessage =
    QStringLiteral("Importeren is niet gelukt. Kies een geldig Klarinto-woordenboekbestand.");
const QString PersonalDictionaryListModel::exportSucceededMessage =
    QStringLiteral("Woordenboek geëxporteerd. Bewaar dit bestand zorgvuldig.");
const QString PersonalDictionaryListModel::exportFailedMessage =
    QStringLiteral("Exporteren is niet gelukt. Probeer het opnieuw.");

namespace {

QString localPath(const QString &pathOrUrl)
{
    const QUrl url(pathOrUrl);
    return url.isLocalFile() ? url.toLocalFile() : pathOrUrl;
}

PersonalDictionaryEntry newEntry()
{
    PersonalDictionaryEntry entry;
    // Each new entry gets its own id before the editor opens, so saving it cannot be mistaken for
    // a change to an existing term.
    entry.id = QUuid::createUuid();
    return entry;
}

// The export holds the user's terms: readable by the user only.
bool writeExport(const QString &path, const QByteArray &bytes)
{
    // The bytes go to a temporary file that replaces the target only on commit(), so a failed
    // export leaves an earlier file at that path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Set before the first byte is written, not after the commit, so the terms are not in the file
    // while it still has its initial permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as failure too; cancelling makes sure the partial temporary file never
    // replaces the target.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

PersonalDictionaryListModel::PersonalDictionaryListModel(QObject *parent) : QAbstractListModel(parent)
{
    // Takes the first snapshot, so that the first refresh announces only real differences from the
    // empty, storeless model.
    m_state = state();
}

PersonalDictionaryListModel::PersonalDictionaryListModel(PersonalDictionaryStore &store, QObject *parent)
    : PersonalDictionaryListModel(parent)
{
    setStore(&store);
}

void PersonalDictionaryListModel::setStore(PersonalDictionaryStore *store)
{
    if (store == m_store) return;
    // Drops every connection from the old store to this model; otherwise its changes would keep
    // triggering refreshes.
    if (m_store) disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (m_store) {
        connect(m_store, &PersonalDictionaryStore::entriesChanged, this, &PersonalDictionaryListModel::refresh);
        connect(m_store, &PersonalDictionaryStore::canUndoLastChangeChanged, this,
                &PersonalDictionaryListModel::refresh);
        connect(m_store, &PersonalDictionaryStore::errorMessageChanged, this, &PersonalDictionaryListModel::refresh);
        // QPointer is already null when destroyed is emitted, so this refresh sees no store and
        // empties the list.
        connect(m_store, &QObject::destroyed, this, &PersonalDictionaryListModel::refresh);
    }
    Q_EMIT storeChanged();
    refresh();
}

const PersonalDictionaryEntries &PersonalDictionaryListModel::entries() const
{
    // Gives callers a list to refer to when there is no store, since the method returns a
    // reference.
    static const PersonalDictionaryEntries none;
    return m_store ? m_store->entries() : none;
}

void PersonalDictionaryListModel::refresh()
{
    // m_state still holds what was last announced, because only publishState replaces it.
    const State before = m_state;
    rebuild();
    publishState(before);
}

PersonalDictionaryListModel::~PersonalDictionaryListModel() = default;

int PersonalDictionaryListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant PersonalDictionaryListModel::data(const QModelIndex &index, int role) const
{
    // Rows index m_shown, the filtered copy, not the store's list; the two differ during a search.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_shown.size()) return {};
    const PersonalDictionaryEntry &entry = m_shown[index.row()];
    switch (role) {
    case EntryIdRole:
        return entry.id.toString(QUuid::WithoutBraces);
    case PreferredSpellingRole:
        return entry.preferredSpelling;
    case SummaryRole:
        return entrySummary(entry);
    case IsEnabledRole:
        return entry.isEnabled;
    case ToggleTitleRole:
        return entry.isEnabled ? QStringLiteral("Pauzeer") : QStringLiteral("Maak actief");
    case OptionsLabelRole:
        return QStringLiteral("Opties voor ") + entry.preferredSpelling;
    default:
        return {};
    }
}

QHash<int, QByteArray> PersonalDictionaryListModel::roleNames() const
{
    return {{EntryIdRole, "entryId"},         {PreferredSpellingRole, "preferredSpelling"},
            {SummaryRole, "summary"},         {IsEnabledRole, "isEnabled"},
            {ToggleTitleRole, "toggleTitle"}, {OptionsLabelRole, "optionsLabel"}};
}

void PersonalDictionaryListModel::setSearchText(const QString &text)
{
    if (text == m_searchText) return;
    const State before = m_state;
    m_searchText = text;
    // Sent before the rows are rebuilt, so a handler of this signal still sees the previous
    // result.
    Q_EMIT searchTextChanged();
    // Must come before publishState, because emptyText depends on both the search text and the
    // rows shown.
    rebuild();
    publishState(before);
}

QString PersonalDictionaryListModel::emptyText() const
{
    if (!m_shown.isEmpty()) return {};
    // As typed: a search of spaces shows every entry, but an empty store still says "none yet".
    return m_searchText.isEmpty() ? QStringLiteral("Nog geen persoonlijke termen.")
                                  : QStringLiteral("Geen termen gevonden.");
}

void PersonalDictionaryListModel::rebuild()
{
    PersonalDictionaryEntries shown = filteredEntries(entries(), m_searchText);
    // Skipping an unchanged result avoids a model reset, which would make views throw away their
    // delegates. The store's undo and error signals also pass through here, often without touching
    // any row.
    if (shown == m_shown) return;
    beginResetModel();
    m_shown = std::move(shown);
    endResetModel();
}

PersonalDictionaryListModel::State PersonalDictionaryListModel::state() const
{
    // canExport has no field of its own: it tests the same condition as showsSearchField, so a
    // change in one covers both. Another property notified by stateChanged needs a field here, or
    // its changes go unannounced.
    return State{showsSearchField(), canUndo(), emptyText(), errorMessage()};
}

void PersonalDictionaryListModel::publishState(const State &before)
{
    // Stored before the signal, so a handler that causes another refresh compares with the new
    // values.
    m_state = state();
    if (m_state != before) Q_EMIT stateChanged();
}

void PersonalDictionaryListModel::reset()
{
    setSearchText(QString());
    setTransferMessage(QString());
    // Unsaved edits are discarded. Transfers under way are not stopped, and their result message
    // still appears when they finish.
    cancelEditor();
}

void PersonalDictionaryListModel::load()
{
    if (!m_store) return;
    // The lambda captures nothing and takes the store as a parameter, because parameters are kept
    // in the coroutine's frame while the closure itself is gone after this statement.
    [](QPointer<PersonalDictionaryStore> store) -> QCoro::Task<void> {
        if (store) co_await store->load();
    }(m_store);
}

void PersonalDictionaryListModel::toggleEnabled(const QString &entryId)
{
    const QUuid id = QUuid::fromString(entryId);
    // Finding an entry implies that a store is set, so m_store needs no test of its own. Returning
    // at once matters: the store may change the list being walked. An unknown id does nothing.
    for (const PersonalDictionaryEntry &entry : entries())
        if (entry.id == id) return m_store->setEnabled(!entry.isEnabled, id);
}

void PersonalDictionaryListModel::remove(const QString &entryId)
{
    if (m_store) m_store->deleteEntry(QUuid::fromString(entryId));
}

void PersonalDictionaryListModel::undo()
{
    if (m_store) m_store->undoLastChange();
}

void PersonalDictionaryListModel::dismissError()
{
    if (m_store) m_store->clearErrorMessage();
}

void PersonalDictionaryListModel::setEditor(std::unique_ptr<PersonalDictionaryEditorModel> editor)
{
    // The view may still hold the old editor until it has seen the change.
    if (m_editor) m_editor.release()->deleteLater();
    m_editor = std::move(editor);
    Q_EMIT editorChanged();
}

void PersonalDictionaryListModel::addEntry()
{
    setEditor(std::make_unique<PersonalDictionaryEditorModel>(newEntry()));
}

void PersonalDictionaryListModel::editEntry(const QString &entryId)
{
    const QUuid id = QUuid::fromString(entryId);
    for (const PersonalDictionaryEntry &entry : entries())
        if (entry.id == id) return setEditor(std::make_unique<PersonalDictionaryEditorModel>(entry));
}

void PersonalDictionaryListModel::saveEditor()
{
    if (!m_editor || !m_editor->canSave()) return;
    // Taken while the editor is still owned here. The editor closes before the store is called, so
    // refreshes caused by the save already find no editor.
    const PersonalDictionaryEntry entry = m_editor->editedEntry();
    setEditor(nullptr);
    // The store drops an entry it cannot keep (a spelling over 80 characters) without a message.
    if (m_store) m_store->upsert(entry);
}

void PersonalDictionaryListModel::cancelEditor()
{
    // The test avoids an editorChanged signal when nothing was open.
    if (m_editor) setEditor(nullptr);
}

void PersonalDictionaryListModel::setTransferMessage(const QString &message)
{
    if (message == m_transferMessage) return;
    m_transferMessage = message;
    Q_EMIT transferMessageChanged();
}

void PersonalDictionaryListModel::beginTransfer()
{
    setTransferMessage({});
}

void PersonalDictionaryListModel::finishTransfer()
{
    // A count rather than a flag, because transfers can overlap: with two running it goes from 2
    // to 1, and isTransferring stays true until the second one ends.
    --m_transfers;
    // This signal also announces isTransferring, so it is sent even if the message text is
    // unchanged. It must follow the decrement, or views would read the old busy state.
    Q_EMIT transferMessageChanged();
    Q_EMIT transferFinished();
}

void PersonalDictionaryListModel::importFile(const QString &pathOrUrl)
{
    ++m_transfers;
    Q_EMIT transferMessageChanged();
    // The QPointer is checked after the wait because the model can be destroyed while the file is
    // read. The result is applied after resuming here, not in the worker, as the model and store
    // belong to this thread.
    [](QPointer<PersonalDictionaryListModel> self, QString path) -> QCoro::Task<void> {
        QFuture<PersonalDictionaryImportResult> reading =
            QtConcurrent::run(&PersonalDictionaryTransferCodec::readFile, path);
        const PersonalDictionaryImportResult result = co_await reading;
        if (!self) co_return;
        self->finishImport(result);
    }(this, localPath(pathOrUrl));
}

void PersonalDictionaryListModel::finishImport(const PersonalDictionaryImportResult &result)
{
    // Three outcomes set a message: a transfer error, a missing store and a completed import. If
    // the store returns no counts, the message stays as it was. Every path ends in finishTransfer,
    // which balances the increment in importFile.
    if (const auto *error = std::get_if<PersonalDictionaryTransferError>(&result)) {
        const QString text = description(*error);
        setTransferMessage(text.isEmpty() ? invalidImportMessage : text);
    } else if (!m_store) {
        setTransferMessage(importFailedMessage);
    } else if (const std::optional<PersonalDictionaryImportCounts> counts =
                   m_store->importEntries(std::get<PersonalDictionaryEntries>(result))) {
        setTransferMessage(importSummary(*counts));
    }
    finishTransfer();
}

void PersonalDictionaryListModel::importFailed()
{
    // Sets only the message; the running count is raised in importFile and exportFile, so there is
    // nothing to lower here.
    setTransferMessage(importFailedMessage);
}

QUrl PersonalDictionaryListModel::suggestedExportFolder() const
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The location can be reported even though the folder does not exist, so its presence is
    // checked as well.
    return QUrl::fromLocalFile(!documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath());
}

QUrl PersonalDictionaryListModel::suggestedExportFile() const
{
    return QUrl::fromLocalFile(
        QDir(suggestedExportFolder().toLocalFile()).filePath(QStringLiteral("Klarinto-woordenboek.json")));
}

void PersonalDictionaryListModel::exportFile(const QString &pathOrUrl)
{
    ++m_transfers;
    Q_EMIT transferMessageChanged();
    // Encoded before the worker starts, from the store's full list rather than the filtered rows.
    // The worker gets finished bytes and never touches the store, and edits made during the write
    // do not enter the file.
    const QByteArray bytes = PersonalDictionaryTransferCodec::encode(entries());
    [](QPointer<PersonalDictionaryListModel> self, QString path, QByteArray bytes) -> QCoro::Task<void> {
        QFuture<bool> writing = QtConcurrent::run(&writeExport, path, bytes);
        const bool written = co_await writing;
        if (!self) co_return;
        self->setTransferMessage(written ? exportSucceededMessage : exportFailedMessage);
        self->finishTransfer();
    }(this, localPath(pathOrUrl), bytes);
}

void PersonalDictionaryListModel::exportFailed()
{
    setTransferMessage(exportFailedMessage);
}

} // namespace klarinto
