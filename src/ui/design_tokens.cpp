/*
 * Supplies the colours, fonts, spring curves and motion state that the views draw with. Palette
 * colours come from bytes or from a base colour with an opacity, and text tones are darkened until
 * they stand out enough from the canvas. Colours and fonts are built on their first call, so one
 * token can use another wherever it is defined. KlarintoMotion follows a shared preference, which
 * has to be set before create runs, because create reads it once for the object it makes.
 */
#include "ui/design_tokens.h"

#include "platform/motion_preference.h"

#include <QFontDatabase>
#include <QPointer>

#include <cmath>
#include <numbers>

namespace klarinto {
namespace {

// Each byte must lie in 0 to 255, which maps to 0 to 1: 0x1A is 26, or about 0.102.
QColor fromBytes(int r, int g, int b)
{
    return QColor::fromRgbF(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f);
}

// Replaces the alpha rather than multiplying it, so an opacity already in the base colour is lost.
QColor withOpacity(QColor color, float opacity)
{
    color.setAlphaF(opacity);
    return color;
}

// Function-local statics give every token its thread-safe one-time construction.
#define KLARINTO_BYTES(name, r, g, b)                                                                                  \
    QColor KlarintoPalette::name()                                                                                     \
    {                                                                                                                  \
        static const QColor value = fromBytes(r, g, b);                                                                \
        return value;                                                                                                  \
    }
// The base may be another token, as in glowTeal, which builds teal() while its own static is being
// initialised. Tokens must therefore not depend on each other in a circle.
#define KLARINTO_OPACITY(name, base, opacity)                                                                          \
    QColor KlarintoPalette::name()                                                                                     \
    {                                                                                                                  \
        static const QColor value = withOpacity(base, opacity);                                                        \
        return value;                                                                                                  \
    }

} // namespace

// The text tones are measured against this colour, so changing it can shift all of them.
KLARINTO_BYTES(canvas, 0xF2, 0xF1, 0xEF)
KLARINTO_BYTES(ink, 0x1A, 0x1A, 0x1A)
// The design's #8A8A85 stands only 3:1 on the canvas; the same grey, darker, reads as small text.
QColor KlarintoPalette::secondaryText()
{
    static const QColor value = darkenedFor(fromBytes(0x8A, 0x8A, 0x85), canvas(), textToneContrast);
    return value;
}
KLARINTO_BYTES(tertiaryText, 0xB4, 0xB4, 0xAF)
KLARINTO_OPACITY(cardFill, QColor(Qt::white), 0.60f)
KLARINTO_OPACITY(cardStroke, QColor(Qt::white), 0.80f)
KLARINTO_OPACITY(white97, QColor(Qt::white), 0.97f)
KLARINTO_OPACITY(white84, QColor(Qt::white), 0.84f)
KLARINTO_OPACITY(white96, QColor(Qt::white), 0.96f)
KLARINTO_BYTES(secondaryButtonFill, 0xFA, 0xFA, 0xF8)
KLARINTO_OPACITY(hairline, QColor(Qt::black), 0.07f)
KLARINTO_BYTES(successBackground, 0xED, 0xF4, 0xEE)
// Like the secondary grey, the design's green (#3E7C4F) falls just short on its own notice.
QColor KlarintoPalette::successText()
{
    // Measured against the canvas, which is slightly darker than successBackground (luminance
    // about 0.880 against 0.889), so the contrast on the notice is a little higher than the one
    // tested here.
    static const QColor value = darkenedFor(fromBytes(0x3E, 0x7C, 0x4F), canvas(), textToneContrast);
    return value;
}
KLARINTO_BYTES(onboardingGreen, 0x4F, 0xAA, 0x5F)
KLARINTO_BYTES(teal, 0x00, 0xDD, 0xC6)
KLARINTO_BYTES(blue, 0x50, 0x7A, 0xFD)
KLARINTO_BYTES(violet, 0x9F, 0x8E, 0xFF)
KLARINTO_BYTES(chartTeal, 0x7F, 0xD4, 0xC1)
KLARINTO_BYTES(chartBlue, 0xA5, 0xB8, 0xFA)
KLARINTO_BYTES(chartOrange, 0xF5, 0xA9, 0x7F)
KLARINTO_BYTES(chartPink, 0xF2, 0xA8, 0xC4)
KLARINTO_BYTES(accent, 0x61, 0x4C, 0xD1)
KLARINTO_BYTES(activeKey, 0x82, 0x71, 0xE8)
KLARINTO_BYTES(toggleOn, 0x39, 0xD3, 0x97)
KLARINTO_BYTES(toggleOff, 0xC9, 0xC8, 0xC4)
KLARINTO_BYTES(chartAccent, 0x5B, 0x8D, 0xEF)
KLARINTO_BYTES(danger, 0xE5, 0x48, 0x4D)
KLARINTO_BYTES(amber, 0xF5, 0xA6, 0x23)
KLARINTO_OPACITY(glowTeal, teal(), 0.14f)
KLARINTO_OPACITY(glowViolet, violet(), 0.16f)
KLARINTO_OPACITY(glowBlue, blue(), 0.10f)

#define KLARINTO_TEXT_TONE(name, base)                                                                                 \
    QColor KlarintoPalette::name()                                                                                     \
    {                                                                                                                  \
        static const QColor value = darkenedFor(base(), canvas(), textToneContrast);                                   \
        return value;                                                                                                  \
    }
KLARINTO_TEXT_TONE(warningText, warning)
KLARINTO_TEXT_TONE(aiAccentText, aiAccent)
KLARINTO_TEXT_TONE(positiveText, positive)
KLARINTO_TEXT_TONE(dangerText, danger)
KLARINTO_TEXT_TONE(linkText, link)

#undef KLARINTO_BYTES
#undef KLARINTO_OPACITY
#undef KLARINTO_TEXT_TONE

qreal KlarintoPalette::relativeLuminance(const QColor &color)
{
    // Undoes the sRGB transfer curve, because the weights below apply to linear light. Near black
    // the curve is a straight line; above that it is a power: 0.102 becomes about 0.0103.
    const auto linear = [](float channel) {
        return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    // Accepts a colour in any model, such as the HSL tone from darkenedFor. Alpha is ignored, so a
    // translucent colour has to go through composited first for a true result.
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

qreal KlarintoPalette::contrastRatio(const QColor &a, const QColor &b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The ratio
    // runs from 1 for equal luminance to 21 for black on white; ink on the canvas gives 0.930 /
    // 0.0603, about 15.4.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Mixes by the upper colour's alpha and returns an opaque colour; the alpha of the lower one is
// ignored. White at 0.60 over a red channel of 0.949 gives 0.6 + 0.4 * 0.949, about 0.98.
QColor KlarintoPalette::composited(const QColor &over, const QColor &under)
{
    const QColor top = over.toRgb();
    const QColor bottom = under.toRgb();
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

// Lowers the lightness in small steps until the contrast reaches the minimum; a colour that
// already has it keeps its tone. This suits light backgrounds. If even black falls short, the loop
// ends at lightness 0 and returns black, so the minimum is not guaranteed.
QColor KlarintoPalette::darkenedFor(const QColor &color, const QColor &against, qreal minimum)
{
    QColor tone = color.toHsl();
    // Hue and saturation are read once, before the loop, so repeated conversion cannot make the
    // tint drift. A grey has no hue and reports -1, which fromHslF accepts.
    const float hue = tone.hslHueF();
    const float saturation = tone.hslSaturationF();
    float lightness = tone.lightnessF();
    while (contrastRatio(tone, against) < minimum && lightness > 0) {
        lightness = std::max(0.0f, lightness - 0.005f);
        tone = QColor::fromHslF(hue, saturation, lightness, color.alphaF());
    }
    return tone.toRgb();
}

namespace {

QFont outfit(qreal designSize, QFont::Weight weight)
{
    QFont font(KlarintoTypography::familyName());
    // A design unit is 0.75 point, the ratio of 72 to 96 units per inch, so the hero size of 42
    // becomes 31.5 points.
    font.setPointSizeF(designSize * 0.75);
    font.setWeight(weight);
    return font;
}

} // namespace

const QString &KlarintoTypography::familyName()
{
    static const QString name = QStringLiteral("Outfit");
    return name;
}

qreal KlarintoTypography::designSize(const QFont &font)
{
    // The inverse of the scaling in outfit: 31.5 points give 42. It needs a font sized in points,
    // as one sized in pixels reports -1.
    return font.pointSizeF() / 0.75;
}

#define KLARINTO_FONT(name, size, weight)                                                                              \
    QFont KlarintoTypography::name()                                                                                   \
    {                                                                                                                  \
        static const QFont value = outfit(size, weight);                                                               \
        return value;                                                                                                  \
    }
KLARINTO_FONT(hero, 42, QFont::DemiBold)
KLARINTO_FONT(display, 28, QFont::DemiBold)
KLARINTO_FONT(title, 20, QFont::DemiBold)
KLARINTO_FONT(headline, 16, QFont::DemiBold)
KLARINTO_FONT(bodyLarge, 15.5, QFont::Normal)
KLARINTO_FONT(body, 14.5, QFont::Normal)
KLARINTO_FONT(callout, 13.5, QFont::Normal)
KLARINTO_FONT(label, 13.5, QFont::DemiBold)
KLARINTO_FONT(small, 13, QFont::Normal)
KLARINTO_FONT(footnote, 12.5, QFont::Normal)
KLARINTO_FONT(footnoteSemibold, 12.5, QFont::DemiBold)
KLARINTO_FONT(badge, 11, QFont::Bold)
KLARINTO_FONT(micro, 10, QFont::Medium)
#undef KLARINTO_FONT

QFont KlarintoTypography::keyCap()
{
    // The system's fixed font is looked up once, so a later change of that setting does not reach
    // key caps. At 9.375 points it matches the footnote size.
    static const QFont value = [] {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(12.5 * 0.75);
        font.setWeight(QFont::DemiBold);
        return font;
    }();
    return value;
}

QString KlarintoTypography::keepingCommandsWhole(const QString &text)
{
    // A word joiner forbids a line break on either side of it and shows nothing; Qt's line breaking
    // still breaks after a space before one, so a space that must hold is a no-break space.
    constexpr QChar wordJoiner(0x2060);
    constexpr QChar noBreakSpace(0x00A0);
    // The null character that stands for "no next character" is neither letter nor digit, so a
    // hyphen at the end of the text gets no joiner.
    const auto joinsWord = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('-'); };
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        // A program and its option ("klarinto --word-correction") stay on one line too.
        if (c == QLatin1Char(' ') && next == QLatin1Char('-') && i + 2 < text.size() && joinsWord(text[i + 2])) {
            // The hyphen itself is added on the next pass. In "a - b" a space follows the hyphen,
            // so the space before it stays an ordinary one where the line may break.
            out += noBreakSpace;
            continue;
        }
        out += c;
        // The joiner goes after the hyphen, where a line could otherwise break.
        // "--word-correction" gets three: after each leading hyphen and after the one between the
        // words. Ordinary hyphenated words are held together too.
        if (c == QLatin1Char('-') && joinsWord(next)) out += wordJoiner;
    }
    return out;
}

// Takes out what keepingCommandsWhole put in, giving plain spaces and hyphens again. It cannot
// tell those characters from ones the text had before, so these are changed as well.
QString KlarintoTypography::asRead(const QString &shown)
{
    QString read = shown;
    return read.remove(QChar(0x2060)).replace(QChar(0x00A0), QLatin1Char(' '));
}

int Spring::duration() const
{
    // Underdamped spring with natural frequency 2π/response: the envelope e^(-ζωt) falls
    // below 2 % after t = ln(50) / (ζω).
    const double omega = 2 * std::numbers::pi / response;
    // The response is in seconds and the result in milliseconds. With response 0.5 and damping
    // 0.8, omega is 12.57 and the time is 3.912 / 10.05, or 389 ms. Both values must be above
    // zero, or the division has no usable result.
    return int(std::lround(1000.0 * std::log(50.0) / (dampingFraction * omega)));
}

qreal Spring::overshootFraction() const
{
    // A spring damped at 1 or more does not pass its target. Returning here also keeps the root
    // below from being zero or undefined.
    if (dampingFraction >= 1) return 0;
    // Damping 0.8 gives exp(-pi * 0.8 / 0.6), about 0.015, so the movement passes its target by
    // 1.5 %.
    return std::exp(-std::numbers::pi * dampingFraction / std::sqrt(1 - dampingFraction * dampingFraction));
}

// Damping 0.8 gives about 0.0152 * 17.0158, or 0.26. A result of 0 turns OutBack into a plain
// cubic ease-out.
qreal Spring::overshoot() const
{
    // OutBack's peak overshoot is close to linear in its parameter for small values: the
    // default 1.70158 overshoots by 10 %.
    return overshootFraction() * 17.0158;
}

QEasingCurve Spring::easing() const
{
    // The curve passes its target once and settles, without the spring's later swings. It carries
    // no time of its own, so an animation needs duration() beside it.
    QEasingCurve curve(QEasingCurve::OutBack);
    curve.setOvershoot(overshoot());
    return curve;
}

namespace {
QPointer<MotionPreference> &sharedPreference()
{
    // Does not own the preference. The pointer turns null when the object is destroyed, so create
    // then passes null instead of a dangling pointer.
    static QPointer<MotionPreference> preference;
    return preference;
}
} // namespace

KlarintoMotion::KlarintoMotion(MotionPreference *preference, QObject *parent)
    : QObject(parent), m_preference(preference)
{
    if (m_preference) connect(m_preference, &MotionPreference::changed, this, &KlarintoMotion::refresh);
    // Takes over the present setting, since the signal tells only of later changes.
    refresh();
}

void KlarintoMotion::refresh()
{
    // Having no preference counts as not reducing motion.
    const bool reduce = m_preference && m_preference->reducesMotion();
    if (reduce == m_reduceMotion) return;
    // Stored before the signal, so a handler that reads the property sees the new value.
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
}

// Reaches only the objects that create makes afterwards; existing ones keep the preference they
// were given.
void KlarintoMotion::setSharedPreference(MotionPreference *preference)
{
    sharedPreference() = preference;
}

double KlarintoMotion::waveBarScale(int index, double elapsedMs)
{
    constexpr double swingMs = 700, delayPerBarMs = 150, lowest = 0.72;
    // The middle bar stands still, and an index outside 0 to 2 gets full height.
    if (index == 1 || index < 0 || index > 2) return 1;
    // Each bar starts 150 ms per index late, so bar 2 waits 300 ms at full height before its first
    // swing.
    const double into = elapsedMs - index * delayPerBarMs;
    if (into <= 0) return 1;
    // Where the bar stands in its swing down and back up: 0 at full height, 1 at its lowest.
    const double cycle = std::fmod(into, 2 * swingMs) / swingMs;
    // Folds the cycle, which runs from 0 up to 2, into a way down and a way back: 1.5 becomes 0.5.
    const double t = cycle <= 1 ? cycle : 2 - cycle;
    // Slow at both ends and fastest in the middle, with the two halves meeting at 0.5. For bar 0
    // at 350 ms, t is 0.5 and the scale 1 - 0.28 * 0.5 = 0.86; at 700 ms it reaches the lowest,
    // 0.72.
    const double eased = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    return 1 - (1 - lowest) * eased;
}

KlarintoMotion *KlarintoMotion::create(QQmlEngine *, QJSEngine *)
{
    return new KlarintoMotion(sharedPreference().data());
}

} // namespace klarinto
