// klarinto-text: the safe text of a raw transcript, as a dictation would produce it.
//
//   echo "eh ik wil morgen vrijnemen" | klarinto-text --style light [--dictionary FILE]
//
// Reads the raw transcript on standard input (one trailing line break is dropped), prints the
// safe text followed by a line break. FILE is a personal-dictionary file; its entries are
// sanitised as the program does when it loads the dictionary.

#include "writing/personal_dictionary_file_format.h"
#include "writing/safe_writing_pipeline.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

using namespace klarinto;

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "klarinto-text: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints the safe text of the raw transcript on standard input."));
    parser.addHelpOption();
    const QCommandLineOption styleOption(QStringLiteral("style"),
                                         QStringLiteral("exact, light, polished or readyToWrite."),
                                         QStringLiteral("style"), QStringLiteral("polished"));
    const QCommandLineOption dictionaryOption(QStringLiteral("dictionary"),
                                              QStringLiteral("A personal-dictionary file."), QStringLiteral("file"));
    parser.addOption(styleOption);
    parser.addOption(dictionaryOption);
    parser.process(app);

    const auto style = writingStyleLevelFromRawValue(parser.value(styleOption));
    if (!style) return fail(QStringLiteral("unknown style \"%1\"").arg(parser.value(styleOption)));

    PersonalDictionaryEntries entries;
    if (parser.isSet(dictionaryOption)) {
        QFile file(parser.value(dictionaryOption));
        if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot read %1").arg(file.fileName()));
        const auto envelope = decodePersonalDictionaryEnvelope(file.readAll());
        if (!envelope) return fail(QStringLiteral("%1 is not a personal-dictionary file").arg(file.fileName()));
        if (envelope->version != kPersonalDictionaryFileVersion)
            return fail(QStringLiteral("%1 has an unknown version").arg(file.fileName()));
        entries = sanitizedEntries(envelope->entries);
    }

    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (!input.empty() && input.back() == '\n') input.pop_back();
    const QString raw = QString::fromUtf8(input.data(), qsizetype(input.size()));
    const QByteArray output = SafeWritingPipeline::safeText(raw, *style, entries).toUtf8();
    std::fwrite(output.constData(), 1, size_t(output.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}
