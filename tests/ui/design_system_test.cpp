/*
 * Checks the look of the interface from its values up to live controls: colours and contrast,
 * fonts and line breaks, icons, key names, motion, and QML components built from inline source.
 * The palette, typography and motion functions are called directly, while controls are created
 * through an engine that has first gone through prepareEngine() and are then read by property and
 * object name. Much of it compares against literal numbers, so a deliberate design change has to
 * be made here too. The last test needs a platform that really exposes windows.
 */
#include "platform/motion_preference.h"
#include "ui/bundled_assets.h"
#include "ui/design_tokens.h"
#include "ui/shortcut_labels.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QtMath>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace klarinto;

namespace {

// Stands in for the desktop's setting, so a test can switch reduced motion on and off itself.
class FakeMotionPreference final : public MotionPreference
{
public:
    bool reduce = false;
    bool reducesMotion() const override { return reduce; }
    void set(bool value)
    {
        reduce = value;
        // Sent even when the value is the same as before, which lets the Motion test see whether
        // KlarintoMotion passes on a change that is none.
        Q_EMIT changed();
    }
};

} // namespace

// The aliases are compared with their source and not with bytes, so a new canvas colour needs one
// new literal here, while an alias that drifts from its source fails.
TEST(DesignTokens, AliasesAreTheirSourceAndBytesAreExact)
{
    using P = KlarintoPalette;
    EXPECT_EQ(P::surface(), P::canvas());
    EXPECT_EQ(P::chartBackground(), P::canvas());
    EXPECT_EQ(P::fieldBackground(), P::canvas());
    EXPECT_EQ(P::hairlineStroke(), P::hairline());
    EXPECT_EQ(P::link(), P::blue());
    EXPECT_EQ(P::positive(), P::teal());
    EXPECT_EQ(P::aiAccent(), P::violet());
    EXPECT_EQ(P::warning(), P::amber());
    EXPECT_EQ(P::canvas().rgba(), qRgba(0xF2, 0xF1, 0xEF, 0xFF));
    EXPECT_EQ(P::accent().rgba(), qRgba(0x61, 0x4C, 0xD1, 0xFF));
    EXPECT_NEAR(P::cardFill().alphaF(), 0.60, 1e-4);
    // rgb() leaves the opacity out, so a translucent fill can be compared with the opaque colour
    // it is made from.
    EXPECT_EQ(P::cardFill().rgb(), QColor(Qt::white).rgb());
    EXPECT_EQ(P::hairline().rgb(), QColor(Qt::black).rgb());
    // The three glows keep their base colour and differ in opacity.
    EXPECT_EQ(P::glowTeal().rgb(), P::teal().rgb());
    // The tolerance is finer than a step of 8-bit opacity: 0.14 rounded to 36/255 would be 0.1412
    // and fail.
    EXPECT_NEAR(P::glowTeal().alphaF(), 0.14, 1e-4);
    EXPECT_NEAR(P::glowViolet().alphaF(), 0.16, 1e-4);
    EXPECT_NEAR(P::glowBlue().alphaF(), 0.10, 1e-4);
}

// Every text colour against every light surface it is drawn on: 4.5:1 for text (3:1 would do
// only for large text). The bright accents themselves stay as they are, for symbols and fills.
TEST(DesignTokens, TextColoursReadOnTheSurfacesTheyStandOn)
{
    using P = KlarintoPalette;
    const QColor canvas = P::canvas();
    // Contrast is defined between opaque colours, so the translucent fills are first laid over
    // what lies beneath them. White at 0.60 over the canvas's red of 242 gives 0.6 × 255 + 0.4 ×
    // 242, about 250.
    const std::pair<const char *, QColor> surfaces[] = {
        {"canvas", canvas},
        {"card", P::composited(P::cardFill(), canvas)},
        {"white", Qt::white},
        {"success notice", P::successBackground()},
        {"grouped settings background", QColor(0xEC, 0xEB, 0xE8)},
        {"word-correction panel", P::composited(P::white97(), QColor(0x6b, 0x6f, 0x76))},
    };
    const std::pair<const char *, QColor> texts[] = {
        {"ink", P::ink()},
        {"secondaryText", P::secondaryText()},
        {"successText", P::successText()},
        {"warningText", P::warningText()},
        {"aiAccentText", P::aiAccentText()},
        {"positiveText", P::positiveText()},
        {"dangerText", P::dangerText()},
        {"linkText", P::linkText()},
        {"accent", P::accent()},
    };
    // Six surfaces by nine texts make 54 pairs. A colour added to either list is checked against
    // the whole of the other, and a failure names the pair.
    for (const auto &[surfaceName, surface] : surfaces)
        for (const auto &[textName, text] : texts)
            EXPECT_GE(P::contrastRatio(text, surface), 4.5) << textName << " on " << surfaceName;

    // The tones keep their colour's hue: only the lightness moves.
    const std::pair<QColor, QColor> tones[] = {{P::warning(), P::warningText()},
                                               {P::aiAccent(), P::aiAccentText()},
                                               {P::positive(), P::positiveText()},
                                               {P::danger(), P::dangerText()},
                                               {P::link(), P::linkText()}};
    for (const auto &[base, tone] : tones) {
        // Hue runs from 0 to 1 here, so 0.01 allows 3.6 degrees, room for the rounding that a
        // darker shade brings.
        EXPECT_NEAR(base.toHsl().hslHueF(), tone.toHsl().hslHueF(), 0.01) << qPrintable(tone.name());
        EXPECT_LT(tone.lightnessF(), base.lightnessF()) << qPrintable(tone.name());
    }
    // The design's own values where they already read, and the guideline's reference points.
    EXPECT_EQ(P::ink().rgb(), qRgb(0x1A, 0x1A, 0x1A));
    // Black on white is the largest ratio there is: (1 + 0.05) / (0 + 0.05) = 21. The grey #777777
    // falls just short of 4.5, so a formula that is slightly off shows there.
    EXPECT_NEAR(P::contrastRatio(Qt::black, Qt::white), 21.0, 1e-6);
    EXPECT_NEAR(P::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    // A fill darkened for white text on it: the listening overlay's badges.
    for (const QColor fill : {P::teal(), P::blue(), P::violet(), P::danger()})
        EXPECT_GE(P::contrastRatio(P::darkenedFor(fill, Qt::white, 4.5), Qt::white), 4.5) << qPrintable(fill.name());
}

TEST(DesignTokens, FontRampSizesAndWeights)
{
    using T = KlarintoTypography;
    struct Row {
        QFont font;
        qreal size;
        int weight;
    };
    // Callout and label share a size and differ in weight alone, so both columns are needed to
    // tell the styles apart.
    const Row rows[] = {{T::hero(), 42, QFont::DemiBold},    {T::title(), 20, QFont::DemiBold},
                        {T::body(), 14.5, QFont::Normal},    {T::callout(), 13.5, QFont::Normal},
                        {T::label(), 13.5, QFont::DemiBold}, {T::footnote(), 12.5, QFont::Normal},
                        {T::badge(), 11, QFont::Bold},       {T::micro(), 10, QFont::Medium}};
    for (const Row &row : rows) {
        EXPECT_DOUBLE_EQ(T::designSize(row.font), row.size);
        EXPECT_EQ(row.font.weight(), row.weight) << row.size;
        // This is the family asked for, which a QFont reports even when it is not installed;
        // whether it resolves is checked in BundledFonts below.
        EXPECT_EQ(row.font.family(), QStringLiteral("Outfit"));
    }
    EXPECT_NE(T::keyCap().family(), QStringLiteral("Outfit"));
}

// Laid out at every width from the command's own, a text never breaks a line inside a command or a
// key chord; what a screen reader reads is the text as it was.
TEST(DesignTokens, LinesNeverBreakInsideACommandOrAKeyChord)
{
    // The views' fonts in place.
    QQmlEngine engine;
    prepareEngine(engine);
    const struct {
        QString text;
        QString whole;
    } rows[] = {
        {QStringLiteral("GNOME heeft nog geen sneltoets aan Klarinto doorgegeven. Open Instellingen › Toetsenbord en "
                        "voeg een sneltoets toe met de opdracht klarinto --toggle-hands-free en de toetsen "
                        "Ctrl+Alt+spatie."),
         QStringLiteral("klarinto --toggle-hands-free")},
        {QStringLiteral("Normaal dicteren: houd rechter Ctrl vast. Handsfree: rechter Ctrl-spatie. De Fn-toets is "
                        "voor andere apps onzichtbaar."),
         QStringLiteral("Ctrl-spatie")},
    };
    const QFont font = KlarintoTypography::footnote();
    for (const auto &row : rows) {
        const QString shown = KlarintoTypography::keepingCommandsWhole(row.text);
        // The command goes through the same function as the text, because the result is no longer
        // the plain string and a search for the original words could miss it.
        const QString whole = KlarintoTypography::keepingCommandsWhole(row.whole);
        const qsizetype start = shown.indexOf(whole);
        ASSERT_GE(start, 0) << qPrintable(row.whole);
        const qsizetype end = start + whole.size();
        // The narrowest width at which the command still fits on one line, rounded up with 2 to
        // spare. Below that a break inside it could not be avoided.
        const int least = qCeil(QFontMetricsF(font).horizontalAdvance(row.whole)) + 2;
        for (int width = least; width <= 520; width += 3) {
            QTextLayout layout(shown, font);
            QTextOption option;
            // This mode breaks between words where it can and inside a word where nothing else
            // fits, so a command held together would still be split at a width too small for it.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                // A line may start at the command's first character, which means that it moved
                // down whole. A start strictly between its first character and its end means that
                // it was split. With a command at 100 to 129, a line starting at 100 passes and
                // one at 109 fails.
                EXPECT_FALSE(line.textStart() > start && line.textStart() < end)
                    << "at " << width << " a line starts with " << qPrintable(shown.mid(line.textStart(), 12));
            }
            layout.endLayout();
        }
    }

    QQmlComponent component(&engine);
    // The "spoken" property copies the attached Accessible.name, so that C++ can read by property
    // name what a screen reader is given.
    component.setData(R"(
        import QtQuick
        import Klarinto
        KlarintoText {
            property string spoken: Accessible.name
            text: KlarintoTypography.keepingCommandsWhole("de opdracht klarinto --word-correction")
        })",
                      QUrl());
    std::unique_ptr<QObject> text(component.create());
    ASSERT_TRUE(text) << qPrintable(component.errorString());
    // Shows that the text on screen really was altered; without this, the next line would also
    // pass if keepingCommandsWhole() did nothing.
    EXPECT_NE(text->property("text").toString(), QStringLiteral("de opdracht klarinto --word-correction"));
    EXPECT_EQ(text->property("spoken").toString(), QStringLiteral("de opdracht klarinto --word-correction"));
}

TEST(BundledFonts, TheFourOutfitFacesResolve)
{
    EXPECT_EQ(registerBundledFonts(), 4);
    const QStringList styles = QFontDatabase::styles(QStringLiteral("Outfit"));
    for (const char *style : {"Regular", "Medium", "SemiBold", "Bold"})
        EXPECT_TRUE(styles.contains(QLatin1String(style))) << style << " in " << styles.join(u',').toStdString();
    // These four styles ask for the weights Normal, Medium, DemiBold and Bold, one for each
    // bundled face.
    for (const QFont &font : {KlarintoTypography::body(), KlarintoTypography::micro(), KlarintoTypography::label(),
                              KlarintoTypography::badge()}) {
        // QFontInfo describes the font that was really matched, so a substitute family or a
        // missing weight shows here and not in the QFont itself.
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QStringLiteral("Outfit"));
        EXPECT_EQ(info.weight(), font.weight());
    }
}

// The windows' icon is the brand wave: teal, blue and violet bars, the middle one tallest, on the
// canvas colour, at every size a window manager may ask for.
TEST(ApplicationIcon, IsTheBrandWaveAtEverySize)
{
    const QIcon icon = applicationIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int side : {16, 22, 24, 32, 48, 64, 128})
        EXPECT_TRUE(icon.availableSizes().contains(QSize(side, side))) << side;

    const QImage image = icon.pixmap(QSize(128, 128)).toImage();
    ASSERT_EQ(image.size(), QSize(128, 128));
    // A channel may be 2 off, for rounding while drawing. Full opacity is asked for separately,
    // since a half-transparent pixel can carry the right colour.
    const auto expectColour = [&](int x, int y, const QColor &expected, const char *what) {
        const QColor pixel = image.pixelColor(x, y);
        EXPECT_EQ(pixel.alpha(), 255) << what;
        EXPECT_NEAR(pixel.red(), expected.red(), 2) << what;
        EXPECT_NEAR(pixel.green(), expected.green(), 2) << what;
        EXPECT_NEAR(pixel.blue(), expected.blue(), 2) << what;
    };
    using P = KlarintoPalette;
    // The three bars are sampled at mid-height, the outer ones 23 pixels to either side of the
    // centre at x 64.
    expectColour(41, 64, P::teal(), "left bar");
    expectColour(64, 64, P::blue(), "middle bar");
    expectColour(87, 64, P::violet(), "right bar");
    // Height 33 lies inside the middle bar and above the left one, so this pair of samples proves
    // which is taller; at y 16 even the middle bar has ended.
    expectColour(64, 33, P::blue(), "the middle bar's top");
    expectColour(41, 33, P::canvas(), "above the shorter left bar");
    expectColour(64, 16, P::canvas(), "the tile");
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0) << "outside the tile's round corner";
}

TEST(SymbolIcons, EveryTableEntryDrawsInTheRequestedColour)
{
    SymbolImageProvider provider;
    ASSERT_FALSE(symbolTable().isEmpty());
    for (auto it = symbolTable().cbegin(); it != symbolTable().cend(); ++it) {
        QSize size;
        // The colour travels in the id as a query. Its '#' is written %23, because a bare one
        // would start a URL's fragment.
        const QImage image = provider.requestImage(it.key() + QStringLiteral("?color=%23E5484D"), &size, QSize(24, 24));
        ASSERT_EQ(size, QSize(24, 24));
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Fainter pixels at the edges are left out: their colour can come back inexact
                // after being multiplied by a low opacity and divided again.
                if (pixel.alpha() >= 160) {
                    ++inked;
                    EXPECT_NEAR(pixel.red(), 0xE5, 3) << it.key().toStdString();
                    EXPECT_NEAR(pixel.green(), 0x48, 3) << it.key().toStdString();
                    EXPECT_NEAR(pixel.blue(), 0x4D, 3) << it.key().toStdString();
                }
            }
        // Out of 24 × 24 = 576 pixels more than 4 must be inked, which catches a symbol that draws
        // nothing, for which the colour checks above would never run.
        EXPECT_GT(inked, 4) << it.key().toStdString();
    }
    QSize size;
    // An unknown name gives an image that is clear at its centre.
    const QImage unknown = provider.requestImage(QStringLiteral("no.such.symbol"), &size, QSize(8, 8));
    EXPECT_EQ(unknown.pixelColor(4, 4).alpha(), 0);
}

TEST(ShortcutLabels, HoldKeyNames)
{
    EXPECT_EQ(holdKeyLabelForKeysym(QStringLiteral("Control_R")), QStringLiteral("Rechter Ctrl"));
    // No key set reads the same as the right Ctrl key.
    EXPECT_EQ(holdKeyLabelForKeysym(QString()), QStringLiteral("Rechter Ctrl"));
    EXPECT_EQ(holdKeyLabelForKeysym(QStringLiteral("ISO_Level3_Shift")), QStringLiteral("AltGr"));
    // A key without a Dutch name keeps its own.
    EXPECT_EQ(holdKeyLabelForKeysym(QStringLiteral("F13")), QStringLiteral("F13"));
}

TEST(Motion, FollowsTheDesktopPreferenceAndSpringsSettle)
{
    FakeMotionPreference preference;
    KlarintoMotion motion(&preference);
    QSignalSpy spy(&motion, &KlarintoMotion::reduceMotionChanged);
    EXPECT_FALSE(motion.reduceMotion());
    preference.set(true);
    EXPECT_TRUE(motion.reduceMotion());
    preference.set(true);
    // Two calls of set(true) sent changed() twice, but the value moved once, so listeners hear of
    // it once.
    EXPECT_EQ(spy.count(), 1);

    // The snappier spring is quicker and bouncier than the plain one.
    const Spring plain = KlarintoMotion::overlaySpring(), snap = KlarintoMotion::overlaySnapSpring();
    EXPECT_LT(snap.duration(), plain.duration());
    EXPECT_GT(snap.overshootFraction(), plain.overshootFraction());
    EXPECT_NEAR(plain.overshootFraction(), 0.0284, 1e-3);
    // Compared exactly: this spring must not bounce at all, not even by a rounding error.
    EXPECT_EQ((Spring{0.3, 1.0}).overshootFraction(), 0.0);
}

namespace {

// Searches the whole tree of QObject children by objectName and gives null when nothing matches.
// Items that are children in the scene alone are not found this way; childrenOfType() is for
// those.
QQuickItem *childNamed(QObject *root, const char *name)
{
    return root->findChild<QQuickItem *>(QLatin1String(name));
}

// The visible items under `root` in the scene of a QML type, such as the segment buttons of a
// control (a Repeater's items are children in the scene only).
void collect(QQuickItem *root, const char *className, QList<QQuickItem *> &found)
{
    for (QQuickItem *item : root->childItems()) {
        // A hidden item is skipped together with all that is in it.
        if (!item->isVisible()) continue;
        // inherits() also accepts derived types, so a button defined in QML is found as a
        // QQuickAbstractButton. The search goes on inside a match, and parents come before their
        // children.
        if (item->inherits(className)) found << item;
        collect(item, className, found);
    }
}

QList<QQuickItem *> childrenOfType(QQuickItem *root, const char *className)
{
    QList<QQuickItem *> found;
    collect(root, className, found);
    return found;
}

} // namespace

// Builds the controls in one column without a window and drives them by properties and signals, so
// no mouse or focus is involved.
TEST(DesignControls, SegmentsTogglesCopyButtonAndMarkFollowTheirInputs)
{
    QQmlEngine engine;
    prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Klarinto
        Column {
            KlarintoSegmentedControl { objectName: "period"; options: ["Week", "Maand", "Jaar"]; selection: "Dag"; segmentWidth: 70 }
            KlarintoPhysicalToggle { label: "UI+" }
            KlarintoPhysicalToggle { label: "Pro" }
            KlarintoCopyButton { objectName: "copy"; copyText: "Tekst om te kopiëren" }
            KlarintoMark { objectName: "mark" }
        })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();

    // A selection that matches no option: the indicator on the first segment, no label white.
    QQuickItem *period = childNamed(root.get(), "period");
    ASSERT_TRUE(period);
    const auto whiteLabels = [period] {
        int white = 0;
        // A comparison adds 1 when true, so this counts the white labels.
        for (QQuickItem *text : childrenOfType(period, "QQuickText"))
            white += text->property("color").value<QColor>() == QColor(Qt::white);
        return white;
    };
    EXPECT_EQ(childNamed(period, "segmentIndicator")->x(), 3);
    EXPECT_EQ(whiteLabels(), 0);
    const QList<QQuickItem *> segments = childrenOfType(period, "QQuickAbstractButton");
    ASSERT_EQ(segments.size(), 3);
    // The signal is named as a string because the pointer is a plain QQuickItem, a type that has
    // no such member.
    QSignalSpy chosen(period, SIGNAL(selected(QString)));
    // Emits the button's signal directly. Index 2 is the third option, so the selection must
    // become "Jaar" with one signal sent, and its label the one white one.
    QMetaObject::invokeMethod(segments[2], "clicked");
    EXPECT_EQ(period->property("selection").toString(), QStringLiteral("Jaar"));
    EXPECT_EQ(period->property("selectedIndex").toInt(), 2);
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(whiteLabels(), 1);

    // Identifiers by label, and a click turns the toggle on.
    EXPECT_TRUE(childNamed(root.get(), "dashboardUIPlusToggle"));
    EXPECT_TRUE(childNamed(root.get(), "physicalToggle-Pro"));
    // The label "UI+" has an identifier of its own, whereas "Pro" follows the pattern
    // physicalToggle-label.
    QQuickItem *toggle = childNamed(root.get(), "dashboardUIPlusToggle");
    QMetaObject::invokeMethod(childrenOfType(toggle, "QQuickAbstractButton").value(0), "clicked");
    EXPECT_TRUE(toggle->property("isOn").toBool());

    QQuickItem *copy = childNamed(root.get(), "copy");
    EXPECT_EQ(copy->property("text").toString(), QStringLiteral("Kopieer"));
    QMetaObject::invokeMethod(copy, "clicked");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Tekst om te kopiëren"));
    EXPECT_EQ(copy->property("text").toString(), QStringLiteral("Gekopieerd ✓"));

    // The mark pulses while dictation listens or processes and dims after an error.
    QQuickItem *mark = childNamed(root.get(), "mark");
    const struct {
        int status;
        bool animated;
        qreal opacity;
    } marks[] = {{0, false, 1}, {1, true, 1}, {2, true, 1}, {3, false, 1}, {4, false, 0.42}};
    // The rows run on the same mark in order, so they also check that a state is left again: the
    // pulse of status 2 has to stop at 3.
    for (const auto &row : marks) {
        mark->setProperty("status", row.status);
        EXPECT_EQ(mark->property("animated").toBool(), row.animated) << row.status;
        EXPECT_DOUBLE_EQ(mark->opacity(), row.opacity) << row.status;
    }
}

// The outer bars ease down to 72 % of their height in 0.7 s and back without end, the right one
// 0.3 s behind the left; the middle bar never moves.
TEST(Motion, TheWaveBreathesItsBarsInTurn)
{
    const struct {
        int bar;
        double ms;
        double scale;
    } rows[] = {
        {0, 0, 1},    {0, 175, 0.965}, {0, 350, 0.86},   {0, 700, 0.72}, {0, 1050, 0.86},
        {0, 1400, 1}, {0, 2100, 0.72}, {0, 14700, 0.72}, {2, 300, 1},    {2, 1000, 0.72},
        {2, 1700, 1}, {1, 700, 1},     {1, 350, 1},      {0, -50, 1},
    };
    // The times repeat every 1400 ms: 14700 is ten rounds plus 700, so the bar is at its lowest,
    // 0.72. A quarter of the way down, at 175 ms, the easing has covered 2 × 0.25² = 0.125 of the
    // 0.28 drop, which gives 0.965. Bar 2 reaches 0.72 at 300 + 700 = 1000 ms. Before its start a
    // bar rests at full height.
    for (const auto &row : rows)
        EXPECT_NEAR(KlarintoMotion::waveBarScale(row.bar, row.ms), row.scale, 1e-9)
            << "bar " << row.bar << " at " << row.ms << " ms";
    // Drawn 30 times a second, each step small against a bar's height.
    double largestStep = 0;
    for (double ms = 0; ms < 1400; ms += KlarintoMotion::waveFrameIntervalMs)
        largestStep =
            std::max(largestStep, std::abs(KlarintoMotion::waveBarScale(0, ms + KlarintoMotion::waveFrameIntervalMs) -
                                           KlarintoMotion::waveBarScale(0, ms)));
    // The steepest point is halfway, where the scale moves by 0.28 × 2 / 700 = 0.0008 a
    // millisecond. Over a frame of about 33 ms that is roughly 0.027, so a noticeably longer frame
    // interval would fail here.
    EXPECT_LT(largestStep, 0.03);
}

// A window in sight is shown, not minimised and exposed; an item follows the window it is in.
// The wave breathes only while it is animated, visible and in sight.
TEST(OnScreen, TheWaveBreathesOnlyWhileItsWindowIsInSight)
{
    QQmlEngine engine;
    prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Klarinto
        Item {
            width: 100; height: 100
            Item { objectName: "holder"; KlarintoWave { objectName: "wave"; animated: true } }
        })",
                      QUrl());
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    QQuickItem *holder = childNamed(root.get(), "holder");
    QQuickItem *wave = childNamed(root.get(), "wave");
    const auto pulsing = [wave] { return wave->property("pulsing").toBool(); };
    EXPECT_FALSE(pulsing()) << "in no window";

    // Both windows are declared after the root and so go first; the root stays owned by its
    // pointer whichever window it is shown in.
    QQuickWindow window, other;
    root->setParentItem(window.contentItem());
    EXPECT_FALSE(pulsing()) << "in a window never shown";
    window.show();
    // Showing a window only asks for it. Exposure comes later as an event, and until then the wave
    // has no reason to pulse.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(pulsing()) << "shown";

    // The order matters, as a step starts from the state the one before it left. The first window
    // is already hidden when the item moves, so a pulse after that can come only from the second
    // window.
    const struct {
        const char *step;
        std::function<void()> act;
        bool pulsing;
    } steps[] = {
        {"minimised", [&] { window.showMinimized(); }, false},
        {"shown again", [&] { window.showNormal(); }, true},
        {"the item it is in hidden", [&] { holder->setVisible(false); }, false},
        {"that item shown again", [&] { holder->setVisible(true); }, true},
        {"the window hidden", [&] { window.hide(); }, false},
        {"moved to a window that shows",
         [&] {
             // The scene moves before the second window is shown, so the wave has to follow a
             // window that comes into sight after it was put there.
             root->setParentItem(other.contentItem());
             other.show();
         },
         true},
        {"that window closed", [&] { other.close(); }, false},
    };
    for (const auto &step : steps) {
        step.act();
        // Window changes arrive through the event loop, so the state is polled while events are
        // processed, for at most 2 seconds, and a failure names its step.
        EXPECT_TRUE(QTest::qWaitFor([&] { return pulsing() == step.pulsing; }, 2000)) << step.step;
    }
}
