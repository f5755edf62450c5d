#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QObject>
#include <QSize>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace klarinto {

class MotionPreference;

// The smallest window every view lays out in, by reflowing and scrolling: a tiling desktop gives a
// window whatever size it likes (sway tiles one beside another at half the screen), so the views
// never count on more, and the windows ask for no more either.
inline constexpr QSize smallestWindowSize{480, 400};

// The colour tokens every view draws with. Base colours are built once from their bytes as
// exact fractions of 255; alias tokens return their source's value, so they can never drift.
class KlarintoPalette : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
#define KLARINTO_COLOR_TOKEN(name) Q_PROPERTY(QColor name READ name CONSTANT)
    KLARINTO_COLOR_TOKEN(canvas)
    KLARINTO_COLOR_TOKEN(ink)
    KLARINTO_COLOR_TOKEN(secondaryText)
    KLARINTO_COLOR_TOKEN(tertiaryText)
    KLARINTO_COLOR_TOKEN(cardFill)
    KLARINTO_COLOR_TOKEN(cardStroke)
    KLARINTO_COLOR_TOKEN(white97)
    KLARINTO_COLOR_TOKEN(white84)
    KLARINTO_COLOR_TOKEN(white96)
    KLARINTO_COLOR_TOKEN(secondaryButtonFill)
    KLARINTO_COLOR_TOKEN(hairline)
    KLARINTO_COLOR_TOKEN(successBackground)
    KLARINTO_COLOR_TOKEN(successText)
    KLARINTO_COLOR_TOKEN(onboardingGreen)
    KLARINTO_COLOR_TOKEN(teal)
    KLARINTO_COLOR_TOKEN(blue)
    KLARINTO_COLOR_TOKEN(violet)
    KLARINTO_COLOR_TOKEN(chartTeal)
    KLARINTO_COLOR_TOKEN(chartBlue)
    KLARINTO_COLOR_TOKEN(chartOrange)
    KLARINTO_COLOR_TOKEN(chartPink)
    KLARINTO_COLOR_TOKEN(accent)
    KLARINTO_COLOR_TOKEN(activeKey)
    KLARINTO_COLOR_TOKEN(toggleOn)
    KLARINTO_COLOR_TOKEN(toggleOff)
    KLARINTO_COLOR_TOKEN(chartAccent)
    KLARINTO_COLOR_TOKEN(danger)
    KLARINTO_COLOR_TOKEN(amber)
    KLARINTO_COLOR_TOKEN(surface)
    KLARINTO_COLOR_TOKEN(chartBackground)
    KLARINTO_COLOR_TOKEN(fieldBackground)
    KLARINTO_COLOR_TOKEN(hairlineStroke)
    KLARINTO_COLOR_TOKEN(link)
    KLARINTO_COLOR_TOKEN(positive)
    KLARINTO_COLOR_TOKEN(aiAccent)
    KLARINTO_COLOR_TOKEN(warning)
    KLARINTO_COLOR_TOKEN(glowTeal)
    KLARINTO_COLOR_TOKEN(glowViolet)
    KLARINTO_COLOR_TOKEN(glowBlue)
    KLARINTO_COLOR_TOKEN(warningText)
    KLARINTO_COLOR_TOKEN(aiAccentText)
    KLARINTO_COLOR_TOKEN(positiveText)
    KLARINTO_COLOR_TOKEN(dangerText)
    KLARINTO_COLOR_TOKEN(linkText)
#undef KLARINTO_COLOR_TOKEN
public:
    using QObject::QObject;

    static QColor canvas();
    static QColor ink();
    static QColor secondaryText();
    static QColor tertiaryText();
    static QColor cardFill();
    static QColor cardStroke();
    static QColor white97();
    static QColor white84();
    static QColor white96();
    static QColor secondaryButtonFill();
    static QColor hairline();
    static QColor successBackground();
    static QColor successText();
    static QColor onboardingGreen();
    static QColor teal();
    static QColor blue();
    static QColor violet();
    static QColor chartTeal();
    static QColor chartBlue();
    static QColor chartOrange();
    static QColor chartPink();
    static QColor accent();
    static QColor activeKey();
    static QColor toggleOn();
    static QColor toggleOff();
    static QColor chartAccent();
    static QColor danger();
    static QColor amber();
    static QColor surface()
    {
        return canvas();
    }
    static QColor chartBackground()
    {
        return canvas();
    }
    static QColor fieldBackground()
    {
        return surface();
    }
    static QColor hairlineStroke()
    {
        return hairline();
    }
    static QColor link()
    {
        return blue();
    }
    static QColor positive()
    {
        return teal();
    }
    static QColor aiAccent()
    {
        return violet();
    }
    static QColor warning()
    {
        return amber();
    }
    static QColor glowTeal();
    static QColor glowViolet();
    static QColor glowBlue();

    // Text in an accent colour: the same hue, darkened until it reads on the light surfaces
    // (the bright tones stay for symbols, bars and fills).
    static QColor warningText();
    static QColor aiAccentText();
    static QColor positiveText();
    static QColor dangerText();
    static QColor linkText();

    // The contrast every text tone keeps against the canvas: above the 4.5:1 that small text
    // needs, so that it still holds on the darker grounds texts meet (grouped settings, a
    // selected row, a tinted notice).
    static constexpr qreal textToneContrast = 5.2;
    // Relative luminance and contrast ratio as accessibility guidelines define them, of opaque colours.
    static qreal relativeLuminance(const QColor &color);
    static qreal contrastRatio(const QColor &a, const QColor &b);
    // A translucent colour laid over an opaque one.
    static QColor composited(const QColor &over, const QColor &under);
    // `color` with its hue and saturation kept, darkened just enough to stand `minimum`:1 against
    // `against` (unchanged when it already does).
    static QColor darkenedFor(const QColor &color, const QColor &against, qreal minimum);
    // The same for QML: a fill dark enough for white text on it, for example.
    Q_INVOKABLE QColor toneFor(const QColor &color, const QColor &against, qreal minimum) const
    {
        return darkenedFor(color, against, minimum);
    }
    // The text tone of any colour, as the named text tones are made.
    Q_INVOKABLE QColor textTone(const QColor &color) const
    {
        return darkenedFor(color, canvas(), textToneContrast);
    }
};

// The font ramp. Sizes are the design's points, which are logical pixels at 96 dpi; the fonts
// are given in points (0.75 of the design size) so that they follow the desktop's font scaling.
class KlarintoTypography : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
#define KLARINTO_FONT_TOKEN(name) Q_PROPERTY(QFont name READ name CONSTANT)
    KLARINTO_FONT_TOKEN(hero)
    KLARINTO_FONT_TOKEN(display)
    KLARINTO_FONT_TOKEN(title)
    KLARINTO_FONT_TOKEN(headline)
    KLARINTO_FONT_TOKEN(bodyLarge)
    KLARINTO_FONT_TOKEN(body)
    KLARINTO_FONT_TOKEN(callout)
    KLARINTO_FONT_TOKEN(label)
    KLARINTO_FONT_TOKEN(small)
    KLARINTO_FONT_TOKEN(footnote)
    KLARINTO_FONT_TOKEN(footnoteSemibold)
    KLARINTO_FONT_TOKEN(badge)
    KLARINTO_FONT_TOKEN(micro)
    KLARINTO_FONT_TOKEN(keyCap)
#undef KLARINTO_FONT_TOKEN
public:
    using QObject::QObject;

    static const QString &familyName();
    // The design size of a token in logical pixels, for layout arithmetic.
    static qreal designSize(const QFont &font);

    static QFont hero();
    static QFont display();
    static QFont title();
    static QFont headline();
    static QFont bodyLarge();
    static QFont body();
    static QFont callout();
    static QFont label();
    static QFont small();
    static QFont footnote();
    // The footnote size made semibold: segment labels and the overlay badges.
    static QFont footnoteSemibold();
    static QFont badge();
    static QFont micro();
    static QFont keyCap();

    // The text as a view lays it out: a line never breaks inside a command or a key chord
    // ("klarinto --toggle-hands-free", "Ctrl-spatie"). A word joiner (U+2060) goes after every
    // hyphen that a letter, a digit or another hyphen follows, and the space before an option
    // ("-x", "--x") becomes a no-break space (U+00A0). For display only: a screen reader reads the
    // text as it was (KlarintoText and SymbolLabel name themselves by it).
    Q_INVOKABLE static QString keepingCommandsWhole(const QString &text);
    // The text as a screen reader reads it: without the marks keepingCommandsWhole put in.
    Q_INVOKABLE static QString asRead(const QString &shown);
};

// One spring of the design, given as the response time and damping fraction it was tuned
// with, and the eased animation that stands in for it in Qt Quick.
class Spring
{
    Q_GADGET
    QML_VALUE_TYPE(spring)
    Q_PROPERTY(qreal response MEMBER response CONSTANT)
    Q_PROPERTY(qreal dampingFraction MEMBER dampingFraction CONSTANT)
    Q_PROPERTY(int duration READ duration CONSTANT)
    Q_PROPERTY(qreal overshoot READ overshoot CONSTANT)
public:
    qreal response = 0;
    qreal dampingFraction = 1;

    // Milliseconds until the spring has settled within 2 % of its target.
    int duration() const;
    // The OutBack overshoot parameter whose peak matches the spring's first overshoot.
    qreal overshoot() const;
    // The first overshoot as a fraction of the distance travelled (0 for damping fraction 1).
    qreal overshootFraction() const;
    QEasingCurve easing() const;
};

// The motion tokens and the desktop's wish for less motion.
class KlarintoMotion : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(klarinto::Spring overlaySpring READ overlaySpring CONSTANT)
    Q_PROPERTY(klarinto::Spring overlaySnapSpring READ overlaySnapSpring CONSTANT)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(int waveFrameInterval READ waveFrameInterval CONSTANT)
public:
    explicit KlarintoMotion(MotionPreference *preference = nullptr, QObject *parent = nullptr);

    static Spring overlaySpring() { return {0.35, 0.75}; }
    static Spring overlaySnapSpring() { return {0.28, 0.68}; }

    // The wave's breathing is drawn every 33 ms (30 frames a second), not at the display's rate:
    // its bars travel a few points, which 30 steps a second show as smoothly, and each frame draws
    // the window again (all of it where OpenGL runs on the CPU).
    static constexpr int waveFrameIntervalMs = 33;
    static int waveFrameInterval() { return waveFrameIntervalMs; }
    // The height of the wave's bar `index` (0 to 2), as a fraction of its own, `elapsedMs` after the
    // breathing began: the outer bars ease in and out to 0.72 and back in 0.7 s each way without
    // end, bar i starting i × 0.15 s late; the middle bar stays at full height.
    Q_INVOKABLE static double waveBarScale(int index, double elapsedMs);

    bool reduceMotion() const { return m_reduceMotion; }

    // The preference the QML singleton follows; set once before the first engine loads.
    static void setSharedPreference(MotionPreference *preference);
    static KlarintoMotion *create(QQmlEngine *, QJSEngine *);

Q_SIGNALS:
    void reduceMotionChanged();

private:
    void refresh();

    MotionPreference *m_preference = nullptr;
    bool m_reduceMotion = false;
};

} // namespace klarinto
