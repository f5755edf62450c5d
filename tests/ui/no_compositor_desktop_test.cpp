// The listening overlay and the word-correction panel on an X11 desktop that draws no see-through
// windows: the test desktop's window manager runs without a compositor. What a user sees is read
// back from the screen over a coloured desk: the desk shows wherever the window is cut away, and
// nothing of the plate or the card reaches the window's edge, where it would be cut off.
#include "ui/bundled_assets.h"
#include "ui/listening_overlay.h"
#include "ui/word_correction_panel.h"

#include "foundation/clock.h"
#include "platform/desktop_compositing.h"
#include "platform/window_focus.h"
#include "xtest_keyboard.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRasterWindow>
#include <QScreen>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace klarinto;
using klarinto::testing::processEventsUntil;

namespace {

const QColor desk(0x2a, 0x9d, 0x8f);

// A frameless window over the whole screen in one colour, under the windows under test.
class Desk : public QRasterWindow
{
public:
    Desk()
    {
        setFlags(Qt::FramelessWindowHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), desk); }
};

bool isDesk(QRgb pixel)
{
    return qAbs(qRed(pixel) - desk.red()) <= 2 && qAbs(qGreen(pixel) - desk.green()) <= 2 &&
           qAbs(qBlue(pixel) - desk.blue()) <= 2;
}

// What the screen shows where the window is.
QImage screenUnder(const QWindow &window)
{
    const QRect box = window.geometry();
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, box.x(), box.y(), box.width(), box.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The pixels of the image's outermost ring that are not the desk.
int coveredEdgePixels(const QImage &image)
{
    int covered = 0;
    for (int x = 0; x < image.width(); ++x)
        covered += !isDesk(image.pixel(x, 0)) + !isDesk(image.pixel(x, image.height() - 1));
    for (int y = 1; y + 1 < image.height(); ++y)
        covered += !isDesk(image.pixel(0, y)) + !isDesk(image.pixel(image.width() - 1, y));
    return covered;
}

// The window's pixels along the cut, next to the desk, that are dark: a rim in a colour the screen
// cannot blend without a compositor shows black there.
int darkRimPixels(const QImage &image)
{
    int dark = 0;
    for (int y = 1; y + 1 < image.height(); ++y)
        for (int x = 1; x + 1 < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (isDesk(pixel) || qGray(pixel) >= 150) continue;
            dark += isDesk(image.pixel(x - 1, y)) || isDesk(image.pixel(x + 1, y)) || isDesk(image.pixel(x, y - 1)) ||
                    isDesk(image.pixel(x, y + 1));
        }
    return dark;
}

// Owns the screen's compositing selection, as a compositing manager does while it runs.
class CompositorStandIn
{
public:
    CompositorStandIn()
    {
        int screen = 0;
        m_connection = xcb_connect(nullptr, &screen);
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        auto *atom = xcb_intern_atom_reply(m_connection,
                                           xcb_intern_atom(m_connection, 0, name.size(), name.constData()), nullptr);
        const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, root->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(m_connection, m_window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        sync();
    }
    ~CompositorStandIn()
    {
        xcb_destroy_window(m_connection, m_window);
        sync();
        xcb_disconnect(m_connection);
    }
    CompositorStandIn(const CompositorStandIn &) = delete;
    CompositorStandIn &operator=(const CompositorStandIn &) = delete;

private:
    // A flush only sends: the server may still answer the probe's connection first. A round trip
    // means it has done what this connection asked.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
};

struct NoFocus final : WindowFocus {
    std::optional<quint64> activeWindow() override { return std::nullopt; }
    bool focusWindow(quint64) override { return true; }
};

class NoCompositorDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prepareEngine(engine);
        ASSERT_TRUE(processEventsUntil([&] { return desk.isExposed(); }));
    }
    // Waits until the window is on the screen with its content drawn over the desk.
    static bool drawn(QWindow &window)
    {
        return processEventsUntil(
            [&] {
                if (!window.isExposed()) return false;
                const QImage image = screenUnder(window);
                return !isDesk(image.pixel(image.width() / 2, image.height() / 2));
            },
            10'000);
    }

    QQmlEngine engine;
    Desk desk;
};

TEST_F(NoCompositorDesktop, TheProbeFollowsTheScreensCompositingSelection)
{
    EXPECT_FALSE(desktopCompositesWindows()) << "the test desktop runs no compositor";
    {
        CompositorStandIn compositor;
        EXPECT_TRUE(desktopCompositesWindows());
    }
    EXPECT_FALSE(desktopCompositesWindows()) << "the compositor has gone again";
}

TEST_F(NoCompositorDesktop, TheOverlaysPlateFitsItsWindowWithTheLongestReason)
{
    VirtualClock clock;
    ListeningOverlayController overlay(engine, clock, desktopCompositesWindows);
    ListeningOverlayInputs inputs;
    inputs.status = DictationStatus::error;
    inputs.problem = QStringLiteral("Dit tekstveld ondersteunt geen directe invoer. Het actieve tekstveld kon niet "
                                    "veilig worden gecontroleerd; je tekst is behouden. Je tekst kan opnieuw worden "
                                    "geplakt.");
    overlay.updatePresentation(inputs);
    QQuickView &window = *overlay.window();
    ASSERT_TRUE(drawn(window));
    // Past the badge's fade-in, so the plate has its full size.
    processEventsUntil([] { return false; }, 600);

    const QRect inside = QRect(QPoint(0, 0), window.size()).adjusted(4, 4, -4, -4);
    EXPECT_TRUE(inside.contains(window.mask().boundingRect()))
        << "the cut lies within the window: " << window.mask().boundingRect().width() << "x"
        << window.mask().boundingRect().height();
    const QImage screen = screenUnder(window);
    EXPECT_EQ(coveredEdgePixels(screen), 0) << "the plate reaches the window's edge";
    EXPECT_TRUE(isDesk(screen.pixel(2, 2))) << "the desk shows through the cut corners";
    EXPECT_EQ(darkRimPixels(screen), 0) << "a dark rim along the plate's cut";
}

TEST_F(NoCompositorDesktop, TheCorrectionPanelShowsItsCardAndTheDeskAroundIt)
{
    WordCorrectionActions actions;
    NoFocus focus;
    WordCorrectionPanelController panel(engine, focus, actions, desktopCompositesWindows);
    panel.updateCorrectionPresentation(WordCorrectionRequest{QUuid::createUuid(), QStringLiteral("klarinto")}, {});
    QQuickView &window = *panel.window();
    ASSERT_TRUE(drawn(window));
    processEventsUntil([] { return false; }, 300);

    const QImage screen = screenUnder(window);
    EXPECT_EQ(coveredEdgePixels(screen), 0) << "the shadow's margin shows black";
    const QQuickItem *card = window.rootObject()->findChild<QQuickItem *>(QStringLiteral("card"));
    ASSERT_TRUE(card);
    // The card itself is drawn, right up to its edges.
    const QRect cardBox = card->mapRectToScene(QRectF(0, 0, card->width(), card->height())).toRect();
    for (const QPoint point : {cardBox.center(), QPoint(cardBox.center().x(), cardBox.top() + 2),
                               QPoint(cardBox.left() + 2, cardBox.center().y())})
        EXPECT_FALSE(isDesk(screen.pixel(point))) << point.x() << "," << point.y();
    EXPECT_TRUE(isDesk(screen.pixel(cardBox.topLeft()))) << "the rounded corner is cut away";
    // Along the straight edges and round the corners.
    EXPECT_EQ(darkRimPixels(screen), 0) << "a dark rim along the card's cut";
}

} // namespace
