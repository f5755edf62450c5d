/*
 * Holds the dictionary list on the main thread, announces its changes by signal and has the
 * repository write a snapshot after each change. Edits pass through whenLoaded, which holds them
 * back until loading has ended, and then mostly through commit, which records the undo list,
 * publishes the new list, raises the revision and starts a save. An undo does those steps itself,
 * and an import is refused rather than queued while loading runs. The load and save coroutines can
 * outlive the store, so they share ownership of the repository and reach the store through a
 * QPointer once they resume.
 */
#include "writing/personal_dictionary_store.h"

#include "writing/personal_dictionary_file_format.h"

#include "foundation/main_thread.h"

#include <algorithm>

namespace klarinto {

QString PersonalDictionaryStore::loadFailedMessage()
{
    return QStringLiteral("Het persoonlijke woordenboek kon niet worden geladen.");
}

QString PersonalDictionaryStore::saveFailedMessage()
{
    return QStringLiteral("Het persoonlijke woordenboek kon niet worden bewaard.");
}

QString PersonalDictionaryStore::stillLoadingMessage()
{
    return QStringLiteral("Het persoonlijke woordenboek wordt nog geladen. Probeer het zo opnieuw.");
}

PersonalDictionaryStore::PersonalDictionaryStore(std::shared_ptr<PersonalDictionaryRepository> repository,
                                                 QObject *parent)
    : QObject(parent), m_repository(std::move(repository))
{}

// ---- Published state ---------------------------------------------------------------------------

void PersonalDictionaryStore::setEntries(PersonalDictionaryEntries entries)
{
    // An equal list is not announced, so setting the same entries again causes no signal.
    if (entries == m_entries) return;
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

void PersonalDictionaryStore::setErrorMessage(const QString &message)
{
    if (message == m_errorMessage) return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

void PersonalDictionaryStore::clearErrorMessage()
{
    assertMainThread();
    setErrorMessage(QString());
}

void PersonalDictionaryStore::setUndoEntries(std::optional<PersonalDictionaryEntries> entries)
{
    // Must be asked before the list is replaced: the signal is sent only when the answer differs
    // afterwards.
    const bool could = canUndoLastChange();
    m_undoEntries = std::move(entries);
    if (could != canUndoLastChange()) Q_EMIT canUndoLastChangeChanged();
}

// ---- Loading -----------------------------------------------------------------------------------

QCoro::Task<> PersonalDictionaryStore::load()
{
    assertMainThread();
    if (m_hasStartedLoading) co_return;
    // Set before the first suspension, so a second call made during loading returns at once. It is
    // not reset, so a failed load is not tried again by this store.
    m_hasStartedLoading = true;
    QPointer<PersonalDictionaryStore> self(this);
    const std::shared_ptr<PersonalDictionaryRepository> repository = m_repository;
    // Starts out as a failure, so an executor that stops before answering is handled like a failed
    // load.
    PersonalDictionaryLoadResult result =
        PersonalDictionaryRepositoryFailure{PersonalDictionaryRepositoryError::fileFailure, std::nullopt};
    try {
        QCoro::Task<PersonalDictionaryLoadResult> loading = repository->load();
        result = co_await std::move(loading);
    } catch (const SerialExecutorStopped &) {
    }
    // The store may have been destroyed during the wait; no member may be touched before this
    // check.
    if (!self) co_return;

    if (auto *loaded = std::get_if<PersonalDictionaryEntries>(&result)) {
        PersonalDictionaryEntries clean = sanitizedEntries(*loaded);
        const bool cleaned = clean != *loaded;
        setEntries(std::move(clean));
        setErrorMessage(QString());
        setUndoEntries(std::nullopt);
        // A file with blank, over-long or duplicate data is rewritten clean at once.
        if (cleaned) {
            // The cleaned list needs a revision of its own, because the repository skips a
            // snapshot whose revision is lower than the last one saved.
            ++m_revision;
            startSave();
        }
    } else {
        setErrorMessage(loadFailedMessage());
    }
    // Loading counts as finished after a failure too, so waiting changes still run, on the list as
    // it stands. The repository moves a file it could not use aside before the next save writes.
    finishLoading();
}

void PersonalDictionaryStore::finishLoading()
{
    // Must be set before the waiting changes run, or a whenLoaded call made from one of them would
    // queue its change with nothing left to run it.
    m_isLoaded = true;
    Q_EMIT isLoadedChanged();
    std::vector<std::function<void()>> waiting;
    // Swapping empties the member first, so the loop does not walk a vector that a change could
    // alter.
    waiting.swap(m_waitingChanges);
    for (const auto &change : waiting) change();
}

void PersonalDictionaryStore::whenLoaded(std::function<void()> change)
{
    if (m_isLoaded) {
        change();
        return;
    }
    // Queued before load is called, so the change is already waiting whenever finishLoading runs.
    // The queue belongs to the store, so changes that capture this are discarded with it.
    m_waitingChanges.push_back(std::move(change));
    if (!m_hasStartedLoading) load();
}

// ---- Changes -----------------------------------------------------------------------------------

void PersonalDictionaryStore::commit(PersonalDictionaryEntries newEntries)
{
    // A change without effect, such as deleting an unknown identifier, stops here and leaves the
    // undo list and the file alone.
    if (newEntries == m_entries) return;
    // Has to come before setEntries, which replaces the list being kept. There is one undo step;
    // each commit overwrites the previous one.
    setUndoEntries(m_entries);
    setEntries(std::move(newEntries));
    ++m_revision;
    startSave();
}

void PersonalDictionaryStore::startSave()
{
    // Started at once, so the saves reach the repository in the order of the changes.
    saveSnapshot(QPointer<PersonalDictionaryStore>(this), m_repository, m_entries, m_revision);
}

// Takes everything by value, so the coroutine owns its snapshot and a share of the repository, and
// a save under way does not depend on the store still existing.
QCoro::Task<> PersonalDictionaryStore::saveSnapshot(QPointer<PersonalDictionaryStore> store,
                                                    std::shared_ptr<PersonalDictionaryRepository> repository,
                                                    PersonalDictionaryEntries entries, qint64 revision)
{
    PersonalDictionarySaveResult failure =
        PersonalDictionaryRepositoryFailure{PersonalDictionaryRepositoryError::fileFailure, std::nullopt};
    try {
        QCoro::Task<PersonalDictionarySaveResult> saving = repository->save(std::move(entries), revision);
        failure = co_await std::move(saving);
    } catch (const SerialExecutorStopped &) {
    }
    // An empty result means saved, or skipped because a newer snapshot was already written.
    // Success leaves an earlier message in place.
    if (failure && store) store->setErrorMessage(saveFailedMessage());
}

void PersonalDictionaryStore::setEnabled(bool enabled, const QUuid &id)
{
    assertMainThread();
    whenLoaded([this, enabled, id] {
        // Works on a copy, because commit compares the new list with m_entries to see whether
        // anything changed.
        PersonalDictionaryEntries list = m_entries;
        auto it = std::find_if(list.begin(), list.end(), [&](const auto &e) { return e.id == id; });
        if (it == list.end() || it->isEnabled == enabled) return;
        it->isEnabled = enabled;
        commit(std::move(list));
    });
}

void PersonalDictionaryStore::deleteEntry(const QUuid &id)
{
    assertMainThread();
    whenLoaded([this, id] {
        PersonalDictionaryEntries list = m_entries;
        list.removeIf([&](const auto &e) { return e.id == id; });
        commit(std::move(list));
    });
}

void PersonalDictionaryStore::upsert(const PersonalDictionaryEntry &entry)
{
    assertMainThread();
    // Sanitised before queueing, so an entry with a blank or over-long spelling is dropped without
    // starting a load.
    const auto clean = entry.sanitized();
    if (!clean) return;
    whenLoaded([this, clean = *clean] {
        PersonalDictionaryEntries list = m_entries;
        auto it = std::find_if(list.begin(), list.end(), [&](const auto &e) { return e.id == clean.id; });
        if (it != list.end())
            *it = clean;
        else
            list.append(clean);
        sortIntoDictionaryOrder(list);
        commit(std::move(list));
    });
}

std::optional<PersonalDictionaryImportCounts> PersonalDictionaryStore::importEntries(
    const PersonalDictionaryEntries &imported)
{
    assertMainThread();
    // The refused attempt still starts the load, so that trying again can succeed.
    if (!m_hasStartedLoading) load();
    if (!m_isLoaded) {
        // The counts depend on the list the file holds; the user tries again in a moment.
        setErrorMessage(stillLoadingMessage());
        return std::nullopt;
    }
    PersonalDictionaryMergeResult merged = mergeImportedEntries(m_entries, imported);
    // An import that adds nothing is not committed, even if merging sorted the list differently,
    // so it costs no undo step and no save.
    if (merged.newEntries > 0 || merged.addedSpokenForms > 0) commit(std::move(merged.entries));
    return PersonalDictionaryImportCounts{merged.newEntries, merged.addedSpokenForms, merged.invalidEntries};
}

void PersonalDictionaryStore::undoLastChange()
{
    assertMainThread();
    whenLoaded([this] {
        if (!m_undoEntries) return;
        PersonalDictionaryEntries restored = std::move(*m_undoEntries);
        setUndoEntries(std::nullopt);
        // Bypasses commit, which would store the undone state as the next undo step and turn a
        // second undo into a redo.
        setEntries(std::move(restored));
        // The restored list gets a new, higher revision rather than its old one: a change saved as
        // 5 is undone by saving 6, since the repository would skip a 4.
        ++m_revision;
        startSave();
    });
}

// True means the correction was accepted, not that the list has changed: it may still be waiting
// for the load, or the form may already be known.
bool PersonalDictionaryStore::learnCorrection(const QString &heard, const QString &preferred,
                                              PersonalDictionaryCategory category)
{
    assertMainThread();
    const QString heardForm = text::trimmed(heard);
    const QString spelling = text::trimmed(preferred);
    if (heardForm.isEmpty() || spelling.isEmpty()) return false;
    // What the next load's sanitising would drop is refused now, not lost silently later.
    if (text::characterCount(spelling) > kMaximumPreferredSpellingLength ||
        text::characterCount(heardForm) > kMaximumSpokenFormLength || text::folded(heardForm).isEmpty())
        return false;
    whenLoaded([this, heardForm, spelling, category] { applyLearnedCorrection(heardForm, spelling, category); });
    return true;
}

void PersonalDictionaryStore::applyLearnedCorrection(const QString &heardForm, const QString &spelling,
                                                     PersonalDictionaryCategory category)
{
    PersonalDictionaryEntries list = m_entries;
    const QString foldedSpelling = text::folded(spelling);
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const auto &e) { return text::folded(e.preferredSpelling) == foldedSpelling; });
    if (it != list.end()) {
        const QString foldedHeard = text::folded(heardForm);
        const bool known = std::any_of(it->spokenForms.begin(), it->spokenForms.end(),
                                       [&](const QString &form) { return text::folded(form) == foldedHeard; });
        // A known form, or a thirteenth one, is not added, yet the entry is still enabled and
        // takes the new category and origin. Its existing spelling stays, even if the given one is
        // written differently but folds the same.
        if (!known && it->spokenForms.size() < kMaximumSpokenFormsPerEntry) it->spokenForms.append(heardForm);
        it->isEnabled = true;
        it->category = category;
        it->origin = PersonalDictionaryOrigin::confirmedSuggestion;
        if (auto clean = it->sanitized()) *it = std::move(*clean);
    } else {
        list.append({QUuid::createUuid(),
                     spelling,
                     {heardForm},
                     category,
                     true,
                     PersonalDictionaryOrigin::confirmedSuggestion});
    }
    sortIntoDictionaryOrder(list);
    commit(std::move(list));
}

} // namespace klarinto
