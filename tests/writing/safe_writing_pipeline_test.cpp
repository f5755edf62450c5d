/*
 * Checks the chain that turns raw spoken text into text that may be inserted, and the writer that
 * does the same work asynchronously. The writing style decides how far the chain goes: exact
 * applies only mechanical repairs, while the other styles also apply the dictionary and the
 * language rules. The tests share one constant dictionary, which none of them changes. The
 * synchronous pipeline serves as the reference for the asynchronous writer.
 */
#include "writing/safe_text_writer.h"
#include "writing/safe_writing_pipeline.h"

#include "rule_rows.h"
#include "support/task_wait.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

// Category and origin are fixed, because the cases here vary only the spelling, its one form and
// whether the entry is enabled.
PersonalDictionaryEntry entry(const QString &spelling, const QString &form, bool enabled = true)
{
    return {QUuid::createUuid(),
            spelling,
            {form},
            PersonalDictionaryCategory::term,
            enabled,
            PersonalDictionaryOrigin::manual};
}

// "sexy" is chosen because the language rules turn that very word into "sectie", which shows
// whether an inserted spelling is left alone. The disabled entry would turn "aan" into "Uit" if it
// were applied by mistake.
const PersonalDictionaryEntries dictionary{
    entry(QStringLiteral("sexy"), QStringLiteral("sexie")),
    entry(QStringLiteral("Velotrix"), QStringLiteral("velo trix")),
    entry(QStringLiteral("Uit"), QStringLiteral("aan"), false),
};

QString safe(const QString &raw, WritingStyleLevel style)
{
    return SafeWritingPipeline::safeText(raw, style, dictionary);
}

} // namespace

TEST(SafeWritingPipeline, ExactStopsAfterTheMechanicalPass)
{
    const auto exact = [](const QString &raw) { return safe(raw, WritingStyleLevel::exact); };
    // Splitting "vrijnemen" and removing the trailing asterisks are mechanical. The filler "eh",
    // the lower-case start, "velo trix" and "sexy" all stay, so neither the dictionary nor the
    // language rules have run.
    expectRows(exact, {
                          {QStringLiteral("eh ik wil vrijnemen met velo trix en sexy. ***"),
                           QStringLiteral("eh ik wil vrij nemen met velo trix en sexy.")},
                          {QString(), QString()},
                      });
}

TEST(SafeWritingPipeline, OtherStylesCleanUpAlike)
{
    const auto light = [](const QString &raw) { return safe(raw, WritingStyleLevel::light); };
    // The replacements divide the text into gaps, and the rules work on those gaps. In the third
    // row Velotrix stands between "figma" and "front weight", so the keyword does not reach the
    // words behind it; in the fourth nothing separates them and "front" becomes "font".
    expectRows(
        light,
        {
            {QStringLiteral("eh ik wil vrijnemen met velo trix"), QStringLiteral("Ik wil vrij nemen met Velotrix")},
            // A replacement is never touched again; the same word elsewhere goes through the rules.
            {QStringLiteral("de sexie look en sexy"), QStringLiteral("De sexy look en sectie")},
            // A jargon keyword opens its group only inside its own gap.
            {QStringLiteral("figma velo trix front weight"), QStringLiteral("Figma Velotrix front weight")},
            {QStringLiteral("figma en front weight"), QStringLiteral("Figma en font weight")},
            // Amounts next to a replacement; a disabled entry replaces nothing.
            {QStringLiteral("velo trix kost 12,50 euro aan"), QStringLiteral("Velotrix kost €12,50 aan")},
            {QStringLiteral("velo trix"), QStringLiteral("Velotrix")},
            {QString(), QString()},
        });
    // The styles are compared with light instead of with literal texts, so a new rule needs its
    // expected result in the table above only.
    for (const QString raw :
         {QStringLiteral("eh ik wil vrijnemen met velo trix om acht uur"), QStringLiteral("figma front weight")}) {
        EXPECT_EQ(safe(raw, WritingStyleLevel::polished), safe(raw, WritingStyleLevel::light));
        EXPECT_EQ(safe(raw, WritingStyleLevel::readyToWrite), safe(raw, WritingStyleLevel::light));
    }
}

TEST(SafeWritingPipeline, ARuleThatGaveUpLeavesTheTextAsItWas)
{
    // A run of 600 "a." is one word in which the spoken e-mail pattern gives up; the domain rule
    // alone would then turn half of the address into "voorbeeld.nl". Only the dictionary applies.
    const QString raw = QStringLiteral("mail jan punt jansen apenstaartje voorbeeld punt nl over velo trix ") +
                        QStringLiteral("a.").repeated(600) + QStringLiteral(" eh dat was het");
    // The expectation is derived from the raw text by one replacement. The lower-case start, the
    // spoken address and the filler "eh" must therefore all come back unchanged.
    QString expected = raw;
    expected.replace(QStringLiteral("velo trix"), QStringLiteral("Velotrix"));
    EXPECT_EQ(safe(raw, WritingStyleLevel::light), expected);
}

TEST(WritingStyleLevel, StoredValuesOutsideTheFourAreReadAsPolished)
{
    EXPECT_EQ(writingStyleLevelFromStoredValue(QStringLiteral("exact")), WritingStyleLevel::exact);
    EXPECT_EQ(writingStyleLevelFromStoredValue(QStringLiteral("readyToWrite")), WritingStyleLevel::readyToWrite);
    // Stored values are compared with their exact letter case, so "Exact" is not recognised. An
    // empty, unknown or absent value gives the same fallback.
    for (const auto &stored :
         {std::optional<QString>(QStringLiteral("Exact")), std::optional<QString>(QStringLiteral("")),
          std::optional<QString>(QStringLiteral("ready")), std::optional<QString>()})
        EXPECT_EQ(writingStyleLevelFromStoredValue(stored), WritingStyleLevel::polished);
}

TEST(SafeWritingPipeline, ProtectedTermsAreTheEnabledSpellingsInStoreOrder)
{
    EXPECT_EQ(protectedTerms(dictionary), (QStringList{QStringLiteral("sexy"), QStringLiteral("Velotrix")}));
}

TEST(SafeTextWriter, UsesTheDictionaryOfEachCallAndResumesOnTheCallersThread)
{
    // One writer serves all the calls below, so a dictionary left over from an earlier call would
    // show up as a wrong text.
    SafeTextWriter writer;
    const QString raw = QStringLiteral("eh ik wil velo trix en kwarta plan");
    // Appends to a copy, since the shared dictionary is constant and the loop still needs it
    // without the extra entry.
    const PersonalDictionaryEntries more = PersonalDictionaryEntries(dictionary)
                                           << entry(QStringLiteral("KwartaPlan"), QStringLiteral("kwarta plan"));
    // The dictionary is prepared once per change: a changed list (and a change back) is used at once.
    for (const PersonalDictionaryEntries &entries : {dictionary, more, more, dictionary, PersonalDictionaryEntries{}}) {
        // Starts as null, so a coroutine that never gets past its co_await fails the thread check.
        QThread *resumedOn = nullptr;
        // The captured references live in this closure and not in the coroutine's frame, so the
        // closure has to stay alive until the task is finished. That is why it is a named local
        // and is waited for within the same pass of the loop.
        auto writing = [&]() -> QCoro::Task<std::optional<QString>> {
            auto running = writer.safeText(raw, WritingStyleLevel::light, entries);
            std::optional<QString> text = co_await std::move(running);
            resumedOn = QThread::currentThread();
            co_return text;
        };
        // A writer that returned no text would fail here as well, because an empty optional is not
        // equal to any string.
        EXPECT_EQ(test::waitOn(writing()), SafeWritingPipeline::safeText(raw, WritingStyleLevel::light, entries));
        EXPECT_EQ(resumedOn, QThread::currentThread());
    }
}
