#pragma once

#include "writing/personal_dictionary.h"
#include "writing/personal_dictionary_repository.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace klarinto {

struct PersonalDictionaryImportCounts {
    int newEntries = 0;
    int addedSpokenForms = 0;
    int invalidEntries = 0;
    friend bool operator==(const PersonalDictionaryImportCounts &, const PersonalDictionaryImportCounts &) = default;
};

// The user's personal dictionary for the whole program, on the main thread. Every change keeps
// one level of undo and is saved through the repository, in the order of the changes.
//
// The file is read once per run. Changes made before that read has finished wait for it and are
// then applied in order, so the file's contents are neither lost nor overwritten by them; such a
// change also starts the read when nobody has yet.
class PersonalDictionaryStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(klarinto::PersonalDictionaryEntries entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged) // empty: none
    Q_PROPERTY(bool canUndoLastChange READ canUndoLastChange NOTIFY canUndoLastChangeChanged)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY isLoadedChanged)

public:
    static QString loadFailedMessage();   // "Het persoonlijke woordenboek kon niet worden geladen."
    static QString saveFailedMessage();   // "Het persoonlijke woordenboek kon niet worden bewaard."
    static QString stillLoadingMessage(); // an import asked for before the file was read

    explicit PersonalDictionaryStore(std::shared_ptr<PersonalDictionaryRepository> repository,
                                     QObject *parent = nullptr);

    const PersonalDictionaryEntries &entries() const { return m_entries; }
    const QString &errorMessage() const { return m_errorMessage; }
    bool canUndoLastChange() const { return m_undoEntries.has_value(); }
    bool isLoaded() const { return m_isLoaded; }
    qint64 revision() const { return m_revision; }
    bool hasStartedLoading() const { return m_hasStartedLoading; }
    PersonalDictionaryRepository &repository() const { return *m_repository; }

    // Reads the file the first time; later calls return at once.
    QCoro::Task<> load();
    void clearErrorMessage();

    void setEnabled(bool enabled, const QUuid &id);
    void deleteEntry(const QUuid &id);
    void upsert(const PersonalDictionaryEntry &entry);
    // Nothing (and the still-loading message) while the file has not been read yet.
    std::optional<PersonalDictionaryImportCounts> importEntries(const PersonalDictionaryEntries &imported);
    void undoLastChange();
    // False when either form is blank or the learned entry could not be stored (a spelling over
    // 80 or a heard form over 120 characters); true otherwise, also when nothing changed.
    bool learnCorrection(const QString &heard, const QString &preferred, PersonalDictionaryCategory category);

Q_SIGNALS:
    void entriesChanged();
    void errorMessageChanged();
    void canUndoLastChangeChanged();
    void isLoadedChanged();

private:
    // Runs change now, or after the first load when it has not finished.
    void whenLoaded(std::function<void()> change);
    void commit(PersonalDictionaryEntries newEntries);
    void startSave();
    void setEntries(PersonalDictionaryEntries entries);
    void setErrorMessage(const QString &message);
    void setUndoEntries(std::optional<PersonalDictionaryEntries> entries);
    void finishLoading();

    static QCoro::Task<> saveSnapshot(QPointer<PersonalDictionaryStore> store,
                                      std::shared_ptr<PersonalDictionaryRepository> repository,
                                      PersonalDictionaryEntries entries, qint64 revision);
    void applyLearnedCorrection(const QString &heard, const QString &spelling, PersonalDictionaryCategory category);

    std::shared_ptr<PersonalDictionaryRepository> m_repository;
    PersonalDictionaryEntries m_entries;
    QString m_errorMessage;
    bool m_isLoaded = false;
    qint64 m_revision = 0;
    bool m_hasStartedLoading = false;
    std::optional<PersonalDictionaryEntries> m_undoEntries;
    std::vector<std::function<void()>> m_waitingChanges;
};

} // namespace klarinto
