// The screenshot tool's look over a scene, on small scenes that each hold one fault (or one thing
// that only looks like a fault and is meant so).
#include "layout_check.h"
#include "support/row_test_name.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One scene and its verdict. The name also becomes the test's name through RowTestName, so two
// rows must still differ once their spaces and punctuation have turned into '_'.
struct Case {
    const char *name;
    const char *qml;
    // A piece of the one fault expected, or nothing for a scene that passes.
    const char *fault;
};

// The fault texts are pieces of checkLayout's own wording, so rewording a message there means
// changing its row here. The sizes and colours are chosen to trip one rule: #B4B4AF on #F2F1EF has
// a contrast of about 1.8:1, far below 4.5:1, while #8A8A85 on white has about 3.5:1 and passes
// only because its text is large. The row at x -60 counts as cut off because contentWidth equals
// the view's width, which leaves no way to scroll it into sight.
const Case cases[] = {
    {"a tidy card passes",
     R"(Rectangle { color: "#F2F1EF"; width: 300; height: 200
          Rectangle { x: 10; y: 10; width: 280; height: 100; color: "white"
            Column { x: 12; y: 12; spacing: 8
              Text { text: "Titel"; color: "#1A1A1A"; font.pixelSize: 20 }
              Text { text: "Uitleg in twee regels"; color: "#5F5F5A"; font.pixelSize: 13 } } } })",
     nullptr},
    {"siblings on top of each other",
     R"(Rectangle { color: "white"; width: 300; height: 200
          Text { x: 10; y: 10; text: "Opnieuw verwerken"; font.pixelSize: 14 }
          Text { x: 40; y: 14; text: "Verwijder opname"; font.pixelSize: 14 } })",
     "overlaps"},
    {"a label wider than its card",
     R"(Rectangle { color: "#F2F1EF"; width: 300; height: 200
          Rectangle { x: 10; y: 10; width: 120; height: 60; color: "white"
            Text { x: 10; y: 10; text: "Een veel te lange regel tekst"; font.pixelSize: 14 } } })",
     "sticks out of"},
    {"a button past the window's edge",
     R"(import QtQuick.Controls.Basic
        Rectangle { color: "white"; width: 300; height: 200
          Button { x: 250; y: 10; text: "Verberg" } })",
     "outside the window"},
    {"text cut off without an ellipsis",
     R"(Rectangle { color: "white"; width: 300; height: 200
          Text { x: 10; y: 10; width: 60; text: "Toegankelijkheid"; font.pixelSize: 14 } })",
     "wide in a box of 60"},
    {"a button caption cut short, even with an ellipsis",
     R"(import QtQuick.Controls.Basic
        Rectangle { color: "white"; width: 300; height: 200
          Button { x: 10; y: 10; width: 70; text: "Open toegankelijkheid" } })",
     "caption is cut short"},
    {"a list row made a button elides its summary line",
     R"(import QtQuick.Controls.Basic
        Rectangle { color: "white"; width: 300; height: 200
          AbstractButton { x: 10; y: 10; width: 120; height: 40
            Column { width: parent.width
              Text { text: "Amsterdam"; font.pixelSize: 14 }
              Text { width: parent.width; text: "Naam · Als amsterdam verschijnt"; elide: Text.ElideRight; font.pixelSize: 12 } } } })",
     nullptr},
    {"faint text on the canvas",
     R"(Rectangle { color: "#F2F1EF"; width: 300; height: 200
          Text { x: 10; y: 10; text: "Laatste 30 dagen"; color: "#B4B4AF"; font.pixelSize: 13 } })",
     "needs 4.5:1"},
    {"large text needs only 3:1",
     R"(Rectangle { color: "white"; width: 300; height: 200
          Text { x: 10; y: 10; text: "Stap 2"; color: "#8A8A85"; font.pixelSize: 28 } })",
     nullptr},
    {"a row cut off at the side of a view that scrolls only up and down",
     R"(Rectangle { color: "white"; width: 300; height: 200
          Flickable { x: 10; y: 10; width: 200; height: 120; clip: true; contentWidth: width; contentHeight: 300
            Row { x: -60; spacing: 8
              Text { text: "Open woordenboek"; font.pixelSize: 14 }
              Text { text: "Week"; font.pixelSize: 14 } } } })",
     "cut off at the side of"},
    {"scrolled content, an eliding label and text under a dialog's scrim pass",
     R"(Rectangle { color: "white"; width: 300; height: 200
          Flickable { x: 10; y: 10; width: 200; height: 60; clip: true; contentHeight: 300
            Column { Repeater { model: 12; Text { text: "Regel " + index; font.pixelSize: 14 } } } }
          Flickable { x: 220; y: 10; width: 70; height: 20; clip: true; contentWidth: 300
            Text { text: "Een rij die opzij schuift"; font.pixelSize: 14 } }
          Text { x: 10; y: 90; width: 80; elide: Text.ElideRight; text: "Een lange naam van een programma" }
          Text { x: 10; y: 130; text: "Achter het dialoogvenster"; color: "#6A6A65" }
          Rectangle { anchors.fill: parent; color: Qt.rgba(0, 0, 0, 0.4) } })",
     nullptr},
};

class LayoutCheck : public ::testing::TestWithParam<Case>
{};

// Builds the row's scene, shows it in a window of the same size, takes a picture and gives both
// the item tree and the picture to checkLayout.
TEST_P(LayoutCheck, FindsTheOneFaultOfItsScene)
{
    const Case &c = GetParam();
    // As the tool draws: the same pictures with and without a GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // Imports must come before the first object in QML, so putting this one in front works both
    // for scenes that open with an import of their own and for those that open with a Rectangle.
    // The URL only gives error messages a file name.
    component.setData(QByteArray("import QtQuick\n") + c.qml, QUrl(QStringLiteral("scene.qml")));
    // This pointer owns the scene. setParentItem() below makes the window's content item its
    // visual parent, not its owner, and the window, declared later, is destroyed first.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << qPrintable(component.errorString());
    auto *root = qobject_cast<QQuickItem *>(object.get());
    ASSERT_TRUE(root);

    QQuickWindow window;
    window.resize(int(root->width()), int(root->height()));
    root->setParentItem(window.contentItem());
    // Set by hand, so the bounds the check starts from are the scene's own and do not wait for the
    // window's resize to come through.
    window.contentItem()->setSize(root->size());
    window.show();
    // Taken after the scene is in place and shown, and directly before the check, so the pixels
    // and the items describe the same state.
    const QImage picture = window.grabWindow();

    const QStringList faults = checkLayout(window.contentItem(), picture);
    if (!c.fault) {
        EXPECT_TRUE(faults.isEmpty()) << qPrintable(faults.join(QLatin1Char('\n')));
        return;
    }
    // Exactly one: a scene that sets off a second rule as well fails here, with all messages
    // printed. It has to be an ASSERT, because first() below needs a list that is not empty.
    ASSERT_EQ(faults.size(), 1) << qPrintable(faults.join(QLatin1Char('\n')));
    EXPECT_TRUE(faults.first().contains(QLatin1String(c.fault))) << qPrintable(faults.first());
}

// The row "large text needs only 3:1" runs as
// Scenes/LayoutCheck.FindsTheOneFaultOfItsScene/large_text_needs_only_3_1.
INSTANTIATE_TEST_SUITE_P(Scenes, LayoutCheck, ::testing::ValuesIn(cases), klarinto::RowTestName());

} // namespace
