/*
 * Probes the live desktop session through its real client libraries: an X server through xcb, the
 * accessibility bus through D-Bus, audio through PulseAudio's simple API and a password store
 * through libsecret. The tests share no state and do not depend on their order. The audio test
 * needs a default source that hears the default sink, since it plays a tone on one and looks for
 * it on the other.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

#include <libsecret/secret.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

TEST(DesktopServices, XServerIsReachable)
{
    int screen = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screen);
    // xcb_connect returns a connection object even when it fails, so the error code tells whether
    // the server answered, not a null check.
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    EXPECT_NE(xcb_setup_roots_iterator(xcb_get_setup(c)).rem, 0);
    xcb_disconnect(c);
}

TEST(DesktopServices, AccessibilityBusIsEnabled)
{
    QDBusInterface props(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                         QStringLiteral("org.freedesktop.DBus.Properties"), QDBusConnection::sessionBus());
    QDBusReply<QDBusVariant> enabled =
        props.call(QStringLiteral("Get"), QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"));
    ASSERT_TRUE(enabled.isValid()) << enabled.error().message().toStdString();
    EXPECT_TRUE(enabled.value().variant().toBool());

    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                       QDBusConnection::sessionBus());
    QDBusReply<QString> address = bus.call(QStringLiteral("GetAddress"));
    ASSERT_TRUE(address.isValid());
    EXPECT_FALSE(address.value().isEmpty());
}

TEST(DesktopServices, DefaultSourceDeliversWhatTheSinkPlays)
{
    constexpr int rate = 16000;
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    int error = 0;
    pa_simple *rec =
        pa_simple_new(nullptr, "klarinto-test", PA_STREAM_RECORD, nullptr, "record", &spec, nullptr, nullptr, &error);
    ASSERT_NE(rec, nullptr) << pa_strerror(error);
    pa_simple *play =
        pa_simple_new(nullptr, "klarinto-test", PA_STREAM_PLAYBACK, nullptr, "play", &spec, nullptr, nullptr, &error);
    ASSERT_NE(play, nullptr) << pa_strerror(error);

    std::atomic<bool> stop{false};
    std::thread player([&] {
        std::vector<float> tone(rate / 10);
        for (size_t n = 0; !stop; ++n) {
            // Counting samples across blocks keeps the phase continuous: block 1 starts at sample
            // 1600, where block 0 ended, so the joins make no clicks.
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = 0.5f * std::sin(2 * M_PI * 440.0 * double(n * tone.size() + i) / rate);
            // The blocking write paces this thread. It passes no error pointer, which leaves the
            // error variable to the reading thread.
            if (pa_simple_write(play, tone.data(), tone.size() * sizeof(float), nullptr) < 0) break;
        }
    });

    // The tone reaches the monitor once the sink has resumed and the player's buffer has filled:
    // on a busy machine, in the sanitizer's tree, that has taken longer than the first second.
    double peak = 0;
    int readError = 0;
    std::vector<float> captured(rate / 10);
    // A chunk is 1600 frames or 0.1 s, so the loop listens to at most 10 s of sound and ends early
    // once the peak passes 0.1, a fifth of the tone's amplitude.
    for (int chunk = 0; chunk < 100 && peak <= 0.1; ++chunk) {
        if (pa_simple_read(rec, captured.data(), captured.size() * sizeof(float), &error) < 0) {
            readError = error;
            break;
        }
        for (float s : captured) peak = std::max(peak, double(std::fabs(s)));
    }
    stop = true;
    // The player uses its stream until it sees stop, so the join must come before the stream is
    // freed.
    player.join();
    pa_simple_free(play);
    pa_simple_free(rec);
    EXPECT_EQ(readError, 0) << pa_strerror(readError);
    EXPECT_GT(peak, 0.1);
}

TEST(DesktopServices, SecretServiceStoresAndReadsAValue)
{
    static const SecretSchema schema = [] {
        // Zeroing the struct leaves the entry after attributes[0] without a name, which ends the
        // attribute list for libsecret.
        SecretSchema s{};
        s.name = "app.klarinto.HarnessTest";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"probe", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    GError *error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "probe", "s3cr3t", nullptr, &error,
                                           "probe", "harness", nullptr))
        << (error ? error->message : "");
    gchar *value = secret_password_lookup_sync(&schema, nullptr, &error, "probe", "harness", nullptr);
    ASSERT_NE(value, nullptr) << (error ? error->message : "");
    EXPECT_STREQ(value, "s3cr3t");
    secret_password_free(value);
    secret_password_clear_sync(&schema, nullptr, nullptr, "probe", "harness", nullptr);
}
