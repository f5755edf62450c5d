/*
 * Exercises the personal dictionary from end to end: replacing spoken forms in a text, sanitising
 * and ordering entries, writing and reading the JSON file, and merging an imported list. Most
 * tests build their entries through the entry() helper, which draws a fresh random identifier on
 * each call, so a fixed identifier appears only where the expected bytes depend on it. The codec
 * tests feed the output of encode into decode and tell success from failure by which alternative
 * the returned variant holds. No test depends on data or order of another one.
 */
#include "writing/personal_dictionary.h"
#include "writing/personal_dictionary_file_format.h"

#include "rule_rows.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace klarinto;

namespace {

// Two calls with the same arguments still give entries with different identifiers, so a test that
// compares identifiers must keep the object it built.
PersonalDictionaryEntry entry(const QString &spelling, QStringList forms,
                              PersonalDictionaryCategory category = PersonalDictionaryCategory::term,
                              bool enabled = true)
{
    return {QUuid::createUuid(), spelling, std::move(forms), category, enabled, PersonalDictionaryOrigin::manual};
}

// The count n is in UTF-16 code units. That equals the number of characters for the plain letters
// used here, but a character outside the basic plane does not fit in one QChar and has to be
// repeated as a string.
QString repeated(QChar c, int n)
{
    return QString(n, c);
}

QStringList spellings(const PersonalDictionaryEntries &entries)
{
    QStringList result;
    for (const auto &e : entries) result.append(e.preferredSpelling);
    return result;
}

} // namespace

TEST(PersonalDictionaryProcessor, ReplacesSpokenFormsAsWholeWords)
{
    // The forms are chosen to get in each other's way. "kwarta plan" is listed before "kwarta plan
    // pro", so a matcher that took the first hit instead of the longest would leave a loose "pro"
    // behind. "co" is the start of "cola", which must not match because only whole words count.
    // The disabled entry must leave "never" alone.
    const PersonalDictionaryEntries entries{
        entry(QStringLiteral("Velotrix"), {QStringLiteral("velo trix")}),
        entry(QStringLiteral("KwartaPlan"), {QStringLiteral("kwarta plan")}),
        entry(QStringLiteral("KwartaPlan Pro"), {QStringLiteral("kwarta plan pro")}),
        entry(QStringLiteral("eBoek"), {QStringLiteral("eboek")}),
        entry(QStringLiteral("Coca"), {QStringLiteral("co")}),
        entry(QStringLiteral("Nooit"), {QStringLiteral("never")}, PersonalDictionaryCategory::term, false),
        // The inserted spelling of the first entry is a spoken form here; it is not matched again.
        entry(QStringLiteral("Fout"), {QStringLiteral("Velotrix")}),
    };
    const auto apply = [&](const QString &text) { return PersonalDictionaryProcessor::applyEntries(text, entries); };
    // Matching ignores letter case and accents, whether the accent is part of the letter or a
    // separate combining mark. The words of a form may be separated by more than one space or by
    // punctuation: in "kwarta, plan!" the comma lies between matched words and disappears with
    // them, while the "!" comes after the last word and stays.
    expectRows(apply,
               {
                   {QStringLiteral("we testen velo trix lokaal"), QStringLiteral("we testen Velotrix lokaal")},
                   {QStringLiteral("VELO TRIX en v\u00E9lo trix"), QStringLiteral("Velotrix en Velotrix")},
                   {QStringLiteral("ve\u0301lo trix"), QStringLiteral("Velotrix")},
                   {QStringLiteral("een cola"), QStringLiteral("een cola")},
                   {QStringLiteral("kwarta, plan!"), QStringLiteral("KwartaPlan!")},
                   {QStringLiteral("Eboek werkt"), QStringLiteral("eBoek werkt")},
                   {QStringLiteral("kwarta plan pro"), QStringLiteral("KwartaPlan Pro")},
                   // The longer form breaks off after two words: the shorter one still matches.
                   {QStringLiteral("kwarta plan prut"), QStringLiteral("KwartaPlan prut")},
                   {QStringLiteral("never"), QStringLiteral("never")},
                   {QStringLiteral("?!"), QStringLiteral("?!")},
                   {QString(), QString()},
                   {QStringLiteral("\U0001F600 velo  trix\U0001F600"), QStringLiteral("\U0001F600 Velotrix\U0001F600")},
               });

    // The earlier of two entries with the same form wins.
    const PersonalDictionaryEntries twins{entry(QStringLiteral("Eerste"), {QStringLiteral("dubbel")}),
                                          entry(QStringLiteral("Tweede"), {QStringLiteral("dubbel")})};
    EXPECT_EQ(PersonalDictionaryProcessor::applyEntries(QStringLiteral("dubbel"), twins), QStringLiteral("Eerste"));

    // Edits are ascending, never overlapping, and cover the matched words and what lies between them.
    const auto edits = PersonalDictionaryProcessor::edits(QStringLiteral("a velo trix b eboek"), entries);
    // The vector is indexed below, so a wrong count has to end the test here. In "a velo trix b
    // eboek" the first match starts at 2 and its last letter is at 10, and the second occupies 14
    // up to and including 18; the ranges 2 to 11 and 14 to 19 therefore have an exclusive end.
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].range, (text::TextRange{2, 11}));
    EXPECT_EQ(edits[1].range, (text::TextRange{14, 19}));
}

TEST(PersonalDictionaryProcessor, PreviewsOneCorrection)
{
    const auto brand = PersonalDictionaryCategory::brand;
    // The spoken form is trimmed before matching, so the blanks around " velo trix " do no harm,
    // and the "!" behind the match survives.
    EXPECT_EQ(PersonalDictionaryProcessor::previewCorrection(QStringLiteral(" velo trix "), QStringLiteral("Velotrix"),
                                                             brand, QStringLiteral("velo trix!")),
              QStringLiteral("Velotrix!"));
    // A form that does not occur in the sample yields no value rather than the unchanged sample,
    // so a caller can tell "nothing matched" from a result.
    EXPECT_EQ(PersonalDictionaryProcessor::previewCorrection(QStringLiteral("fiets"), QStringLiteral("Velotrix"), brand,
                                                             QStringLiteral("velo trix!")),
              std::nullopt);
    // A blank form or, in the next case, a blank spelling cannot make a usable entry. Both give no
    // value, even though "velo" does occur in the second sample.
    EXPECT_EQ(PersonalDictionaryProcessor::previewCorrection(QStringLiteral(" "), QStringLiteral("Velotrix"), brand,
                                                             QStringLiteral("velo trix")),
              std::nullopt);
    EXPECT_EQ(PersonalDictionaryProcessor::previewCorrection(QStringLiteral("velo"), QStringLiteral("\n"), brand,
                                                             QStringLiteral("velo")),
              std::nullopt);
    // The preview ignores the length limits of stored entries.
    const QString longSpelling = repeated(u'x', 200);
    // A spelling of 200 characters would be refused by sanitized(), which stops at 80, yet the
    // preview inserts it whole.
    EXPECT_EQ(PersonalDictionaryProcessor::previewCorrection(QStringLiteral("velo"), longSpelling, brand,
                                                             QStringLiteral("velo")),
              longSpelling);
}

TEST(PersonalDictionaryEntry, SanitisingTrimsAndLimits)
{
    // Two of the six forms survive. "Velo Trix " equals the first form once trimmed and compared
    // without case, "VÉLO TRIX" equals it once accents are folded as well, the empty form is
    // dropped, and the form of 121 characters is one over the limit. The form of exactly 120
    // characters stays, and the survivors keep their order.
    auto e = entry(QStringLiteral("  Velotrix  "),
                   {QStringLiteral("velo trix"), QStringLiteral("Velo Trix "), QString(), repeated(u'a', 121),
                    QStringLiteral("V\u00C9LO TRIX"), repeated(u'b', 120)});
    auto clean = e.sanitized();
    // The optional is dereferenced below, so an empty one must stop the test here.
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->preferredSpelling, QStringLiteral("Velotrix"));
    EXPECT_EQ(clean->spokenForms, (QStringList{QStringLiteral("velo trix"), repeated(u'b', 120)}));
    // Sanitising changes the content of an entry but not its identity.
    EXPECT_EQ(clean->id, e.id);

    EXPECT_TRUE(entry(repeated(u'x', 80), {}).sanitized());
    // A spelling that is too long makes the whole entry invalid, whereas a form that is too long
    // only costs that form.
    EXPECT_FALSE(entry(repeated(u'x', 81), {}).sanitized());
    // Characters, not code units: 80 emoji pass.
    EXPECT_TRUE(entry(QStringLiteral("\U0001F600").repeated(80), {}).sanitized());
    // Trimming leaves nothing of this spelling, and a usable spoken form does not rescue the
    // entry.
    EXPECT_FALSE(entry(QStringLiteral(" \n\t"), {QStringLiteral("a")}).sanitized());

    // An entry holds at most twelve forms. Of these fourteen, "vorm 0" up to "vorm 11" are kept
    // and the last two are cut off, without making the entry invalid.
    QStringList fourteen;
    for (int i = 0; i < 14; ++i) fourteen.append(QStringLiteral("vorm %1").arg(i));
    EXPECT_EQ(entry(QStringLiteral("x"), fourteen).sanitized()->spokenForms, fourteen.mid(0, 12));
}

TEST(PersonalDictionaryEntry, DictionaryOrderIgnoresCaseAndIsStable)
{
    // "Appel" and "appel" are equal when case is ignored, so only a stable sort guarantees that
    // they keep the order in which they stand here.
    PersonalDictionaryEntries entries{entry(QStringLiteral("zebra"), {}), entry(QStringLiteral("Appel"), {}),
                                      entry(QStringLiteral("appel"), {QStringLiteral("tweede")}),
                                      entry(QStringLiteral("Banaan"), {})};
    sortIntoDictionaryOrder(entries);
    EXPECT_EQ(spellings(entries), (QStringList{QStringLiteral("Appel"), QStringLiteral("appel"),
                                               QStringLiteral("Banaan"), QStringLiteral("zebra")}));
    EXPECT_TRUE(entries[1].spokenForms == QStringList{QStringLiteral("tweede")});
}

TEST(PersonalDictionaryFileFormat, WritesTheKnownLayout)
{
    // The identifier is fixed because it is part of the expected bytes. Category, enabled state
    // and origin all differ from what entry() fills in by default, so a writer that ignored one of
    // them would show up.
    PersonalDictionaryEntry e{QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")),
                              QStringLiteral("Caf\u00E9/Bar"),
                              {QStringLiteral("kaffee \"bar\"")},
                              PersonalDictionaryCategory::brand,
                              false,
                              PersonalDictionaryOrigin::confirmedSuggestion};
    // The comparison is byte for byte, so indentation, the space before each colon, the
    // alphabetical member order and the escaped slash all belong to the layout. The identifier is
    // written in capitals without braces although it was parsed from lower case. The conversion to
    // UTF-8 gives the accented letter its two bytes instead of an escape sequence.
    const QByteArray expected = QStringLiteral(R"({
  "entries" : [
    {
      "category" : "brand",
      "id" : "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "isEnabled" : false,
      "origin" : "confirmedSuggestion",
      "preferredSpelling" : "Café\/Bar",
      "spokenForms" : [
        "kaffee \"bar\""
      ]
    }
  ],
  "version" : 1
})")
                                    .toUtf8();
    EXPECT_EQ(PersonalDictionaryTransferCodec::encode({e}), expected);

    // Round trip, also of an entry without forms and of no entries at all.
    const PersonalDictionaryEntries list{e, entry(QStringLiteral("Leeg"), {})};
    // If decode returned an error, std::get throws and the test fails, so no separate check of the
    // alternative is needed.
    EXPECT_EQ(std::get<PersonalDictionaryEntries>(
                  PersonalDictionaryTransferCodec::decode(PersonalDictionaryTransferCodec::encode(list))),
              list);
    EXPECT_TRUE(std::get<PersonalDictionaryEntries>(
                    PersonalDictionaryTransferCodec::decode(PersonalDictionaryTransferCodec::encode({})))
                    .isEmpty());
}

TEST(PersonalDictionaryFileFormat, ReadingIsStrict)
{
    // Builds a file with one entry in which a single fragment is swapped, so each invalid case
    // differs from a valid file in one respect. The fragment must occur literally in the object
    // below; otherwise nothing is replaced and the file stays valid.
    const auto entryJson = [](const char *replace, const char *with) {
        QByteArray object = R"({"category":"name","id":"0f8fad5b-d9cb-469f-a165-70867728950e","isEnabled":true,)"
                            R"("origin":"manual","preferredSpelling":"A","spokenForms":["a"],"extra":{"x":[1]}})";
        // Replaces each occurrence, so a fragment has to be specific enough to hit one place.
        // Passing two empty strings leaves the object as it is.
        object.replace(replace, with);
        return QByteArray(R"({ "version" : 1, "entries" : [)") + object + "]}";
    };
    // Any white space, member order, letter case of the identifier and unknown members are fine.
    const auto ok = PersonalDictionaryTransferCodec::decode(entryJson("", ""));
    ASSERT_TRUE(std::holds_alternative<PersonalDictionaryEntries>(ok));
    EXPECT_EQ(std::get<PersonalDictionaryEntries>(ok).front().id,
              QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")));

    // All these cases give the same error code, so the text beside the bytes is what identifies a
    // failing row. Values are not converted to the expected type: 1.5 is not rounded to version 1,
    // and the number 1 does not count as true.
    const std::vector<std::pair<QByteArray, const char *>> invalid{
        {QByteArray("hallo"), "not JSON"},
        {QByteArray("[]"), "not an object"},
        {QByteArray(R"({"version":1})"), "no entries"},
        {QByteArray(R"({"version":"1","entries":[]})"), "version as text"},
        {QByteArray(R"({"version":1.5,"entries":[]})"), "version not whole"},
        {entryJson(R"("name")", R"("person")"), "unknown category"},
        {entryJson(R"("manual")", R"("typed")"), "unknown origin"},
        {entryJson(R"(true)", R"(1)"), "flag as number"},
        {entryJson(R"("0f8fad5b-d9cb-469f-a165-70867728950e")", R"("{0f8fad5b-d9cb-469f-a165-70867728950e}")"),
         "braced id"},
        {entryJson(R"("0f8fad5b-d9cb-469f-a165-70867728950e")", R"("0f8fad5bd9cb469fa16570867728950e")"),
         "id without hyphens"},
        {entryJson(R"(["a"])", R"(["a",2])"), "form not text"},
        {entryJson(R"("preferredSpelling":"A",)", ""), "missing spelling"},
        {QByteArray("{\"version\":1,\"entries\":[]}\xff"), "trailing garbage"},
    };
    // When decode accepts one of these files, std::get throws before the comparison is made, which
    // ends the loop without printing the label.
    for (const auto &[bytes, why] : invalid)
        EXPECT_EQ(std::get<PersonalDictionaryTransferError>(PersonalDictionaryTransferCodec::decode(bytes)),
                  PersonalDictionaryTransferError::invalidFile)
            << why;
}

TEST(PersonalDictionaryTransferCodec, VersionAndEntryLimits)
{
    // The encoder writes version 1, so another version is patched into the finished bytes. The
    // search text has to match the encoder's spacing exactly, or the file silently remains at
    // version 1.
    const auto withEntries = [](int count, int version) {
        PersonalDictionaryEntries list;
        for (int i = 0; i < count; ++i) list.append(entry(QStringLiteral("term %1").arg(i), {}));
        QByteArray bytes = PersonalDictionaryTransferCodec::encode(list);
        bytes.replace("\"version\" : 1", "\"version\" : " + QByteArray::number(version));
        return bytes;
    };
    using E = PersonalDictionaryTransferError;
    const auto errorOf = [](const PersonalDictionaryImportResult &r) { return std::get<E>(r); };
    // This file breaks two rules at once, and the version error must win over the 600 entries. The
    // next two cases pin the limit itself: 501 entries are refused and 500 are accepted.
    EXPECT_EQ(errorOf(PersonalDictionaryTransferCodec::decode(withEntries(600, 2))), E::unsupportedVersion);
    EXPECT_EQ(errorOf(PersonalDictionaryTransferCodec::decode(withEntries(501, 1))), E::tooManyEntries);
    EXPECT_EQ(std::get<PersonalDictionaryEntries>(PersonalDictionaryTransferCodec::decode(withEntries(500, 1))).size(),
              500);
    // A file of another version whose entries are unreadable is invalid, not of another version.
    EXPECT_EQ(errorOf(PersonalDictionaryTransferCodec::decode(R"({"version":2,"entries":[{"x":1}]})")), E::invalidFile);
    EXPECT_EQ(description(E::tooManyEntries), QStringLiteral("Dit woordenboekbestand bevat te veel termen."));
}

TEST(PersonalDictionaryTransferCodec, ReadFileRefusesLargeAndOddFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good.json"));
    const QString large = dir.filePath(QStringLiteral("large.json"));
    {
        // Both files live in an inner block, so their destructors flush and close them before
        // readFile opens the same paths.
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(PersonalDictionaryTransferCodec::encode(
            {entry(QStringLiteral("Velotrix"), {QStringLiteral("velo trix")})}));
        QFile g(large);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        // Valid JSON padded with white space past the limit: refused for its size alone.
        QByteArray bytes = PersonalDictionaryTransferCodec::encode({});
        // The padding alone is as long as the limit, so together with the JSON in front of it the
        // file is too large whatever the length of that JSON.
        bytes.append(QByteArray(kMaximumImportFileBytes, ' '));
        g.write(bytes);
    }
    // The small file shows that reading works at all; without it, a reader that refused everything
    // would pass the rest of this test.
    EXPECT_EQ(std::get<PersonalDictionaryEntries>(PersonalDictionaryTransferCodec::readFile(good)).size(), 1);
    using E = PersonalDictionaryTransferError;
    EXPECT_EQ(std::get<E>(PersonalDictionaryTransferCodec::readFile(large)), E::invalidFile);
    // A missing file and, further on, a directory report the same error as bad content, so callers
    // have no separate read error to handle.
    EXPECT_EQ(std::get<E>(PersonalDictionaryTransferCodec::readFile(dir.filePath(QStringLiteral("missing.json")))),
              E::invalidFile);
    EXPECT_EQ(std::get<E>(PersonalDictionaryTransferCodec::readFile(dir.path())), E::invalidFile);
    // Neither a pipe without a writer nor an endless device blocks the reader: both are refused on
    // the opened descriptor, before anything is read.
    const QString pipe = dir.filePath(QStringLiteral("pipe.json"));
    // A failed mkfifo must stop the test: the path would then not exist, and a missing file gives
    // the same error as the one expected for the pipe.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(std::get<E>(PersonalDictionaryTransferCodec::readFile(pipe)), E::invalidFile);
    // The device reports a size of zero, so a check on the size alone would let it through.
    EXPECT_EQ(std::get<E>(PersonalDictionaryTransferCodec::readFile(QStringLiteral("/dev/zero"))), E::invalidFile);
}

TEST(PersonalDictionaryMerge, AddsNewEntriesAndForms)
{
    // This entry is a disabled brand, while its imported counterpart is an enabled name. That
    // makes visible which side wins when the two are merged.
    auto velotrix =
        entry(QStringLiteral("Velotrix"), {QStringLiteral("velo trix")}, PersonalDictionaryCategory::brand, false);
    auto full = entry(QStringLiteral("Vol"), {});
    // Twelve forms fill the entry up to its limit, leaving no room for an imported one.
    for (int i = 0; i < 12; ++i) full.spokenForms.append(QStringLiteral("vol %1").arg(i));
    const PersonalDictionaryEntries current{velotrix, full, entry(QStringLiteral("Appel"), {QStringLiteral("apple")})};

    // Re-importing the own export changes nothing.
    const auto same = mergeImportedEntries(current, current);
    // The counters cannot cancel each other out as counts, so one sum of zero covers all three.
    // The entries still come back in dictionary order, which differs from the order of the input.
    EXPECT_EQ(same.newEntries + same.addedSpokenForms + same.invalidEntries, 0);
    EXPECT_EQ(spellings(same.entries),
              (QStringList{QStringLiteral("Appel"), QStringLiteral("Velotrix"), QStringLiteral("Vol")}));

    // Spellings are matched without regard to case. "velotrix" therefore lands on the existing
    // entry and adds one form, since "VELO TRIX" is already there. "ZANDLOPER" lands on the entry
    // that the same import added just before it, and contributes only "santloper". The blank
    // spelling is counted as invalid.
    const PersonalDictionaryEntries imported{
        entry(QStringLiteral("velotrix"), {QStringLiteral("fello tricks"), QStringLiteral("VELO TRIX")},
              PersonalDictionaryCategory::name),
        entry(QStringLiteral("Zandloper"), {QStringLiteral("zand loper")}),
        entry(QStringLiteral("ZANDLOPER"), {QStringLiteral("Zand Loper"), QStringLiteral("santloper")}),
        entry(QStringLiteral("Vol"), {QStringLiteral("vol extra")}),
        entry(QStringLiteral("   "), {QStringLiteral("leeg")}),
    };
    const auto merged = mergeImportedEntries(current, imported);
    // The form that Zandloper brings along is not counted as an added form; the counter below
    // covers only forms joined to an entry that already existed at that moment.
    EXPECT_EQ(merged.newEntries, 1);
    EXPECT_EQ(merged.addedSpokenForms, 2); // "fello tricks" and "santloper"; "vol extra" does not fit
    EXPECT_EQ(merged.invalidEntries, 1);
    EXPECT_EQ(spellings(merged.entries), (QStringList{QStringLiteral("Appel"), QStringLiteral("Velotrix"),
                                                      QStringLiteral("Vol"), QStringLiteral("Zandloper")}));
    // The indices follow the sorted result: Appel is 0, Velotrix 1, Vol 2 and Zandloper 3.
    // Spelling, category and enabled state stay as the user had them, and only forms are joined.
    const auto &mergedVelotrix = merged.entries[1];
    EXPECT_EQ(mergedVelotrix.spokenForms, (QStringList{QStringLiteral("velo trix"), QStringLiteral("fello tricks")}));
    EXPECT_EQ(mergedVelotrix.category, PersonalDictionaryCategory::brand);
    EXPECT_FALSE(mergedVelotrix.isEnabled);
    EXPECT_EQ(merged.entries[2].spokenForms.size(), 12);
    EXPECT_EQ(merged.entries[3].spokenForms, (QStringList{QStringLiteral("zand loper"), QStringLiteral("santloper")}));
    // A new entry gets an identifier of its own instead of the one from the imported list.
    EXPECT_NE(merged.entries[3].id, imported[1].id);
}
