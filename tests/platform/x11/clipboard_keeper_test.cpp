#include <gtest/gtest.h>

#include "platform/x11/clipboard_keeper.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace klarinto;

// A keeper that ends before it has read what it was to keep (its display gone, its binary
// missing) fails the hand-over; the quitting program still ends normally, not by SIGPIPE.
TEST(ClipboardKeeper, AKeeperThatEndsAtOnceFailsTheHandOverWithoutEndingTheProgram)
{
    // More than a pipe holds, so the write is still under way when the keeper has gone.
    QGuiApplication::clipboard()->setText(QString(1024 * 1024, QLatin1Char('k')));
    ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_FALSE(keepOwnedClipboardAfterExit(QStringLiteral("/bin/false")));
}
