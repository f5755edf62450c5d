#pragma once

#include "writing/personal_dictionary.h"
#include "writing/personal_dictionary_file_format.h"
#include "writing/personal_dictionary_store.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace klarinto {

// "Geïmporteerd: 3 nieuwe termen, 1 verstaan-alsvorm. Bestaande termen zijn behouden." or, when
// nothing was new, "Alles uit dit woordenboek stond al lokaal.".
QString importSummary(const PersonalDictionaryImportCounts &counts);
// One line under an entry: a word to recognise with its category, or a fixed correction.
QString entrySummary(const PersonalDictionaryEntry &entry);
// The entries whose spelling or one of whose spoken forms contains the trimmed search text,
// ignoring case (accents count); all entries for a blank search. In store order.
PersonalDictionaryEntries filteredEntries(const PersonalDictionaryEntries &entries, const QString &searchText);

// The sheet that adds a term or changes one, in one of two modes.
class PersonalDictionaryEditorModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY changed)
    // The mode as the index of its title in modeTitles, for the segmented picker.
    Q_PROPERTY(int modeIndex READ modeIndex WRITE setModeIndex NOTIFY changed)
    Q_PROPERTY(bool isCorrection READ isCorrection NOTIFY changed)
    Q_PROPERTY(QString preferredSpelling READ preferredSpelling WRITE setPreferredSpelling NOTIFY changed)
    Q_PROPERTY(QString spokenFormsText READ spokenFormsText WRITE setSpokenFormsText NOTIFY changed)
    Q_PROPERTY(int categoryIndex READ categoryIndex WRITE setCategoryIndex NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
    Q_PROPERTY(QString enabledToggleTitle READ enabledToggleTitle NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QStringList modeTitles READ modeTitles CONSTANT)
    Q_PROPERTY(QStringList categoryTitles READ categoryTitles CONSTANT)

public:
    enum class Mode { recognition, correction };
    Q_ENUM(Mode)

    // Starts from the entry: its forms joined with ", ", correction mode when it has any.
    explicit PersonalDictionaryEditorModel(const PersonalDictionaryEntry &entry, QObject *parent = nullptr);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    int modeIndex() const { return int(m_mode); }
    void setModeIndex(int index);
    bool isCorrection() const { return m_mode == Mode::correction; }
    const QString &preferredSpelling() const { return m_entry.preferredSpelling; }
    void setPreferredSpelling(const QString &spelling);
    const QString &spokenFormsText() const { return m_spokenFormsText; }
    void setSpokenFormsText(const QString &text);
    int categoryIndex() const;
    void setCategoryIndex(int index);
    bool isEnabled() const { return m_entry.isEnabled; }
    void setEnabled(bool enabled);

    QString title() const;
    QString saveTitle() const;
    QString enabledToggleTitle() const;
    // A spelling that is not blank; the forms play no part.
    bool canSave() const;
    QStringList modeTitles() const;
    QStringList categoryTitles() const;

    // The entry as handed over on saving: in correction mode the forms text cut at every comma and
    // line feed, untrimmed and blanks included (the store cleans them); none in recognition mode.
    PersonalDictionaryEntry editedEntry() const;

Q_SIGNALS:
    void changed();

private:
    PersonalDictionaryEntry m_entry;
    QString m_spokenFormsText;
    Mode m_mode;
};

// The panel's size over an area of the host window: 24 points free on each side, at least 360 × 420,
// at most 520 × 620, and never closer than 8 points to the area's edges (in a window tiled smaller
// than the least size).
QSizeF personalDictionaryPanelSize(QSizeF area);

// The overlay's layout decisions, for the view (a singleton of the views' module).
class PersonalDictionaryOverlayLayout final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QSizeF panelSize(qreal areaWidth, qreal areaHeight) const
    {
        return personalDictionaryPanelSize({areaWidth, areaHeight});
    }
};

// The personal-dictionary panel's list: search, pause, removal, one-level undo, the editor, import
// and export. The store validates, sorts, keeps the undo snapshot and saves. The panel makes one
// for each showing, so every showing starts with no search, no editor and no message.
class PersonalDictionaryListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(klarinto::PersonalDictionaryStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool showsSearchField READ showsSearchField NOTIFY stateChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY stateChanged)
    Q_PROPERTY(bool canExport READ canExport NOTIFY stateChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(QString transferMessage READ transferMessage NOTIFY transferMessageChanged)
    Q_PROPERTY(bool isTransferring READ isTransferring NOTIFY transferMessageChanged)
    Q_PROPERTY(klarinto::PersonalDictionaryEditorModel *editor READ editor NOTIFY editorChanged)

public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        PreferredSpellingRole,
        SummaryRole,
        IsEnabledRole,
        ToggleTitleRole,
        OptionsLabelRole,
    };

    static const QString importFailedMessage;  // the file dialog failed
    static const QString invalidImportMessage; // an error without a text of its own
    static const QString exportSucceededMessage;
    static const QString exportFailedMessage;

    // Without a store the list is empty and every action does nothing.
    explicit PersonalDictionaryListModel(QObject *parent = nullptr);
    explicit PersonalDictionaryListModel(PersonalDictionaryStore &store, QObject *parent = nullptr);
    ~PersonalDictionaryListModel() override;

    PersonalDictionaryStore *store() const { return m_store; }
    void setStore(PersonalDictionaryStore *store);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool showsSearchField() const { return !entries().isEmpty(); }
    // Shown in place of the list while it is empty.
    QString emptyText() const;
    bool canExport() const { return !entries().isEmpty(); }
    bool canUndo() const { return m_store && m_store->canUndoLastChange(); }
    QString errorMessage() const { return m_store ? m_store->errorMessage() : QString(); }
    const QString &transferMessage() const { return m_transferMessage; }
    bool isTransferring() const { return m_transfers > 0; }
    PersonalDictionaryEditorModel *editor() const { return m_editor.get(); }
    const PersonalDictionaryEntries &shownEntries() const { return m_shown; }

    // The panel opens afresh: no search, no editor, no message.
    Q_INVOKABLE void reset();
    // Asks the store to read its file (once per run).
    Q_INVOKABLE void load();
    Q_INVOKABLE void toggleEnabled(const QString &entryId);
    // Not confirmed: the undo row is the way back.
    Q_INVOKABLE void remove(const QString &entryId);
    Q_INVOKABLE void undo();
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void addEntry();
    Q_INVOKABLE void editEntry(const QString &entryId);
    // Hands the editor's entry to the store and closes the editor.
    Q_INVOKABLE void saveEditor();
    Q_INVOKABLE void cancelEditor();
    // Before the file dialogs open: the previous result goes.
    Q_INVOKABLE void beginTransfer();
    // The chosen file (a local path or file URL); reads it off the main thread. Only regular files
    // up to the codec's size cap are read.
    Q_INVOKABLE void importFile(const QString &pathOrUrl);
    Q_INVOKABLE void importFailed();
    // What the save dialog proposes: "Klarinto-woordenboek.json" in the documents folder (the home
    // folder when there is none).
    Q_INVOKABLE QUrl suggestedExportFile() const;
    Q_INVOKABLE QUrl suggestedExportFolder() const;
    // Writes every entry, paused ones included, to the chosen file.
    Q_INVOKABLE void exportFile(const QString &pathOrUrl);
    Q_INVOKABLE void exportFailed();

Q_SIGNALS:
    void storeChanged();
    void searchTextChanged();
    void stateChanged();
    void transferMessageChanged();
    void editorChanged();
    // An import or export has finished (for tests and the views' busy state).
    void transferFinished();

private:
    const PersonalDictionaryEntries &entries() const;
    void refresh();
    void rebuild();
    void setTransferMessage(const QString &message);
    void setEditor(std::unique_ptr<PersonalDictionaryEditorModel> editor);
    void finishImport(const PersonalDictionaryImportResult &result);
    void finishTransfer();
    struct State {
        bool showsSearchField, canUndo;
        QString emptyText, errorMessage;
        friend bool operator==(const State &, const State &) = default;
    };
    State state() const;
    void publishState(const State &before);

    QPointer<PersonalDictionaryStore> m_store;
    QString m_searchText;
    PersonalDictionaryEntries m_shown;
    QString m_transferMessage;
    int m_transfers = 0;
    std::unique_ptr<PersonalDictionaryEditorModel> m_editor;
    State m_state;
};

} // namespace klarinto
