// A Qt Widgets window for the delivery tests: a line edit, and a field that offers its text
// to Accessibility but no EditableText interface (as QML and Chromium fields do), so that
// only a paste can write it. Same line protocol on stdin as the GTK target. One more such field
// stands for an editor that takes no input yet: once told to load, text keeps coming into it, and
// a paste into it fetches the clipboard and drops what it got (gnome-text-editor while it loads a
// file).

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

class PasteOnlyField : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
};

class LoadingField : public PasteOnlyField
{
public:
    using PasteOnlyField::PasteOnlyField;
    void load()
    {
        auto *more = new QTimer(this);
        QObject::connect(more, &QTimer::timeout, this, [this] { setText(text() + QStringLiteral("regel ")); });
        more->start(100);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!event->matches(QKeySequence::Paste)) return PasteOnlyField::keyPressEvent(event);
        (void)QGuiApplication::clipboard()->text();
    }
};

// Text is readable, selection and caret are reported, nothing can be written.
class PasteOnlyAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit PasteOnlyAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::EditableText) {}
    QLineEdit *edit() const { return static_cast<QLineEdit *>(widget()); }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.focusable = true;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? edit()->text() : QAccessibleWidget::text(t);
    }
    void selection(int, int *start, int *end) const override
    {
        if (hidesSelection) {
            *start = *end = 0;
            return;
        }
        *start = edit()->selectionStart();
        *end = *start < 0 ? -1 : *start + int(edit()->selectedText().size());
        if (*start < 0) *start = *end = 0;
    }
    int selectionCount() const override { return !hidesSelection && edit()->hasSelectedText() ? 1 : 0; }
    // Shows no selection, as fields do whose toolkit does not report it: only a copy reads it.
    bool hidesSelection = false;
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return edit()->text().mid(start, end - start); }
    int characterCount() const override { return int(edit()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return 0; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *start, int *end) const override
    {
        *start = *end = 0;
        return {};
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (object && object->isWidgetType() &&
        (object->objectName() == QLatin1String("pasteonly") || object->objectName() == QLatin1String("loading")))
        return new PasteOnlyAccessible(static_cast<QWidget *>(object));
    if (object && object->isWidgetType() && object->objectName() == QLatin1String("copyonly")) {
        auto *made = new PasteOnlyAccessible(static_cast<QWidget *>(object));
        made->hidesSelection = true;
        return made;
    }
    (void)className;
    return nullptr;
}

void answer(const QJsonObject &o)
{
    const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // After the application object: the factory installed last is asked first.
    QAccessible::installFactory(factory);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Klarinto Qt target"));
    auto *layout = new QVBoxLayout(&window);
    auto *line = new QLineEdit;
    line->setObjectName(QStringLiteral("line"));
    auto *pasteOnly = new PasteOnlyField;
    pasteOnly->setObjectName(QStringLiteral("pasteonly"));
    auto *copyOnly = new PasteOnlyField;
    copyOnly->setObjectName(QStringLiteral("copyonly"));
    auto *loading = new LoadingField;
    loading->setObjectName(QStringLiteral("loading"));
    layout->addWidget(line);
    layout->addWidget(pasteOnly);
    layout->addWidget(copyOnly);
    layout->addWidget(loading);
    // The toolkit may have made the fields' accessible objects before they had their names.
    for (QWidget *field :
         {static_cast<QWidget *>(pasteOnly), static_cast<QWidget *>(copyOnly), static_cast<QWidget *>(loading)}) {
        if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(field);
            made && !dynamic_cast<PasteOnlyAccessible *>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
    window.resize(500, 200);
    window.show();
    QHash<QString, QLineEdit *> widgets{{QStringLiteral("line"), line},
                                        {QStringLiteral("pasteonly"), pasteOnly},
                                        {QStringLiteral("copyonly"), copyOnly},
                                        {QStringLiteral("loading"), loading}};

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString command = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const QStringList parts = command.split(QLatin1Char(' '));
            QLineEdit *w = parts.size() > 1 ? widgets.value(parts.at(1)) : nullptr;
            if (parts.value(0) == QLatin1String("clipboard-set")) {
                // The user's clipboard: text, HTML and a format of the program's own.
                auto *data = new QMimeData;
                data->setText(QStringLiteral("wachtwoord van de gebruiker"));
                data->setHtml(QStringLiteral("<b>vet</b>"));
                data->setData(QStringLiteral("application/x-klarinto-test"), "eigen formaat");
                QGuiApplication::clipboard()->setMimeData(data);
                answer({{QStringLiteral("ok"), true}});
            } else if (parts.value(0) == QLatin1String("freeze")) {
                // A program whose main thread is busy for a while: it answers nobody meanwhile,
                // not even a request for what it copied.
                answer({{QStringLiteral("ok"), true}});
                QThread::msleep(parts.value(1).toULong());
            } else if (parts.value(0) == QLatin1String("hide")) {
                // Out of the way of a window that is to get the focus; what it copied stays offered.
                window.hide();
                answer({{QStringLiteral("ok"), true}});
            } else if (parts.value(0) == QLatin1String("clipboard-get")) {
                // What a paste here would find: the text, the HTML and every format's name.
                const QMimeData *data = QGuiApplication::clipboard()->mimeData();
                answer({{QStringLiteral("text"), data ? data->text() : QString()},
                        {QStringLiteral("html"), data ? data->html() : QString()},
                        {QStringLiteral("formats"), QJsonArray::fromStringList(data ? data->formats() : QStringList())},
                        {QStringLiteral("custom"),
                         data ? QString::fromUtf8(data->data(QStringLiteral("application/x-klarinto-test")))
                              : QString()}});
            } else if (parts.value(0) == QLatin1String("active")) {
                // Whether the window system gave this window the keyboard focus.
                answer({{QStringLiteral("active"), window.isActiveWindow()}});
            } else if (parts.value(0) == QLatin1String("pid")) {
                answer({{QStringLiteral("pid"), qint64(getpid())}});
            } else if (!w) {
                answer({{QStringLiteral("error"), command}});
            } else if (parts.at(0) == QLatin1String("focus")) {
                window.activateWindow();
                window.raise();
                w->setFocus();
                answer({{QStringLiteral("ok"), true}});
            } else if (parts.at(0) == QLatin1String("load") && w == loading) {
                loading->load();
                answer({{QStringLiteral("ok"), true}});
            } else if (parts.at(0) == QLatin1String("paste")) {
                // As the user's Control-V would.
                w->paste();
                answer({{QStringLiteral("ok"), true}});
            } else if (parts.at(0) == QLatin1String("get")) {
                answer({{QStringLiteral("value"), w->text()}});
            } else if (parts.at(0) == QLatin1String("set")) {
                const QString json = command.section(QLatin1Char(' '), 2);
                w->setText(QJsonDocument::fromJson("[" + json.toUtf8() + "]").array().at(0).toString());
                answer({{QStringLiteral("ok"), true}});
            } else if (parts.at(0) == QLatin1String("select")) {
                // Positions in characters, as the GTK target takes them.
                const QString text = w->text();
                auto toUnits = [&](int characters) {
                    int i = 0;
                    for (int c = 0; c < characters && i < text.size(); ++c) i += text.at(i).isHighSurrogate() ? 2 : 1;
                    return i;
                };
                const int start = toUnits(parts.value(2).toInt());
                w->setSelection(start, toUnits(parts.value(3).toInt()) - start);
                // A selection the user makes takes the primary selection; one set in code does not.
                QGuiApplication::clipboard()->setText(w->selectedText(), QClipboard::Selection);
                answer({{QStringLiteral("ok"), true}});
            } else if (parts.at(0) == QLatin1String("caret")) {
                const QString text = w->text();
                int i = 0;
                for (int c = 0; c < parts.value(2).toInt() && i < text.size(); ++c)
                    i += text.at(i).isHighSurrogate() ? 2 : 1;
                w->setCursorPosition(i);
                answer({{QStringLiteral("ok"), true}});
            } else {
                answer({{QStringLiteral("error"), command}});
            }
        }
    });
    answer({{QStringLiteral("ready"), true}, {QStringLiteral("pid"), qint64(getpid())}});
    return app.exec();
}
